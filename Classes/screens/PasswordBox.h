// One of the four boxes of the PIN screen: a frame image with an overlay
// that fades in while the box stands for a typed character.
#pragma once

#include "Platform/UI/UIView.h"

class UIImageView;

class PasswordBox : public UIView
{
public:
    static constexpr double kSize = 57.0;
    static constexpr double kFadeSeconds = 0.25;

    PasswordBox() = default; // from an interface file: awakeFromNib builds it
    explicit PasswordBox(const CGRect &frame);

    bool hilite() const { return m_hilite; }
    void setHilite(bool hilite);
    UIImageView *backgroundImage() const { return m_backgroundImage.get(); }
    UIImageView *overlayImage() const { return m_overlayImage.get(); }

    void awakeFromNib() override;

private:
    void initView();

    std::shared_ptr<UIImageView> m_backgroundImage;
    std::shared_ptr<UIImageView> m_overlayImage;
    bool m_hilite = false;
};
