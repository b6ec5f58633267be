// The root navigation controller of the window: tinted bar kept hidden, black
// background; it turns to every orientation on the large device only.
#pragma once

#include "Platform/UI/UINavigationController.h"

class MainNavigationController : public UINavigationController
{
public:
    static QColor tintColor();

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
};
