// A horizontally scrolling strip of titled items with one selected index
// (-1 while nothing is chosen); a tap selects an item.
#pragma once

#include "UIScrollView.h"

#include <QStringList>
#include <functional>

class UIButton;

class TabStripView : public UIScrollView
{
public:
    TabStripView();
    explicit TabStripView(const CGRect &frame);

    void addItemWithTitle(const QString &title);
    void setItems(const QStringList &titles);
    QStringList titles() const { return m_titles; }
    int numberOfItems() const { return m_titles.size(); }
    // Gives an empty string for an index out of range.
    QString titleAtIndex(int index) const { return m_titles.value(index); }
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    void setSelectionHandler(std::function<void(TabStripView *, int)> handler)
    {
        m_handler = std::move(handler);
    }
    // Null for an index out of range. The strip keeps ownership, and setItems() drops its hold on
    // the buttons, so do not store the pointer across that call.
    UIButton *buttonAtIndex(int index) const;

    void layoutSubviews() override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    // The path of a tap: unlike setSelectedIndex(), it calls the handler, even when the item was
    // already selected.
    void select(int index);
    QStringList m_titles;
    // Runs parallel to m_titles: the same index names the same item in both.
    std::vector<std::shared_ptr<UIButton>> m_buttons;
    // Either -1 or a valid index into m_titles.
    int m_selected = -1;
    std::function<void(TabStripView *, int)> m_handler;
};
