// The home tabs (workstations, saved studies, settings): the platform's tab bar
// controller, except that it turns to every orientation.
#pragma once

#include "Platform/UI/UITabBarController.h"

class TavroTabBarController : public UITabBarController
{
public:
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
};
