/*
 * Loads its image on both construction paths, the frame constructor and awakeFromNib, then clears
 * and repaints the rectangle given to drawRect; without an image it just clears.
 */
#include "MainBackgroundView.h"

#include "Platform/UI/DrawingContext.h"
#include "Platform/UI/UIImage.h"

MainBackgroundView::MainBackgroundView(const CGRect &frame)
    : UIView(frame)
{
    initView();
}

void MainBackgroundView::awakeFromNib()
{
    UIView::awakeFromNib();
    initView();
}

void MainBackgroundView::initView()
{
    m_bgImage = UIImage::imageNamed(QStringLiteral("main-bg.png"));
}

void MainBackgroundView::drawRect(DrawingContext &context, const CGRect &rect)
{
    context.clearRect(rect);
    if (m_bgImage) context.drawImage(rect, *m_bgImage);
}
