// A label whose text shows a highlight sweeping across it while it animates.
#pragma once

#include "UILabel.h"

class SearchlightLabel : public UILabel
{
public:
    SearchlightLabel();
    explicit SearchlightLabel(const CGRect &frame);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }

    void drawContent(QPainter &painter, const CGRect &bounds) override;

private:
    void tick();
    bool m_animating = false;
    double m_start = 0;
};
