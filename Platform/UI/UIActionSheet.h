// A sheet of choices rising from the bottom: the destructive button first,
// then the others, then the cancel button. Dismissed without a choice, it
// reports the cancel index (-1 when it has none).
#pragma once

#include "AlertBaseView.h"
#include "UIActionSheetDelegate.h"

class UITabBar;

class UIActionSheet : public AlertBaseView
{
public:
    UIActionSheet(const QString &title, const std::shared_ptr<UIActionSheetDelegate> &delegate,
        const QString &cancelButtonTitle, const QString &destructiveButtonTitle,
        const QStringList &otherButtonTitles);

    std::shared_ptr<UIActionSheetDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIActionSheetDelegate> &delegate) { m_delegate = delegate; }
    int destructiveButtonIndex() const { return m_destructiveIndex; }
    // Adds the cancel button after the others (its index is the last).
    void addCancelButtonWithTitle(const QString &title) { setCancelButtonIndex(addButtonWithTitle(title)); }

    void showInView(UIView *view);
    void showFromTabBar(UITabBar *tabBar);
    // A touch outside the sheet: closed without a choice.
    void touchesEnded(const UITouchSet &touches, const UIEvent &event) override;

protected:
    void clicked(int index) override;
    void didDismiss(int index) override;
    bool isSheet() const override { return true; }

private:
    std::weak_ptr<UIActionSheetDelegate> m_delegate;
    int m_destructiveIndex = -1;
};
