/*
 * Sets the backgrounds for the normal and highlighted states with a left cap of 16, which stays
 * unstretched when the button is widened.
 */
#include "MetalButton.h"

#include "Platform/UI/UIImage.h"

void MetalButton::awakeFromNib()
{
    UIButton::awakeFromNib();
    auto up = UIImage::imageNamed(QStringLiteral("button-up.png"));
    auto down = UIImage::imageNamed(QStringLiteral("button-down.png"));
    setBackgroundImage(up ? up->stretchableImageWithLeftCapWidth(16, 0) : nullptr, UIControlStateNormal);
    setBackgroundImage(
        down ? down->stretchableImageWithLeftCapWidth(16, 0) : nullptr, UIControlStateHighlighted);
}
