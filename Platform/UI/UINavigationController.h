// A stack of screens with a navigation bar: push, pop, replace the stack,
// the bar hidden or shown and tinted; screens slide in and out.
#pragma once

#include "UINavigationBar.h"
#include "UIViewController.h"

class UINavigationController : public UIViewController
{
public:
    UINavigationController();
    explicit UINavigationController(
        const std::shared_ptr<UIViewController> &root); // initWithRootViewController
    ~UINavigationController() override;

    const std::vector<std::shared_ptr<UIViewController>> &viewControllers() const { return m_stack; }
    void setViewControllers(const std::vector<std::shared_ptr<UIViewController>> &controllers, bool animated);
    void pushViewController(const std::shared_ptr<UIViewController> &controller, bool animated);
    std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);
    std::shared_ptr<UIViewController> topViewController() const;
    // The top screen, or a modal one shown over it.
    std::shared_ptr<UIViewController> visibleViewController() const;

    UINavigationBar *navigationBar();
    bool isNavigationBarHidden() const { return m_barHidden; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    void loadView() override;
    std::vector<UIViewController *> visibleChildren() const override;
    bool addChildFromNib(const std::shared_ptr<UIViewController> &controller) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

    static constexpr double kTransitionDuration = 0.35;

private:
    // Shows `incoming` in place of `outgoing`; direction 1 slides in from the right, -1 from the left.
    void transition(const std::shared_ptr<UIViewController> &outgoing,
        const std::shared_ptr<UIViewController> &incoming, int direction, bool animated);
    void adopt(const std::shared_ptr<UIViewController> &controller);
    void release(const std::shared_ptr<UIViewController> &controller);
    CGRect contentFrame() const;
    void layoutContent();

    std::vector<std::shared_ptr<UIViewController>> m_stack;
    std::shared_ptr<UINavigationBar> m_bar;
    std::shared_ptr<UIView> m_content;
    std::shared_ptr<UIViewController> m_shown;
    bool m_barHidden = false;
    int m_transitionSerial = 0;
};
