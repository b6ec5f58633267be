// An alert: title, message and buttons; the cancel button, when given, is
// index 0 and the others follow in order. The delegate is not owned.
#pragma once

#include "AlertBaseView.h"
#include "UIAlertViewDelegate.h"

class UIAlertView : public AlertBaseView
{
public:
    UIAlertView(const QString &title, const QString &message,
        const std::shared_ptr<UIAlertViewDelegate> &delegate, const QString &cancelButtonTitle,
        const QStringList &otherButtonTitles);
    static std::shared_ptr<UIAlertView> make(const QString &title, const QString &message,
        const std::shared_ptr<UIAlertViewDelegate> &delegate, const QString &cancelButtonTitle,
        const QStringList &otherButtonTitles = {});

    std::shared_ptr<UIAlertViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIAlertViewDelegate> &delegate) { m_delegate = delegate; }
    void show();

protected:
    void clicked(int index) override;
    void willDismiss(int index) override;
    void didDismiss(int index) override;

private:
    std::weak_ptr<UIAlertViewDelegate> m_delegate;
};
