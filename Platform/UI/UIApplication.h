// The application object: its delegate and windows, the life cycle (launch,
// active, inactive, background, terminate), the status bar, the idle timer and
// memory warnings. Made once per process by UIApplicationMain (or a test).
#pragma once

#include "UIObject.h"
#include "UITypes.h"

#include <memory>
#include <vector>

class UIApplicationDelegate;
class UIWindow;

class UIApplication : public UIObject
{
public:
    enum State { Inactive, Active, Background, Terminated };

    UIApplication();
    ~UIApplication() override;

    static UIApplication *sharedApplication();

    UIApplicationDelegate *delegate() const { return m_delegate; }
    std::shared_ptr<UIObject> delegateObject() const { return m_delegateObject; }
    void setDelegate(const std::shared_ptr<UIObject> &delegate);
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

    // Loads the main interface file (owner: this application) and keeps its objects.
    bool loadMainInterface(const QString &name);
    const std::vector<std::shared_ptr<UIObject>> &mainInterfaceObjects() const { return m_mainObjects; }

    // The life cycle. Each call does nothing when the application already is in that state.
    void launch();
    void becomeActive();
    void resignActive();
    void enterBackground();
    void terminate();
    State applicationState() const { return m_state; }

    // Every live view controller and the delegate hear it. Raised by the
    // memory-pressure source that UIApplicationMain runs, or by a test.
    void receiveMemoryWarning();

    UIWindow *keyWindow() const;
    static const std::vector<UIWindow *> &windows();
    static void registerWindow(UIWindow *window);
    static void unregisterWindow(UIWindow *window);
    void setKeyWindow(UIWindow *window) { m_keyWindow = window; }

    UIInterfaceOrientation statusBarOrientation() const { return m_statusBarOrientation; }
    void setStatusBarOrientation(UIInterfaceOrientation orientation) { m_statusBarOrientation = orientation; }
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarHidden(bool hidden);

    // Keeps the screen from dimming or locking: on the desktop, the screen
    // saver is inhibited while the flag is set or a hold lives and the
    // application is not in the background (and released at termination).
    bool isIdleTimerDisabled() const { return m_idleTimerDisabled || *m_idleTimerHolds > 0; }
    void setIdleTimerDisabled(bool disabled);
    // A hold keeps the idle timer off until it is released (or dropped), apart
    // from the flag, so that two screens that want the screen awake never
    // switch each other's wish off. Outliving the application is harmless.
    using IdleTimerHold = std::shared_ptr<void>;
    IdleTimerHold holdIdleTimerDisabled();

    // Repaints every window on the next pass; lays out views that asked for it.
    static void setNeedsDisplayAll();
    static void scheduleLayout();
    static void layoutAll();

private:
    std::shared_ptr<UIObject> m_delegateObject;
    UIApplicationDelegate *m_delegate = nullptr;
    std::vector<std::shared_ptr<UIObject>> m_mainObjects;
    State m_state = Inactive;
    bool m_launched = false;
    UIWindow *m_keyWindow = nullptr;
    UIInterfaceOrientation m_statusBarOrientation = UIInterfaceOrientationPortrait;
    bool m_statusBarHidden = false;
    bool m_idleTimerDisabled = false;
    std::shared_ptr<int> m_idleTimerHolds = std::make_shared<int>(0);

    void updateScreenSaver();
};

// Runs the application: makes the application object, loads the main interface
// file (which supplies the window and the delegate), launches and runs the loop.
int UIApplicationMain(int argc, char **argv, const QString &mainInterfaceFile);
