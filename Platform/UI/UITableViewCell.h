// One row of a table view: a content view with the standard label and image,
// background and selected-background views, a reuse identifier, selection and
// the delete control shown while the table is editing.
#pragma once

#include "UIView.h"

class UIImageView;
class UILabel;

enum UITableViewCellStyle {
    UITableViewCellStyleDefault,
    UITableViewCellStyleValue1,
    UITableViewCellStyleValue2,
    UITableViewCellStyleSubtitle
};
// setValueForKey casts the numbers 0 to 2 straight to these values, so their order matters, and a
// new one needs a wider clamp there.
enum UITableViewCellSelectionStyle {
    UITableViewCellSelectionStyleNone,
    UITableViewCellSelectionStyleBlue,
    UITableViewCellSelectionStyleGray
};
// Travels between the table, its delegate, which chooses it for a row, and its data source, which
// gets it with the commit. The cell does not store one.
enum UITableViewCellEditingStyle {
    UITableViewCellEditingStyleNone,
    UITableViewCellEditingStyleDelete,
    UITableViewCellEditingStyleInsert
};
// Also set by number, 0 to 3, in setValueForKey; keep the order and the clamp there in step.
enum UITableViewCellAccessoryType {
    UITableViewCellAccessoryNone,
    UITableViewCellAccessoryDisclosureIndicator,
    UITableViewCellAccessoryDetailDisclosureButton,
    UITableViewCellAccessoryCheckmark
};

// The cell shares ownership of its parts through shared_ptr members; the accessors that return
// plain pointers lend them, so do not delete these or keep them longer than the cell.
class UITableViewCell : public UIView
{
public:
    UITableViewCell();
    UITableViewCell(
        UITableViewCellStyle style, const QString &reuseIdentifier); // initWithStyle:reuseIdentifier:

    QString reuseIdentifier() const { return m_reuseIdentifier; }
    void setReuseIdentifier(const QString &identifier) { m_reuseIdentifier = identifier; }
    // Not null once the cell is constructed. Views added here move aside with the content when
    // editing starts, while those added to the cell itself do not.
    UIView *contentView() const { return m_contentView.get(); }
    std::shared_ptr<UIView> sharedContentView() const { return m_contentView; }
    // This and the next two create their view on the first call, so they do not return null.
    UILabel *textLabel();
    UILabel *detailTextLabel();
    UIImageView *imageView();
    // Tells whether there is an image view without creating one, which imageView() would do.
    bool hasImageView() const { return m_imageView != nullptr; }

    std::shared_ptr<UIView> backgroundView() const { return m_backgroundView; }
    void setBackgroundView(const std::shared_ptr<UIView> &view);
    std::shared_ptr<UIView> selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(const std::shared_ptr<UIView> &view);
    UITableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { m_selectionStyle = style; }
    UITableViewCellAccessoryType accessoryType() const { return m_accessory; }
    void setAccessoryType(UITableViewCellAccessoryType type);

    bool isSelected() const { return m_selected; }
    // An override should call this one, since it stores the flag and refreshes the backgrounds;
    // prepareForReuse comes through here too.
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted, bool animated);
    bool isEditing() const { return m_editing; }
    // Does nothing when the state is unchanged, and closes an open delete confirmation when
    // editing ends.
    virtual void setEditing(bool editing, bool animated);
    bool showingDeleteConfirmation() const { return m_showingDelete; }
    void setShowingDeleteConfirmation(bool showing);
    // Where the delete control and its confirmation button are, in the cell.
    CGRect deleteControlRect() const;
    CGRect deleteConfirmationRect() const;

    virtual void prepareForReuse();

    bool addNibChild(const std::shared_ptr<UIObject> &child) override;
    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

private:
    void updateBackgrounds();
    void updateEditControls();
    QString m_reuseIdentifier;
    UITableViewCellStyle m_style = UITableViewCellStyleDefault;
    // Created in the constructor and not replaced afterwards.
    std::shared_ptr<UIView> m_contentView;
    // Null until first asked for, as are the detail label and the image view, so code in the class
    // has to test them before use.
    std::shared_ptr<UILabel> m_textLabel;
    std::shared_ptr<UILabel> m_detailTextLabel;
    std::shared_ptr<UIImageView> m_imageView;
    // Null while none is set. The selected background may be null as well, and then drawContent
    // fills the row with a colour instead.
    std::shared_ptr<UIView> m_backgroundView;
    std::shared_ptr<UIView> m_selectedBackgroundView;
    std::shared_ptr<UIView> m_editControls; // the delete control and its confirmation, over the row
    UITableViewCellSelectionStyle m_selectionStyle = UITableViewCellSelectionStyleBlue;
    UITableViewCellAccessoryType m_accessory = UITableViewCellAccessoryNone;
    // Kept apart from the highlight: either one lights the row, so ending a touch's highlight
    // leaves a selected row lit.
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_editing = false;
    bool m_showingDelete = false;
};
