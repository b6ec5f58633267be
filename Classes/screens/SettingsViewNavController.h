// The settings tab's navigation controller: its bar hidden until the help
// page shows it, the settings screen as its root.
#pragma once

#include "Platform/UI/UINavigationController.h"

class SettingsViewNavController : public UINavigationController
{
public:
    SettingsViewNavController() = default;
    void loadView() override;
};
