/*
 * Draws a level between 0 and 1 as a coloured rectangle between two bottle images. initView stacks
 * the layers once, from the frame constructor or from awakeFromNib, and measures the cap height.
 * setFillLevel then works out the rectangle from that height and the current bounds, so it needs
 * initView to have run before it can draw.
 */
#include "FillerBarView.h"

#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"

#include <algorithm>
#include <cmath>

namespace
{

std::shared_ptr<UIImageView> stretchedImage(const QString &name, const CGRect &frame, unsigned mask)
{
    auto view = std::make_shared<UIImageView>(frame);
    view->setImage(UIImage::imageNamed(name));
    view->setContentMode(UIViewContentModeScaleToFill);
    view->setAutoresizingMask(mask);
    return view;
}

} // namespace

// Leaves the fill view null until awakeFromNib runs. A level set before that is stored but not
// drawn, and initView then replaces it with 0.5.
FillerBarView::FillerBarView() = default;

FillerBarView::FillerBarView(const CGRect &frame)
    : UIView(frame)
{
    initView();
}

void FillerBarView::awakeFromNib()
{
    UIView::awakeFromNib();
    initView();
}

// Must run once per view, since each run adds another set of layers. The order of adding is the
// drawing order: back, fill, front, then the caps.
void FillerBarView::initView()
{
    const double w = bounds().width();
    const double h = bounds().height();
    setClipsToBounds(false); // the cap shadow reaches below the view

    auto cap = UIImage::imageNamed(QStringLiteral("bottle-cap.png"));
    // The cap keeps its proportions at the bar's width: an image of 100 x 40 in a bar 50 wide
    // gives c = 20 and a cap height of 10. A missing image gives 0 and avoids the division.
    const double c = cap && cap->size().width() > 0 ? cap->size().height() * (w / cap->size().width()) : 0;
    m_capHeight = float(c * 0.5);

    const unsigned grow = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    // The body runs from the middle of the top cap to the middle of the bottom one: with h = 200
    // and c = 20 it covers 10 to 190, its ends hidden by the caps.
    addSubview(stretchedImage(QStringLiteral("bottle-back.png"), CGRect(0, m_capHeight, w - 1, h - c), grow));

    m_fillView = std::make_shared<UIView>(CGRect());
    m_fillView->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    addSubview(m_fillView);

    addSubview(stretchedImage(QStringLiteral("bottle-fore.png"), CGRect(0, m_capHeight, w - 1, h - c), grow));

    auto topCap = stretchedImage(
        QStringLiteral("bottle-cap.png"), CGRect(0, 0, w, c), UIViewAutoresizingFlexibleWidth);
    // The same image serves both ends, mirrored top to bottom here.
    topCap->setTransform(QTransform::fromScale(1, -1));
    addSubview(topCap);

    const unsigned bottom = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
    auto bottomCap = stretchedImage(QStringLiteral("bottle-cap.png"), CGRect(0, h - c, w, c), bottom);
    addSubview(bottomCap);

    auto shadowImage = UIImage::imageNamed(QStringLiteral("bottle-cap-shadow.png"));
    auto shadow = std::make_shared<UIImageView>(shadowImage);
    shadow->setCenter(bottomCap->center() + CGPoint(0, 5));
    shadow->setAutoresizingMask(bottom);
    // Index 0 puts the shadow behind the layers added before it.
    insertSubviewAtIndex(shadow, 0);

    // Set before the first setFillLevel, which is what applies the colour.
    m_fillColor = QColor::fromRgbF(0, 1, 0, 0.8);
    setFillLevel(0.5f, false);
}

void FillerBarView::setFillLevel(float level, bool animated)
{
    // NaN is tested first because its comparisons are false, so clamp would let it through.
    m_fillLevel = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    if (!m_fillView) return;
    // setFillColor just stores a colour; it becomes visible with the next call here. It is set
    // ahead of the animation block, so the block holds just the frame change.
    m_fillView->setBackgroundColor(m_fillColor);
    if (animated) {
        beginAnimations();
        setAnimationBeginsFromCurrentState(true);
        setAnimationDuration(kAnimationDuration);
    }
    const double w = bounds().width();
    const double h = bounds().height();
    // With h = 200, a cap height of 10 and level 0.5 the fill is 90 high and covers 100 to 190.
    // The lower bound of 0 covers a bar shorter than its caps.
    const double f = std::max(0.0, (h - 2.0 * m_capHeight) * m_fillLevel);
    m_fillView->setFrame(CGRect(0, h - m_capHeight - f, w - 1, f));
    if (animated) commitAnimations();
}
