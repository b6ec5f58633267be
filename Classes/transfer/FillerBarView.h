// The save-to-device progress bar drawn as a bottle: a back image, a coloured
// fill rising from the bottom cap, a front image over it and a cap at the top
// and the bottom with a shadow below.
#pragma once

#include "Platform/UI/UIView.h"

#include <QColor>

class FillerBarView : public UIView
{
public:
    FillerBarView(); // from an interface file: awakeFromNib builds the bottle
    explicit FillerBarView(const CGRect &frame);

    void awakeFromNib() override;

    // The level is kept within 0..1; a level that is not a number counts as 0.
    void setFillLevel(float level, bool animated);
    float fillLevel() const { return m_fillLevel; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color) { m_fillColor = color; }
    float capHeight() const { return m_capHeight; }
    UIView *fillView() const { return m_fillView.get(); }

    static constexpr double kAnimationDuration = 0.45;

private:
    void initView();

    std::shared_ptr<UIView> m_fillView;
    QColor m_fillColor;
    float m_fillLevel = 0;
    float m_capHeight = 0;
};
