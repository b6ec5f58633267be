/*
 * Builds a panel from a background view, a handle button and a tick image, and switches its frame
 * between a remembered full rect and a strip as high as the handle. A panel made in code and one
 * from an interface file both go through setUp, which places the parts, records the full rect and
 * then collapses without animation. A touch on the handle goes to setCollapsed, which tells the
 * delegate and leaves the frame change to docollape. The resizing mask decides which edge stays
 * put, so both the placement and docollape read it.
 */
#include "CollapsibleTabView.h"

#include "Platform/UI/DrawingContext.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"

#include <cmath>

CollapsibleTabView::CollapsibleTabView(const CGRect &frame)
    : UIView(frame)
{
    setUp();
}

CollapsibleTabView::~CollapsibleTabView()
{
    m_delegate.reset();
}

void CollapsibleTabView::awakeFromNib()
{
    UIView::awakeFromNib();
    setUp();
}

void CollapsibleTabView::setUp()
{
    setClipsToBounds(true);
    m_backgroundView = std::make_shared<UIView>(bounds());
    m_backgroundView->setBackgroundColor(backgroundColor());
    addSubview(m_backgroundView);

    m_collapserButton = UIButton::buttonWithType(UIButtonTypeCustom);
    auto handle = UIImage::imageNamed(QStringLiteral("collapse-button.png"));
    m_collapserButton->setImage(handle, UIControlStateNormal);
    m_collapserButton->setImage(handle, UIControlStateHighlighted);
    CollapsibleTabView *self = this; // the button is the panel's own subview and never outlives it in use
    m_collapserButton->addHandler(
        [self](UIControl *sender) { self->collapserButtonTouched(sender); }, UIControlEventTouchUpInside);
    addSubview(m_collapserButton);
    sendSubviewToBack(m_collapserButton.get());

    m_tickImage = std::make_shared<UIImageView>(bounds());
    m_tickImage->setImage(UIImage::imageNamed(QStringLiteral("collapse-tick.png")));
    addSubview(m_tickImage);

    positionCollapserButton();
    // Recorded while the frame still has its full size: the collapse below cuts it to the handle,
    // and expanding needs the old height.
    m_expandedRect = frame();
    sendSubviewToBack(m_backgroundView.get());
    docollape(true, false);
}

void CollapsibleTabView::turnTick(double radians)
{
    // The turn is added to the present transform, so half turns build up: M_PI followed by -M_PI
    // puts the tick back.
    QTransform t = m_tickImage->transform();
    t.rotateRadians(radians);
    m_tickImage->setTransform(t);
}

void CollapsibleTabView::positionCollapserButton()
{
    auto handle = m_collapserButton->imageForState(UIControlStateNormal);
    double w = handle ? handle->size().width() : 0;
    CGRect b = bounds();
    double y = 0;
    if (autoresizingMask() & UIViewAutoresizingFlexibleBottomMargin) {
        // Hanging from its top edge: the handle follows the bottom edge.
        y = std::round(b.bottom() - kHandleHeight);
        // With bounds 200 points high the handle starts at 168, and the flexible top margin keeps
        // it on the bottom edge when the height changes.
        m_collapserButton->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin);
        m_backgroundView->setFrame(CGRect(b.x(), b.y(), b.width(), b.height() - kHandleHeight));
        if (m_collapsed) turnTick(M_PI);
    } else if (autoresizingMask() & UIViewAutoresizingFlexibleTopMargin) {
        // Standing on its bottom edge: the handle stays on top.
        m_collapserButton->setAutoresizingMask(UIViewAutoresizingFlexibleBottomMargin);
        m_backgroundView->setFrame(CGRect(b.x(), kHandleHeight, b.width(), b.height() - kHandleHeight));
        // An expanded standing panel starts with its tick turned; the half turn of the collapse
        // then completes the circle and sets it upright.
        if (!m_collapsed) turnTick(M_PI);
    } else {
        m_backgroundView->setFrame(CGRect(b.x(), b.y(), b.width(), b.height() - kHandleHeight));
    }
    CGRect handleFrame(std::trunc((frame().width() - w) / 2), y, w, kHandleHeight);
    m_collapserButton->setFrame(handleFrame);
    CGSize tick = m_tickImage->image() ? m_tickImage->image()->size() : CGSize();
    m_tickImage->setFrame(CGRect(std::trunc(handleFrame.x() + 38),
        std::trunc((kHandleHeight - tick.height()) / 2), tick.width(), tick.height()));
}

void CollapsibleTabView::setCollapsed(bool collapsed)
{
    // The delegate hears first, while collapsed() and the frame still give the old state.
    if (auto d = delegate()) d->tabWillChangeState(this, !m_collapsed);
    docollape(collapsed, true);
}

void CollapsibleTabView::collapserButtonTouched(UIObject *)
{
    setCollapsed(!m_collapsed);
}

void CollapsibleTabView::docollape(bool collapsed, bool animated)
{
    m_collapsed = collapsed;
    if (animated) {
        UIView::beginAnimations();
        if (collapsed) UIView::setAnimationDuration(0.25);
    }
    bool standing = autoresizingMask() & UIViewAutoresizingFlexibleTopMargin;
    CGRect present = frame();
    // A standing panel keeps its bottom edge, wherever it is now. With the bottom at 300, the
    // collapsed strip runs from 268 to 300, and expanding grows upward from 300 again.
    if (standing) m_expandedRect.moveBottom(present.bottom());
    if (collapsed) {
        if (animated) UIView::setAnimationCurve(UIViewAnimationCurveEaseIn);
        turnTick(M_PI);
        CGRect target = present;
        target.setHeight(kHandleHeight);
        if (standing) target.moveTop(m_expandedRect.bottom() - kHandleHeight);
        setFrame(target);
    } else {
        if (animated) UIView::setAnimationCurve(UIViewAnimationCurveEaseOut);
        setFrame(m_expandedRect);
        turnTick(-M_PI);
    }
    if (animated) UIView::commitAnimations();
}

void CollapsibleTabView::setBackgroundColor(const QColor &color)
{
    UIView::setBackgroundColor(color);
    // A colour set before setUp finds no background view yet; setUp copies it over when it makes
    // one.
    if (m_backgroundView) m_backgroundView->setBackgroundColor(color);
}

void CollapsibleTabView::drawRect(DrawingContext &context, const CGRect &rect)
{
    context.clearRect(rect);
}

bool CollapsibleTabView::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("collapserButtonTouched:")) {
        collapserButtonTouched(sender);
        return true;
    }
    return UIView::performAction(selector, sender);
}
