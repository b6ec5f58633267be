// What alerts and action sheets share: a panel over the whole window with a
// title, a plain-text message and buttons by index. Showing never waits: the
// panel stays open until a button is pressed or the code dismisses it.
#pragma once

#include "UIView.h"

#include <QStringList>

class UIButton;
class UILabel;

class AlertBaseView : public UIView
{
public:
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString message() const { return m_message; }
    void setMessage(const QString &message);
    int addButtonWithTitle(const QString &title);
    int numberOfButtons() const { return int(m_buttons.size()); }
    QString buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return m_cancelIndex; }
    void setCancelButtonIndex(int index) { m_cancelIndex = index; }
    bool isVisible() const { return m_visible; }

    // Presses the button at index as the user does: the delegate hears it, then the panel closes.
    void pressButtonAtIndex(int index);
    void dismissWithClickedButtonIndex(int index, bool animated);

    // Every panel that is open now, oldest first.
    static std::vector<std::shared_ptr<AlertBaseView>> openPanels();

    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;

protected:
    AlertBaseView();
    // Shows the panel over the window (the key window when none is given).
    void present(UIView *host);
    virtual void clicked(int index) = 0;
    virtual void willDismiss(int) { }
    virtual void didDismiss(int) { }
    virtual bool isSheet() const { return false; }
    CGRect panelRect() const;

private:
    void rebuildButtons();
    QString m_title;
    QString m_message;
    QStringList m_buttonTitles;
    std::vector<std::shared_ptr<UIButton>> m_buttons;
    std::shared_ptr<UILabel> m_titleLabel;
    std::shared_ptr<UILabel> m_messageLabel;
    int m_cancelIndex = -1;
    bool m_visible = false;
};
