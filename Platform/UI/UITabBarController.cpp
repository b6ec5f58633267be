/*
 * Holds a list of child controllers and shows the view of one at a time above a tab bar. A tap
 * goes from the bar's handler to setSelectedIndex and on to show, which swaps the views, updates
 * the bar and sends the appearance calls. Before the view is loaded only the index is remembered,
 * and loadView shows that tab later.
 */
#include "UITabBarController.h"

UITabBarController::UITabBarController()
{
    // Made here rather than in loadView, because setViewControllers gives it the items even before
    // the view is loaded.
    m_tabBar = std::make_shared<UITabBar>();
}

UITabBarController::~UITabBarController()
{
    // A child may have moved to another container since, so only those that still point here are
    // let go.
    for (auto &controller : m_controllers)
        if (controller->containerViewController() == this) controller->setParentViewController(nullptr);
}

void UITabBarController::loadView()
{
    auto view = std::make_shared<UIView>(CGRect(0, 0, 320, 460));
    view->setBackgroundColor(Qt::black);
    m_content = std::make_shared<UIView>(CGRect(0, 0, 320, 460 - UITabBar::kHeight));
    m_content->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    m_content->setClipsToBounds(true);
    view->addSubview(m_content);
    m_tabBar->setFrame(CGRect(0, 460 - UITabBar::kHeight, 320, UITabBar::kHeight));
    view->addSubview(m_tabBar);
    UITabBarController *self = this;
    m_tabBar->setSelectionHandler([self](int index) { self->setSelectedIndex(index); });
    setView(view);
    int selected = m_selected;
    // Cleared first, because show returns at once when asked for the index already stored.
    m_selected = -1;
    if (selected >= 0) show(selected);
}

UITabBar *UITabBarController::tabBar()
{
    return m_tabBar.get();
}

void UITabBarController::setViewControllers(
    const std::vector<std::shared_ptr<UIViewController>> &controllers, bool)
{
    auto old = selectedViewController();
    // The old screen has to leave while the list and the index still describe it.
    if (old && isViewLoaded()) {
        if (isAppeared()) old->sendViewWillDisappear(false);
        old->view()->removeFromSuperview();
        if (isAppeared()) old->sendViewDidDisappear(false);
    }
    // Old parents are cleared before new ones are set, so a controller found in both lists ends up
    // with this one as parent.
    for (auto &controller : m_controllers)
        if (controller->containerViewController() == this) controller->setParentViewController(nullptr);
    m_controllers = controllers;
    std::vector<UITabBarItem *> items;
    for (auto &controller : m_controllers) {
        controller->setParentViewController(this);
        items.push_back(controller->tabBarItem());
    }
    m_tabBar->setItems(items);
    // The old index means nothing in the new list, and -1 lets show(0) pass its test for an
    // unchanged index.
    m_selected = -1;
    if (!m_controllers.empty()) {
        if (isViewLoaded())
            show(0);
        else
            m_selected = 0;
    }
}

bool UITabBarController::addChildFromNib(const std::shared_ptr<UIViewController> &controller)
{
    // Replaces the whole list, so after each added child the first tab is the selected one again.
    auto list = m_controllers;
    list.push_back(controller);
    setViewControllers(list);
    return true;
}

std::shared_ptr<UIViewController> UITabBarController::selectedViewController() const
{
    if (m_selected < 0 || m_selected >= int(m_controllers.size())) return nullptr;
    return m_controllers[size_t(m_selected)];
}

void UITabBarController::setSelectedIndex(int index)
{
    if (index < 0 || index >= int(m_controllers.size())) return;
    if (!isViewLoaded()) {
        m_selected = index;
        return;
    }
    show(index);
}

void UITabBarController::show(int index)
{
    if (index == m_selected) return;
    bool visible = isAppeared();
    auto old = selectedViewController();
    auto next = m_controllers[size_t(index)];
    // Loaded first, so that a container's first screen (made as its view
    // loads) is among those told that they appear.
    auto view = next->view();
    // The "will" calls go out before the views are swapped and the "did" calls after, both only
    // when this controller is itself on screen.
    if (visible) {
        if (old) old->sendViewWillDisappear(false);
        next->sendViewWillAppear(false);
    }
    if (old) old->view()->removeFromSuperview();
    m_selected = index;
    m_tabBar->setSelectedIndex(index);
    view->setFrame(m_content->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    m_content->addSubview(view);
    if (visible) {
        if (old) old->sendViewDidDisappear(false);
        next->sendViewDidAppear(false);
    }
}

std::vector<UIViewController *> UITabBarController::visibleChildren() const
{
    auto selected = selectedViewController();
    if (selected && isViewLoaded()) return { selected.get() };
    return {};
}

bool UITabBarController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation)
{
    // One refusal decides; without tabs the base class is asked.
    for (auto &controller : m_controllers)
        if (!controller->shouldAutorotateToInterfaceOrientation(orientation)) return false;
    return !m_controllers.empty() || UIViewController::shouldAutorotateToInterfaceOrientation(orientation);
}
