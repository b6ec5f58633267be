// What a navigation bar shows for one view controller: its title, the left and
// right buttons and the back button that screens pushed over it show.
#pragma once

#include "UIBarButtonItem.h"

#include <QString>
#include <functional>
#include <memory>

class UINavigationItem
{
public:
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    std::shared_ptr<UIBarButtonItem> leftBarButtonItem() const { return m_left; }
    void setLeftBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item, bool animated = false);
    std::shared_ptr<UIBarButtonItem> rightBarButtonItem() const { return m_right; }
    void setRightBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item, bool animated = false);
    std::shared_ptr<UIBarButtonItem> backBarButtonItem() const { return m_back; }
    void setBackBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item);
    bool hidesBackButton() const { return m_hidesBackButton; }
    void setHidesBackButton(bool hides);

    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

private:
    void changed();
    QString m_title;
    std::shared_ptr<UIBarButtonItem> m_left;
    std::shared_ptr<UIBarButtonItem> m_right;
    std::shared_ptr<UIBarButtonItem> m_back;
    bool m_hidesBackButton = false;
    std::function<void()> m_changed;
};
