/*
 * Lays out, draws and tracks a message panel with buttons until it is dismissed. Presenting adds
 * the view to a window, if there is one, and to a shared open list that holds a reference to it. A
 * press runs the subclass's clicked hook and then dismisses, which takes the panel off both
 * between willDismiss and didDismiss. Layout and drawing both start from panelRect. The object
 * must be owned by a shared_ptr before it is presented.
 */
#include "AlertBaseView.h"

#include "UIApplication.h"
#include "UIButton.h"
#include "UIFont.h"
#include "UILabel.h"
#include "UIWindow.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace
{
std::vector<std::shared_ptr<AlertBaseView>> &openList()
{
    static std::vector<std::shared_ptr<AlertBaseView>> panels;
    return panels;
}
constexpr double kButtonHeight = 43.0;
constexpr double kPanelWidth = 284.0;
} // namespace

AlertBaseView::AlertBaseView()
{
    setBackgroundColor(QColor(0, 0, 0, 110));
    m_titleLabel = std::make_shared<UILabel>();
    m_titleLabel->setFont(UIFont::boldSystemFontOfSize(18));
    m_titleLabel->setTextColor(Qt::white);
    m_titleLabel->setTextAlignment(UITextAlignmentCenter);
    m_titleLabel->setNumberOfLines(0);
    m_messageLabel = std::make_shared<UILabel>();
    m_messageLabel->setFont(UIFont::systemFontOfSize(16));
    m_messageLabel->setTextColor(Qt::white);
    m_messageLabel->setTextAlignment(UITextAlignmentCenter);
    m_messageLabel->setNumberOfLines(0);
    addSubview(m_titleLabel);
    addSubview(m_messageLabel);
}

void AlertBaseView::setTitle(const QString &title)
{
    m_title = title;
    m_titleLabel->setText(title);
    setNeedsLayout();
}

void AlertBaseView::setMessage(const QString &message)
{
    m_message = message;
    m_messageLabel->setText(message); // a label shows text as it is, never as markup
    setNeedsLayout();
}

int AlertBaseView::addButtonWithTitle(const QString &title)
{
    m_buttonTitles.append(title);
    rebuildButtons();
    return m_buttonTitles.size() - 1;
}

QString AlertBaseView::buttonTitleAtIndex(int index) const
{
    return m_buttonTitles.value(index);
}

// Builds all buttons anew from the titles, so each button's tag and captured index equal its
// position. The handler holds a plain pointer because a shared one would form a cycle of panel,
// button and handler.
void AlertBaseView::rebuildButtons()
{
    for (auto &button : m_buttons)
        button->removeFromSuperview();
    m_buttons.clear();
    for (int i = 0; i < m_buttonTitles.size(); ++i) {
        auto button = std::make_shared<UIButton>(CGRect(), UIButtonTypeRoundedRect);
        button->setTitle(m_buttonTitles[i], UIControlStateNormal);
        button->setTag(i);
        AlertBaseView *self = this;
        button->addHandler(
            [self, i](UIControl *) { self->pressButtonAtIndex(i); }, UIControlEventTouchUpInside);
        addSubview(button);
        m_buttons.push_back(button);
    }
    setNeedsLayout();
}

void AlertBaseView::present(UIView *host)
{
    if (m_visible) return;
    m_visible = true;
    auto self = std::static_pointer_cast<AlertBaseView>(sharedView());
    openList().push_back(self); // the open list keeps the panel alive while it shows
    // Without a host the key window is used, then the first window. If there is none, the panel
    // still counts as open and stays in the list.
    if (!host && UIApplication::sharedApplication()) host = UIApplication::sharedApplication()->keyWindow();
    if (!host && !UIApplication::windows().empty()) host = UIApplication::windows().front();
    if (host) {
        setFrame(host->bounds());
        setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        host->addSubview(self);
    }
    setNeedsLayout();
    layoutIfNeeded();
}

void AlertBaseView::pressButtonAtIndex(int index)
{
    if (!m_visible || index < 0 || index >= numberOfButtons()) return;
    // The clicked hook may drop other references or dismiss the panel itself. keep holds the
    // object until the end, and a second dismissal returns at once because m_visible is already
    // false.
    auto keep = sharedView();
    clicked(index);
    dismissWithClickedButtonIndex(index, true);
}

// willDismiss runs while the panel is still visible and listed, didDismiss once it is neither, so
// that later hook can present it again. Erasing the list entry may drop the last outside
// reference, hence keep.
void AlertBaseView::dismissWithClickedButtonIndex(int index, bool)
{
    if (!m_visible) return;
    auto keep = std::static_pointer_cast<AlertBaseView>(sharedView());
    willDismiss(index);
    m_visible = false;
    removeFromSuperview();
    auto &list = openList();
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    didDismiss(index);
}

// Returns a copy, so a caller can dismiss panels while walking the result.
std::vector<std::shared_ptr<AlertBaseView>> AlertBaseView::openPanels()
{
    return openList();
}

// An alert with a 22-high title, a 40-high message and two buttons side by side is 16 + 22 + 48 +
// 16 + 51 = 153 high, where 51 is one button row with its gap. Alerts are centred; a sheet stacks
// its buttons and sits on the bottom edge, at most 480 wide.
CGRect AlertBaseView::panelRect() const
{
    double width = std::min(kPanelWidth, bounds().width() - 20);
    double textWidth = width - 24;
    double titleH = m_title.isEmpty() ? 0 : m_titleLabel->sizeThatFits(CGSize(textWidth, 0)).height();
    double messageH = m_message.isEmpty() ? 0 : m_messageLabel->sizeThatFits(CGSize(textWidth, 0)).height();
    bool sideBySide = !isSheet() && m_buttons.size() == 2;
    double buttonsH
        = m_buttons.empty() ? 0 : (sideBySide ? 1 : double(m_buttons.size())) * (kButtonHeight + 8);
    double height = 16 + titleH + (messageH > 0 ? 8 + messageH : 0) + 16 + buttonsH;
    if (isSheet()) {
        double w = std::min(bounds().width(), 480.0);
        return CGRect((bounds().width() - w) / 2, bounds().height() - height, w, height);
    }
    return CGRect((bounds().width() - width) / 2, (bounds().height() - height) / 2, width, height);
}

void AlertBaseView::layoutSubviews()
{
    CGRect panel = panelRect();
    double textWidth = panel.width() - 24;
    double y = panel.top() + 16;
    double titleH = m_title.isEmpty() ? 0 : m_titleLabel->sizeThatFits(CGSize(textWidth, 0)).height();
    m_titleLabel->setFrame(CGRect(panel.left() + 12, y, textWidth, titleH));
    y += titleH;
    double messageH = m_message.isEmpty() ? 0 : m_messageLabel->sizeThatFits(CGSize(textWidth, 0)).height();
    if (messageH > 0) y += 8;
    m_messageLabel->setFrame(CGRect(panel.left() + 12, y, textWidth, messageH));
    y += messageH + 16;
    // This test and the vertical gaps repeat those in panelRect. Changing them in one place only
    // would push buttons out of the panel or leave a hole.
    bool sideBySide = !isSheet() && m_buttons.size() == 2;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (sideBySide) {
            // In a 284-wide panel textWidth is 260 and w is 126, so the buttons start 12 and 146
            // from the panel's left edge.
            double w = (textWidth - 8) / 2;
            m_buttons[i]->setFrame(CGRect(panel.left() + 12 + double(i) * (w + 8), y, w, kButtonHeight));
        } else {
            m_buttons[i]->setFrame(CGRect(panel.left() + 12, y, textWidth, kButtonHeight));
            y += kButtonHeight + 8;
        }
    }
}

void AlertBaseView::drawContent(QPainter &painter, const CGRect &)
{
    CGRect panel = panelRect();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), isSheet() ? 0 : 10, isSheet() ? 0 : 10);
    painter.fillPath(path, isSheet() ? QColor(30, 34, 40, 235) : QColor(20, 40, 90, 235));
    painter.strokePath(path, QPen(QColor(255, 255, 255, 200), 2));
    painter.restore();
}
