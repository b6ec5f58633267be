/*
 * Builds the box from two stacked images and fades the upper one in or out to show the highlight.
 * Both construction paths end in initView, which must have run before setHilite, as that uses the
 * overlay directly.
 */
#include "PasswordBox.h"

#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"

PasswordBox::PasswordBox(const CGRect &frame)
    : UIView(frame)
{
    initView();
}

void PasswordBox::awakeFromNib()
{
    UIView::awakeFromNib();
    initView();
}

void PasswordBox::initView()
{
    // Without this test, a box made with a frame and later awakened would get a second pair of
    // images.
    if (m_backgroundImage) return;
    setBounds(CGRect(0, 0, kSize, kSize));
    m_backgroundImage
        = std::make_shared<UIImageView>(UIImage::imageNamed(QStringLiteral("password-box.png")));
    m_overlayImage
        = std::make_shared<UIImageView>(UIImage::imageNamed(QStringLiteral("password-box-overlay.png")));
    m_overlayImage->setCenter(m_backgroundImage->center());
    m_overlayImage->setAlpha(0.0);
    addSubview(m_backgroundImage);
    addSubview(m_overlayImage);
}

void PasswordBox::setHilite(bool hilite)
{
    m_hilite = hilite;
    UIView::beginAnimations();
    UIView::setAnimationDuration(kFadeSeconds);
    m_overlayImage->setAlpha(hilite ? 1.0 : 0.0);
    UIView::commitAnimations();
}
