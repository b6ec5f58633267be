// A tab bar controller for interface files, with nothing of its own.
#pragma once

#include "Platform/UI/UITabBarController.h"

class MainTabController : public UITabBarController
{
};
