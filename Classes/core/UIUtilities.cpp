/*
 * Stateless helpers that act on the views passed to them. The two scroll helpers form a pair: one
 * lifts a field above the keyboard when editing starts, the other returns the content to the top.
 * A null view makes the scroll and render helpers do nothing.
 */
#include "UIUtilities.h"

#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UITextField.h"

#include <QPainter>
#include <cmath>

void UIUtilities::showAlert(const QString &title, const QString &message)
{
    if (!MainRunLoop::isMainThread()) {
        // Title and message are captured by value, because the caller may have returned before the
        // main thread runs this.
        MainRunLoop::post([title, message] { showAlert(title, message); });
        return;
    }
    UIAlertView::make(title, message, nullptr, QStringLiteral("OK"))->show();
}

void UIUtilities::offsetUIScrollViewForTextEditing(
    UIScrollView *scrollView, UITextField *textField, int verticalOffset)
{
    if (!scrollView || !textField) return;
    // The field's frame is taken as window coordinates, as the screens have always used it.
    double bottom = scrollView->convertRectFromView(textField->frame(), nullptr).bottom();
    double height = scrollView->bounds().height();
    // A field that ends above the keyboard needs no scrolling.
    if (bottom < height - kKeyboardHeight) return;
    UIView::beginAnimations();
    UIView::setAnimationDuration(kScrollDuration);
    // With a height of 480 the keyboard leaves 264; a field ending at 300 scrolls by 36 less
    // verticalOffset, so a negative verticalOffset scrolls further.
    scrollView->setContentOffset(CGPoint(0, bottom - (height - kKeyboardHeight) - verticalOffset), false);
    UIView::commitAnimations();
}

void UIUtilities::resetOffsetUIScrollViewForTextEditing(UIScrollView *scrollView)
{
    if (!scrollView || scrollView->contentOffset().y() == 0) return;
    UIView::beginAnimations();
    UIView::setAnimationDuration(kScrollDuration);
    scrollView->setContentOffset(CGPoint(0, 0), false);
    UIView::commitAnimations();
}

std::shared_ptr<UIImage> UIUtilities::renderViewToImage(UIView *view)
{
    if (!view) return nullptr;
    // Rounded up so that a fractional edge is not cut off: a width of 100.2 gives 101 pixels.
    QSize size(int(std::ceil(view->bounds().width())), int(std::ceil(view->bounds().height())));
    if (size.isEmpty()) return nullptr;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Moves the bounds' origin to the image's corner; a scrolled view's bounds need not start at
    // 0,0.
    painter.translate(-view->bounds().topLeft());
    view->renderContents(painter);
    painter.end();
    return UIImage::imageWithQImage(image);
}
