/*
 * Builds an alert on the shared alert base and forwards the base's click and dismissal hooks to
 * the delegate. The delegate is held weakly, so each hook locks it first and does nothing once it
 * is gone.
 */
#include "UIAlertView.h"

UIAlertView::UIAlertView(const QString &title, const QString &message,
    const std::shared_ptr<UIAlertViewDelegate> &delegate, const QString &cancelButtonTitle,
    const QStringList &otherButtonTitles)
    : m_delegate(delegate)
{
    setTitle(title);
    setMessage(message);
    // Added before the others so that it takes index 0. A null title adds no cancel button, and
    // the others then start at 0.
    if (!cancelButtonTitle.isNull()) setCancelButtonIndex(addButtonWithTitle(cancelButtonTitle));
    for (const QString &other : otherButtonTitles)
        addButtonWithTitle(other);
}

std::shared_ptr<UIAlertView> UIAlertView::make(const QString &title, const QString &message,
    const std::shared_ptr<UIAlertViewDelegate> &delegate, const QString &cancelButtonTitle,
    const QStringList &otherButtonTitles)
{
    return std::make_shared<UIAlertView>(title, message, delegate, cancelButtonTitle, otherButtonTitles);
}

void UIAlertView::show()
{
    // An alert names no host view, unlike a sheet, which passes the window of the view it is shown
    // from.
    present(nullptr);
}

void UIAlertView::clicked(int index)
{
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(this, index);
}

void UIAlertView::willDismiss(int index)
{
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(this, index);
}

void UIAlertView::didDismiss(int index)
{
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(this, index);
}
