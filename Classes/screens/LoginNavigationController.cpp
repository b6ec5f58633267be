/*
 * Prepares the sign-in stack when its view loads; the registration screen is pushed without
 * animation, so it is there from the start.
 */
#include "LoginNavigationController.h"

#include "Classes/core/TavroAppDelegate.h"
#include "NewUserView.h"

void LoginNavigationController::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    setNavigationBarHidden(true);
    view()->setBackgroundColor(Qt::black);
    auto app = TavroAppDelegate::sharedInstance();
    if (app && app->shouldCreateNewUser()) pushViewController(std::make_shared<NewUserView>(), false);
}
