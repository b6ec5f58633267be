/*
 * Stores what a bar shows for one screen. Every setter saves its value first and then runs the
 * change handler, if there is one, because the handler reads the new values back through the
 * getters.
 */
#include "UINavigationItem.h"

void UINavigationItem::changed()
{
    if (m_changed) m_changed();
}

void UINavigationItem::setTitle(const QString &title)
{
    m_title = title;
    changed();
}

void UINavigationItem::setLeftBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item, bool)
{
    m_left = item;
    changed();
}

void UINavigationItem::setRightBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item, bool)
{
    m_right = item;
    changed();
}

void UINavigationItem::setBackBarButtonItem(const std::shared_ptr<UIBarButtonItem> &item)
{
    m_back = item;
    changed();
}

void UINavigationItem::setHidesBackButton(bool hides)
{
    m_hidesBackButton = hides;
    changed();
}
