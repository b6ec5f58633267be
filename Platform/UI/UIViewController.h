// A screen: its view (made in code or loaded from the interface file named by
// nibName), the appearance, rotation and memory-warning calls, its place among
// navigation and tab bar controllers, and modal presentation.
#pragma once

#include "UINavigationItem.h"
#include "UITabBarItem.h"
#include "UIView.h"

#include <functional>
#include <memory>
#include <vector>

class UINavigationController;
class UITabBarController;

class UIViewController : public UIResponder
{
public:
    UIViewController();
    explicit UIViewController(const QString &nibName); // initWithNibName:bundle:
    ~UIViewController() override;

    QString nibName() const { return m_nibName; }
    void setNibName(const QString &name) { m_nibName = name; }

    // The view, loaded on first use (loadView, then viewDidLoad).
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return m_view != nullptr; }
    void setView(const std::shared_ptr<UIView> &view);
    // Loads the interface file named nibName with this controller as owner, or makes a plain view.
    virtual void loadView();
    virtual void viewDidLoad() { }
    virtual void viewDidUnload() { }

    virtual void viewWillAppear(bool) { }
    virtual void viewDidAppear(bool) { }
    virtual void viewWillDisappear(bool) { }
    virtual void viewDidDisappear(bool) { }

    virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation);
    virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation, double) { }
    virtual void didRotateFromInterfaceOrientation(UIInterfaceOrientation) { }
    virtual void didReceiveMemoryWarning() { }

    // The orientation the controller reports: the status bar's, unless the
    // application installs its own answer for every controller.
    virtual UIInterfaceOrientation interfaceOrientation() const;
    static void setInterfaceOrientationProvider(std::function<UIInterfaceOrientation()> provider);

    QString title() const { return m_title; }
    virtual void setTitle(const QString &title);
    UINavigationItem *navigationItem() { return &m_navigationItem; }
    UITabBarItem *tabBarItem() { return &m_tabBarItem; }
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBarWhenPushed; }
    void setHidesBottomBarWhenPushed(bool hides) { m_hidesBottomBarWhenPushed = hides; }

    // The nearest navigation / tab bar controller among the controller's ancestors.
    UINavigationController *navigationController() const;
    UITabBarController *tabBarController() const;
    // The container holding the controller, or for a modal one the controller that presented it.
    UIViewController *parentViewController() const { return m_parent ? m_parent : m_presenting; }
    UIViewController *containerViewController() const { return m_parent; }
    void setParentViewController(UIViewController *parent) { m_parent = parent; }

    // Modal presentation: the presented view covers the presenter's screen until dismissed.
    void presentModalViewController(const std::shared_ptr<UIViewController> &controller, bool animated);
    // On the presenter, or on the presented controller (it asks its presenter).
    void dismissModalViewControllerAnimated(bool animated);
    std::shared_ptr<UIViewController> modalViewController() const { return m_modal; }
    UIViewController *presentingViewController() const { return m_presenting; }

    UIResponder *nextResponder() const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    // Interface files list the controllers a container holds; the base holds none.
    virtual bool addChildFromNib(const std::shared_ptr<UIViewController> &) { return false; }
    bool addNibChild(const std::shared_ptr<UIObject> &child) override;

    // Appearance and rotation, passed down to what the controller shows.
    void sendViewWillAppear(bool animated);
    void sendViewDidAppear(bool animated);
    void sendViewWillDisappear(bool animated);
    void sendViewDidDisappear(bool animated);
    void sendWillRotate(UIInterfaceOrientation orientation, double duration);
    void sendDidRotate(UIInterfaceOrientation from);
    bool isAppeared() const { return m_appeared; }
    // The controller in front: the modal shown over this screen or over a screen
    // it shows (and whatever is in front of that), or this controller.
    UIViewController *frontmostController();
    // The controllers whose views a container shows now (none for a plain screen).
    virtual std::vector<UIViewController *> visibleChildren() const { return {}; }

    // Every controller alive, for the memory warning.
    static std::vector<std::weak_ptr<UIViewController>> liveControllers();

protected:
    std::shared_ptr<UIViewController> sharedController() { return sharedAs<UIViewController>(); }
    std::vector<UIViewController *> appearanceTargets() const;
    std::vector<UIViewController *> rotationTargets() const;

private:
    QString m_nibName;
    std::shared_ptr<UIView> m_view;
    QString m_title;
    UINavigationItem m_navigationItem;
    UITabBarItem m_tabBarItem;
    bool m_hidesBottomBarWhenPushed = false;
    UIViewController *m_parent = nullptr;
    UIViewController *m_presenting = nullptr;
    std::shared_ptr<UIViewController> m_modal;
    UIViewController *m_modalHost = nullptr; // the controller whose view holds m_modal's view
    UIViewController *m_hostedModal = nullptr; // a modal shown over this controller's view
    bool m_appeared = false;
    bool m_loadingView = false;
};
