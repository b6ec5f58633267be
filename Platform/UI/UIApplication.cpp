/*
 * Runs the application's life from launch to termination and passes each change on to the
 * delegate. The window list and the layout flag sit at file level, so the static window and layout
 * calls work without an application object. State changes that affect the foreground finish in
 * updateScreenSaver, which combines the idle flag, the live holds and the state into one inhibit
 * decision. UIApplicationMain fixes the order: load the interface, launch, run the loop,
 * terminate, then drop the application before Qt's.
 */
#include "UIApplication.h"

#include "InterfaceLoader.h"
#include "MainRunLoop.h"
#include "MemoryPressureSource.h"
#include "Platform/Foundation/Log.h"
#include "ScreenSaverInhibitor.h"
#include "UIApplicationDelegate.h"
#include "UIDevice.h"
#include "UIViewController.h"
#include "UIWindow.h"
#include "WindowWidget.h"

#include <QApplication>
#include <algorithm>

namespace
{
UIApplication *g_application = nullptr;
// True from the first layout request until layoutAll starts, so requests made in between share one
// posted pass.
bool g_layoutScheduled = false;

// Built on first use, so it exists however early a window registers. The pointers are not owned: a
// window has to unregister before it dies.
std::vector<UIWindow *> &windowList()
{
    static std::vector<UIWindow *> windows;
    return windows;
}
} // namespace

UIApplication::UIApplication()
{
    // The first instance stays the shared one; a later instance neither replaces it nor clears it
    // on destruction.
    if (!g_application) g_application = this;
}

UIApplication::~UIApplication()
{
    if (isIdleTimerDisabled()) {
        m_idleTimerDisabled = false;
        // A fresh counter at zero makes the inhibit wish false and expires the weak pointers in
        // outstanding holds, so their later release does not touch this object.
        m_idleTimerHolds = std::make_shared<int>(0);
        updateScreenSaver();
    }
    if (g_application == this) g_application = nullptr;
}

UIApplication *UIApplication::sharedApplication()
{
    return g_application;
}

void UIApplication::setDelegate(const std::shared_ptr<UIObject> &delegate)
{
    m_delegateObject = delegate;
    // The same object seen through the delegate interface; null when it does not implement that
    // interface. Ownership stays with m_delegateObject.
    m_delegate = dynamic_cast<UIApplicationDelegate *>(delegate.get());
}

bool UIApplication::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    if (name == QLatin1String("delegate")) {
        setDelegate(object);
        // Clearing the outlet with null succeeds; an object that is not an application delegate is
        // kept but reported as a failure.
        return m_delegate != nullptr || !object;
    }
    return UIObject::setOutlet(name, object);
}

bool UIApplication::loadMainInterface(const QString &name)
{
    auto objects = InterfaceLoader::loadNibNamed(name, this);
    if (!objects) return false;
    m_mainObjects = *objects;
    return true;
}

void UIApplication::launch()
{
    if (m_launched) return;
    m_launched = true;
    // Set before the delegate hears of the launch, so it can already read the orientation. A 1024
    // by 768 window gives interface LandscapeRight and device LandscapeLeft, which name the same
    // pose from opposite sides; a square window counts as portrait.
    if (!windowList().empty()) {
        CGSize size = windowList().front()->bounds().size();
        m_statusBarOrientation = size.width() > size.height() ? UIInterfaceOrientationLandscapeRight
                                                              : UIInterfaceOrientationPortrait;
        UIDevice::currentDevice().setOrientation(
            size.width() > size.height() ? UIDeviceOrientationLandscapeLeft : UIDeviceOrientationPortrait);
    }
    if (m_delegate) m_delegate->applicationDidFinishLaunching(this);
    // The delegate usually shows its window; when it did not, the first one is shown.
    if (!m_keyWindow && !windowList().empty()) windowList().front()->makeKeyAndVisible();
    becomeActive();
}

void UIApplication::becomeActive()
{
    if (m_state == Active || m_state == Terminated || !m_launched) return;
    // Sent while the state still reads Background; a first activation after launch starts from
    // Inactive and skips it.
    if (m_state == Background && m_delegate) m_delegate->applicationWillEnterForeground(this);
    m_state = Active;
    if (m_delegate) m_delegate->applicationDidBecomeActive(this);
    updateScreenSaver(); // after the delegate: a screen it puts on top may have let go already
}

void UIApplication::resignActive()
{
    if (m_state != Active) return;
    m_state = Inactive;
    if (m_delegate) m_delegate->applicationWillResignActive(this);
}

void UIApplication::enterBackground()
{
    // Passes through Inactive, so the delegate hears of resigning before it hears of the
    // background.
    if (m_state == Active) resignActive();
    if (m_state != Inactive) return;
    m_state = Background;
    if (m_delegate) m_delegate->applicationDidEnterBackground(this);
    updateScreenSaver();
}

void UIApplication::terminate()
{
    // UIApplicationMain can get here twice, from the quit handler and after the loop; the delegate
    // is told once.
    if (m_state == Terminated) return;
    if (m_state == Active) resignActive();
    m_state = Terminated;
    if (m_delegate) m_delegate->applicationWillTerminate(this);
    m_idleTimerHolds = std::make_shared<int>(0); // holds still alive release nothing more
    setIdleTimerDisabled(false);
}

void UIApplication::setIdleTimerDisabled(bool disabled)
{
    m_idleTimerDisabled = disabled;
    updateScreenSaver();
}

UIApplication::IdleTimerHold UIApplication::holdIdleTimerDisabled()
{
    ++*m_idleTimerHolds;
    updateScreenSaver();
    std::weak_ptr<int> holds = m_idleTimerHolds;
    // The char only gives the handle a non-null pointer; the work is in the deleter, which runs
    // when the last copy goes. With two holds the count is 2, releasing one leaves 1 and the
    // screen stays awake, and releasing the other gives 0.
    return IdleTimerHold(new char(0), [this, holds](char *token) {
        delete token;
        // The counter dies with the application, so `this` is alive while it locks.
        if (auto count = holds.lock()) {
            --*count;
            updateScreenSaver();
        }
    });
}

void UIApplication::updateScreenSaver()
{
    // As on the device, the wish counts only while the application is in the
    // foreground: a minimised window does not keep the desktop from locking.
    const bool foreground = m_state != Background && m_state != Terminated;
    ScreenSaverInhibitor::shared().setInhibited(isIdleTimerDisabled() && foreground);
}

void UIApplication::receiveMemoryWarning()
{
    Log::line(QStringLiteral("Received memory warning."));
    if (m_delegate) m_delegate->applicationDidReceiveMemoryWarning(this);
    for (auto &weak : UIViewController::liveControllers())
        if (auto controller = weak.lock()) controller->didReceiveMemoryWarning();
}

UIWindow *UIApplication::keyWindow() const
{
    // Before any window is made key, the first registered one stands in; null means there are no
    // windows.
    if (m_keyWindow) return m_keyWindow;
    return windowList().empty() ? nullptr : windowList().front();
}

const std::vector<UIWindow *> &UIApplication::windows()
{
    return windowList();
}

void UIApplication::registerWindow(UIWindow *window)
{
    windowList().push_back(window);
}

void UIApplication::unregisterWindow(UIWindow *window)
{
    auto &list = windowList();
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
    // The key window is a raw pointer and would dangle if it outlived the registration.
    if (g_application && g_application->m_keyWindow == window) g_application->m_keyWindow = nullptr;
}

void UIApplication::setStatusBarHidden(bool hidden)
{
    m_statusBarHidden = hidden;
    setNeedsDisplayAll();
}

void UIApplication::setNeedsDisplayAll()
{
    for (UIWindow *window : windowList())
        window->widget()->update();
}

void UIApplication::scheduleLayout()
{
    // Without a Qt application nothing is posted, and the flag must stay false or later requests
    // would be swallowed.
    if (g_layoutScheduled || !QCoreApplication::instance()) return;
    g_layoutScheduled = true;
    MainRunLoop::post([] { layoutAll(); });
}

void UIApplication::layoutAll()
{
    // Cleared before the work, so a request made during layout posts another pass.
    g_layoutScheduled = false;
    // Walks a copy, since a window registered during layout could invalidate iterators into the
    // live list.
    for (UIWindow *window : std::vector<UIWindow *>(windowList()))
        window->layoutIfNeeded();
}

int UIApplicationMain(int argc, char **argv, const QString &mainInterfaceFile)
{
    // Declared first so that it is destroyed last, also on the early return; an already existing
    // Qt application is used and left alone.
    std::unique_ptr<QApplication> qtApp;
    if (!QCoreApplication::instance()) qtApp = std::make_unique<QApplication>(argc, argv);
    auto application = std::make_shared<UIApplication>();
    if (!application->loadMainInterface(mainInterfaceFile)) {
        Log::line(QStringLiteral("Could not load the main interface file %1").arg(mainInterfaceFile));
        return 1;
    }
    application->launch();
    // The desktop has no memory warnings of its own: the kernel's figures stand in for them.
    MemoryPressureSource memoryPressure(MemoryPressureSource::systemFiles());
    memoryPressure.start();
    // Held weakly by the quit handler: the application and its windows must be
    // gone before QApplication is, or their widgets outlive it.
    std::weak_ptr<UIApplication> weak = application;
    auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [weak] {
        if (auto app = weak.lock()) app->terminate();
    });
    int result = QApplication::exec();
    QObject::disconnect(connection);
    application->terminate();
    application.reset();
    return result;
}
