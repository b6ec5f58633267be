// A view that draws "main-bg.png" scaled over whatever it is asked to draw.
#pragma once

#include "Platform/UI/UIView.h"

class UIImage;

class MainBackgroundView : public UIView
{
public:
    MainBackgroundView() = default; // from an interface file: awakeFromNib loads the image
    explicit MainBackgroundView(const CGRect &frame);

    std::shared_ptr<UIImage> bgImage() const { return m_bgImage; }
    void awakeFromNib() override;
    void drawRect(DrawingContext &context, const CGRect &rect) override;

private:
    void initView();
    std::shared_ptr<UIImage> m_bgImage;
};
