// A navigation controller for interface files that open on sign-in: bar
// hidden, black background, and the registration screen when no account
// is stored yet.
#pragma once

#include "Platform/UI/UINavigationController.h"

class LoginNavigationController : public UINavigationController
{
public:
    void viewDidLoad() override;
};
