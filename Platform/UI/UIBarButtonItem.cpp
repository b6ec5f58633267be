/*
 * Builds the items of a bar and turns a tap into a call. The factories fill a fresh item directly,
 * while the title, image and enabled setters also run the change handler so that the bar can
 * redraw. A tap goes through trigger(), which prefers a handler over the target and selector.
 * Interface files reach the same fields through setValueForKey(), with numbers forced into the
 * range of the enums.
 */
#include "UIBarButtonItem.h"

#include "InterfaceValue.h"
#include "UIImage.h"

#include <algorithm>

namespace
{
// The system items that are pictures on the bar; displayTitle's text stays the
// fallback where the images are not linked in.
std::shared_ptr<UIImage> systemImage(UIBarButtonSystemItem item)
{
    if (item == UIBarButtonSystemItemReply) return UIImage::imageNamed(QStringLiteral("bar-reply.png"));
    if (item == UIBarButtonSystemItemAction) return UIImage::imageNamed(QStringLiteral("bar-action.png"));
    return nullptr;
}
} // namespace

// Fields are written directly, as a new item has no change handler to notify. The target is held
// weakly, so the caller must keep it alive.
std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withSystemItem(
    UIBarButtonSystemItem item, const std::shared_ptr<UIObject> &target, const QString &selector)
{
    auto result = std::make_shared<UIBarButtonItem>();
    result->m_systemItem = item;
    result->m_target = target;
    result->m_selector = selector;
    // Other system items keep the default bordered style.
    if (item == UIBarButtonSystemItemDone) result->m_style = UIBarButtonItemStyleDone;
    result->m_image = systemImage(item);
    return result;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withTitle(const QString &title, UIBarButtonItemStyle style,
    const std::shared_ptr<UIObject> &target, const QString &selector)
{
    auto result = std::make_shared<UIBarButtonItem>();
    result->m_title = title;
    result->m_style = style;
    result->m_target = target;
    result->m_selector = selector;
    return result;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withImage(const std::shared_ptr<UIImage> &image,
    UIBarButtonItemStyle style, const std::shared_ptr<UIObject> &target, const QString &selector)
{
    // The empty title leaves the image as the only content, and the system item stays None.
    auto result = withTitle(QString(), style, target, selector);
    result->m_image = image;
    return result;
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::withCustomView(const std::shared_ptr<UIView> &view)
{
    auto result = std::make_shared<UIBarButtonItem>();
    // The item shares ownership of the view, so it lives at least as long as the item.
    result->m_customView = view;
    return result;
}

QString UIBarButtonItem::displayTitle() const
{
    // A system item's text wins over m_title, even after setTitle(). The default branch serves
    // plain items and the two spaces, which return whatever title was set.
    switch (m_systemItem) {
    case UIBarButtonSystemItemDone:
        return QStringLiteral("Done");
    case UIBarButtonSystemItemCancel:
        return QStringLiteral("Cancel");
    case UIBarButtonSystemItemEdit:
        return QStringLiteral("Edit");
    case UIBarButtonSystemItemSave:
        return QStringLiteral("Save");
    case UIBarButtonSystemItemAdd:
        return QStringLiteral("+");
    case UIBarButtonSystemItemCompose:
        return QStringLiteral("\u270e");
    case UIBarButtonSystemItemReply:
        return QStringLiteral("\u21a9");
    case UIBarButtonSystemItemAction:
        return QStringLiteral("\u21e7");
    case UIBarButtonSystemItemOrganize:
        return QStringLiteral("\u25a4");
    case UIBarButtonSystemItemBookmarks:
        return QStringLiteral("\u2630");
    case UIBarButtonSystemItemSearch:
        return QStringLiteral("Search");
    case UIBarButtonSystemItemRefresh:
        return QStringLiteral("\u21bb");
    case UIBarButtonSystemItemStop:
        return QStringLiteral("\u2715");
    case UIBarButtonSystemItemCamera:
        return QStringLiteral("Camera");
    case UIBarButtonSystemItemTrash:
        return QStringLiteral("\u2716");
    case UIBarButtonSystemItemPlay:
        return QStringLiteral("\u25b6");
    case UIBarButtonSystemItemPause:
        return QStringLiteral("\u2016");
    case UIBarButtonSystemItemRewind:
        return QStringLiteral("\u25c0\u25c0");
    case UIBarButtonSystemItemFastForward:
        return QStringLiteral("\u25b6\u25b6");
    default:
        return m_title;
    }
}

void UIBarButtonItem::setTitle(const QString &title)
{
    m_title = title;
    changed();
}

void UIBarButtonItem::setImage(const std::shared_ptr<UIImage> &image)
{
    m_image = image;
    changed();
}

void UIBarButtonItem::setEnabled(bool enabled)
{
    m_enabled = enabled;
    changed();
}

void UIBarButtonItem::trigger()
{
    // A disabled item swallows the tap, whichever way it would be delivered.
    if (!m_enabled) return;
    // A handler replaces the target and selector; the two are never both called.
    if (m_handler) {
        m_handler(this);
        return;
    }
    // Locking keeps the target alive during the action; when it is already gone, the tap does
    // nothing.
    if (auto target = m_target.lock()) target->performAction(m_selector, this);
}

// Unreadable values fall back: enabled to true, tag and width to 0, style to 1 (bordered). Style
// is held to 0 through 2. Only title, image and enabled go through setters that notify the bar.
bool UIBarButtonItem::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    if (key == QLatin1String("title"))
        setTitle(value.toString());
    else if (key == QLatin1String("image"))
        setImage(toImage(value));
    else if (key == QLatin1String("enabled"))
        setEnabled(toBool(value).value_or(true));
    else if (key == QLatin1String("tag"))
        m_tag = toInt(value).value_or(0);
    else if (key == QLatin1String("width"))
        m_width = toDouble(value).value_or(0);
    else if (key == QLatin1String("systemItem")) {
        // The limits match the enum, from None at -1 to FastForward at 20, so 25 becomes 20 and an
        // unreadable value becomes None.
        m_systemItem = UIBarButtonSystemItem(std::clamp(toInt(value).value_or(-1), -1, 20));
        // A picture that an earlier key supplied is kept; an image key that comes later replaces
        // this one.
        if (!m_image) m_image = systemImage(m_systemItem);
    } else if (key == QLatin1String("style"))
        m_style = UIBarButtonItemStyle(std::clamp(toInt(value).value_or(1), 0, 2));
    else
        return UIObject::setValueForKey(key, value);
    // Reached only for keys handled here; others returned the base class's answer.
    return true;
}
