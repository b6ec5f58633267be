/*
 * Builds a bottom sheet on top of the shared alert base and passes its button events on to a
 * delegate. The order in which the constructor adds buttons fixes the indexes that the delegate
 * later receives.
 */
#include "UIActionSheet.h"

#include "UITabBar.h"
#include "UIWindow.h"

UIActionSheet::UIActionSheet(const QString &title, const std::shared_ptr<UIActionSheetDelegate> &delegate,
    const QString &cancelButtonTitle, const QString &destructiveButtonTitle,
    const QStringList &otherButtonTitles)
    : m_delegate(delegate)
{
    setTitle(title);
    // A null title means no button, while an empty one still adds it. With a destructive title,
    // two others and a cancel title, the indexes are 0, 1 and 2, and 3.
    if (!destructiveButtonTitle.isNull()) m_destructiveIndex = addButtonWithTitle(destructiveButtonTitle);
    for (const QString &other : otherButtonTitles)
        addButtonWithTitle(other);
    if (!cancelButtonTitle.isNull()) addCancelButtonWithTitle(cancelButtonTitle);
}

void UIActionSheet::showInView(UIView *view)
{
    UIView *host = view ? view->window() : nullptr;
    present(host ? static_cast<UIView *>(host) : nullptr);
}

void UIActionSheet::showFromTabBar(UITabBar *tabBar)
{
    showInView(tabBar);
}

void UIActionSheet::touchesEnded(const UITouchSet &touches, const UIEvent &)
{
    if (touches.empty() || panelRect().contains(touches.front()->locationInView(this))) return;
    // The delegate or the dismissal may release the last other reference, so this one keeps the
    // sheet alive until both calls are done.
    auto keep = sharedView();
    clicked(cancelButtonIndex());
    dismissWithClickedButtonIndex(cancelButtonIndex(), true);
}

void UIActionSheet::clicked(int index)
{
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(this, index);
}

void UIActionSheet::didDismiss(int index)
{
    if (auto d = delegate()) d->actionSheetDidDismissWithButtonIndex(this, index);
}
