// A button with the brushed-metal look ("button-up.png", pressed
// "button-down.png"), taken when it is made from an interface file.
#pragma once

#include "Platform/UI/UIButton.h"

class MetalButton : public UIButton
{
public:
    void awakeFromNib() override;
};
