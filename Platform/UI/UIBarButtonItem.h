// A button of a navigation bar or toolbar: a system item, a title or an image,
// with a target and action, or a flexible or fixed space.
#pragma once

#include "UIObject.h"

#include <functional>
#include <memory>

// Forward declarations are enough, since the item only holds shared pointers to these types.
class UIImage;
class UIView;

// Values count up from 0 to 20 in this order, and interface files give them as numbers. Inserting
// or moving an entry changes what those numbers select, and a new last entry needs a wider clamp
// in setValueForKey().
enum UIBarButtonSystemItem {
    UIBarButtonSystemItemDone,
    UIBarButtonSystemItemCancel,
    UIBarButtonSystemItemEdit,
    UIBarButtonSystemItemSave,
    UIBarButtonSystemItemAdd,
    UIBarButtonSystemItemFlexibleSpace,
    UIBarButtonSystemItemFixedSpace,
    UIBarButtonSystemItemCompose,
    UIBarButtonSystemItemReply,
    UIBarButtonSystemItemAction,
    UIBarButtonSystemItemOrganize,
    UIBarButtonSystemItemBookmarks,
    UIBarButtonSystemItemSearch,
    UIBarButtonSystemItemRefresh,
    UIBarButtonSystemItemStop,
    UIBarButtonSystemItemCamera,
    UIBarButtonSystemItemTrash,
    UIBarButtonSystemItemPlay,
    UIBarButtonSystemItemPause,
    UIBarButtonSystemItemRewind,
    UIBarButtonSystemItemFastForward,
    // Lies below the range of the real items, so 0 can still mean Done.
    UIBarButtonSystemItemNone = -1,
};

// Also read from interface files as 0, 1 or 2, so the order matters.
enum UIBarButtonItemStyle {
    UIBarButtonItemStylePlain,
    UIBarButtonItemStyleBordered,
    UIBarButtonItemStyleDone
};

// Shares ownership of its image and custom view but not of its target.
class UIBarButtonItem : public UIObject
{
public:
    UIBarButtonItem() = default;
    static std::shared_ptr<UIBarButtonItem> withSystemItem(
        UIBarButtonSystemItem item, const std::shared_ptr<UIObject> &target, const QString &selector);
    static std::shared_ptr<UIBarButtonItem> withTitle(const QString &title, UIBarButtonItemStyle style,
        const std::shared_ptr<UIObject> &target, const QString &selector);
    static std::shared_ptr<UIBarButtonItem> withImage(const std::shared_ptr<UIImage> &image,
        UIBarButtonItemStyle style, const std::shared_ptr<UIObject> &target, const QString &selector);
    static std::shared_ptr<UIBarButtonItem> withCustomView(const std::shared_ptr<UIView> &view);

    UIBarButtonSystemItem systemItem() const { return m_systemItem; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    // The text a system item shows.
    QString displayTitle() const;
    std::shared_ptr<UIImage> image() const { return m_image; }
    void setImage(const std::shared_ptr<UIImage> &image);
    UIBarButtonItemStyle style() const { return m_style; }
    // Stores the value without running the change handler, unlike setTitle(), setImage() and
    // setEnabled(); setTag() and setWidth() do the same.
    void setStyle(UIBarButtonItemStyle style) { m_style = style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width; }
    std::shared_ptr<UIView> customView() const { return m_customView; }
    // True for the flexible and the fixed space, which are told apart through systemItem().
    bool isSpace() const
    {
        return m_systemItem == UIBarButtonSystemItemFlexibleSpace
            || m_systemItem == UIBarButtonSystemItemFixedSpace;
    }

    // Does not extend the target's life; once it is destroyed, trigger() finds nothing to call.
    void setTarget(const std::shared_ptr<UIObject> &target) { m_target = target; }
    void setAction(const QString &selector) { m_selector = selector; }
    // While a handler is set, the target and selector are ignored; passing an empty function
    // brings them back into use.
    void setHandler(std::function<void(UIBarButtonItem *)> handler) { m_handler = std::move(handler); }
    QString action() const { return m_selector; }
    // Sends the action to the target (or runs the handler); what the bar does on a tap.
    void trigger();

    // The bar that shows the item redraws when it changes.
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    // An item that no bar listens to has an empty handler, and calling an empty std::function
    // would throw.
    void changed()
    {
        if (m_changed) m_changed();
    }
    // None makes displayTitle() return m_title.
    UIBarButtonSystemItem m_systemItem = UIBarButtonSystemItemNone;
    QString m_title;
    std::shared_ptr<UIImage> m_image;
    UIBarButtonItemStyle m_style = UIBarButtonItemStyleBordered;
    bool m_enabled = true;
    int m_tag = 0;
    double m_width = 0;
    std::shared_ptr<UIView> m_customView;
    // Weak because a target often owns the item, directly or through its bar, and a strong pointer
    // back would keep both alive forever.
    std::weak_ptr<UIObject> m_target;
    QString m_selector;
    // Whatever the function captures lives as long as the item, so capturing a shared pointer to
    // the item's owner would form a cycle.
    std::function<void(UIBarButtonItem *)> m_handler;
    // Holds one listener; setting another replaces it.
    std::function<void()> m_changed;
};
