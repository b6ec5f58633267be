/*
 * Sets up the settings tab when its view loads: the bar starts hidden, and the root screen comes
 * from the class registry or, failing that, is made directly.
 */
#include "SettingsViewNavController.h"

#include "MainNavigationController.h"
#include "Platform/UI/UIClassRegistry.h"
#include "SettingsViewController.h"

void SettingsViewNavController::loadView()
{
    UINavigationController::loadView();
    setNavigationBarHidden(true);
    navigationBar()->setTintColor(MainNavigationController::tintColor());
    auto settings = std::dynamic_pointer_cast<UIViewController>(
        UIClassRegistry::create(QStringLiteral("SettingsViewController")));
    if (!settings) settings = std::make_shared<SettingsViewController>();
    pushViewController(settings, false);
}
