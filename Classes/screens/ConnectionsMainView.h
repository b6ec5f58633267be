// The workstations tab's navigation controller, with the workstation list as its root.
#pragma once

#include "Platform/UI/UINavigationController.h"

class ConnectionsMainView : public UINavigationController
{
public:
    ConnectionsMainView() = default;

    void awakeFromNib() override;
    void viewDidLoad() override;
};
