// Tabs: one screen per tab with a tab bar at the bottom; selecting a tab
// shows its screen and sends the appearance calls.
#pragma once

#include "UITabBar.h"
#include "UIViewController.h"

class UITabBarController : public UIViewController
{
public:
    UITabBarController();
    ~UITabBarController() override;

    const std::vector<std::shared_ptr<UIViewController>> &viewControllers() const { return m_controllers; }
    void setViewControllers(
        const std::vector<std::shared_ptr<UIViewController>> &controllers, bool animated = false);
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    std::shared_ptr<UIViewController> selectedViewController() const;
    UITabBar *tabBar();

    void loadView() override;
    std::vector<UIViewController *> visibleChildren() const override;
    bool addChildFromNib(const std::shared_ptr<UIViewController> &controller) override;
    // Turns only when every tab agrees, as the platform's tab bar controller does.
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

private:
    void show(int index);

    std::vector<std::shared_ptr<UIViewController>> m_controllers;
    std::shared_ptr<UITabBar> m_tabBar;
    std::shared_ptr<UIView> m_content;
    int m_selected = -1;
};
