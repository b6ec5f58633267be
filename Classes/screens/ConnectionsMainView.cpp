#include "ConnectionsMainView.h"

#include "ConnectionsListView.h"
#include "MainNavigationController.h"
#include "Platform/UI/UIClassRegistry.h"

void ConnectionsMainView::awakeFromNib()
{
    UINavigationController::awakeFromNib();
    auto list = std::dynamic_pointer_cast<ConnectionsListView>(
        UIClassRegistry::create(QStringLiteral("ConnectionsListView")));
    if (!list) list = std::make_shared<ConnectionsListView>();
    setViewControllers({ list }, false);
    // The core reaches the list from the moment it exists; its view loads
    // when the tab is first shown, after the PIN has opened the saved list.
    list->registerAsCurrent();
}

void ConnectionsMainView::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    navigationBar()->setBarStyle(UIBarStyleBlack);
    view()->setBackgroundColor(QColor::fromRgbF(0.137, 0.137, 0.137, 1.0));
    navigationBar()->setTintColor(MainNavigationController::tintColor());
}
