/*
 * Builds a table row as a stack of views: an optional background, an optional selected background,
 * the content view with the labels and image, and an overlay with the delete control while
 * editing. Selection and highlighting both end in updateBackgrounds, which decides what is shown
 * behind the content and whether the labels are highlighted. Editing goes through setEditing,
 * which moves the content view aside and then brings the overlay to the front. The overlay paints
 * at the rectangles the cell reports from deleteControlRect and deleteConfirmationRect, so
 * geometry changes belong there and not in the painting.
 */
#include "UITableViewCell.h"

#include "InterfaceValue.h"
#include "UIFont.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <QPainter>
#include <algorithm>

namespace
{
// Width of the strip at the left edge of an editing row. The content view moves right by it and
// the delete control is centred in it, so the two stay in step.
constexpr double kEditInset = 32.0;

// Draws the red delete control of an editing row and, once it is touched,
// the "Delete" button; touches pass through to the table, which handles them.
class EditControlsView : public UIView
{
public:
    // Keeps a plain pointer back to the cell: the cell holds this view by shared_ptr, and a shared
    // pointer the other way would keep both alive for good.
    explicit EditControlsView(UITableViewCell *cell)
        : m_cell(cell)
    {
        setBackgroundColor(QColor(0, 0, 0, 0));
        setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    }
    bool pointInside(const CGPoint &, const UIEvent *) const override { return false; }
    void drawContent(QPainter &painter, const CGRect &) override
    {
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Asked for at each draw, so the control follows a change of row height. In a 44 high row
        // the strip is 32 by 44 and the circle is centred at (16, 22).
        const CGRect control = m_cell->deleteControlRect();
        const QPointF centre = control.center();
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor(220, 40, 40));
        painter.drawEllipse(centre, 10.0, 10.0);
        // The minus sign: a bar 10 wide and 3 high, offset by half its size to sit on the circle's
        // centre.
        painter.fillRect(QRectF(centre.x() - 5, centre.y() - 1.5, 10, 3), Qt::white);
        if (!m_cell->showingDeleteConfirmation()) return;
        const CGRect button = m_cell->deleteConfirmationRect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 30, 30));
        painter.drawRoundedRect(button, 5, 5);
        painter.setPen(Qt::white);
        painter.setFont(UIFont::boldSystemFontOfSize(15));
        painter.drawText(button, Qt::AlignCenter, QStringLiteral("Delete"));
    }

private:
    UITableViewCell *m_cell;
};
} // namespace

UITableViewCell::UITableViewCell()
    : UITableViewCell(UITableViewCellStyleDefault, QString())
{
}

// The 320 by 44 frame is a starting size; the content view is built to fill it and has flexible
// width and height to follow later resizing.
UITableViewCell::UITableViewCell(UITableViewCellStyle style, const QString &reuseIdentifier)
    : UIView(CGRect(0, 0, 320, 44))
    , m_reuseIdentifier(reuseIdentifier)
    , m_style(style)
{
    setBackgroundColor(Qt::white);
    m_contentView = std::make_shared<UIView>(bounds());
    m_contentView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    UIView::addSubview(m_contentView);
}

// Creates the label on the first call and returns the same one afterwards, so a mere look at it
// adds a view to the row. The cell keeps ownership of the returned pointer. A 320 by 44 cell gives
// a label 300 wide, with 10 free at each side.
UILabel *UITableViewCell::textLabel()
{
    if (!m_textLabel) {
        m_textLabel = std::make_shared<UILabel>(CGRect(10, 0, bounds().width() - 20, bounds().height()));
        m_textLabel->setFont(UIFont::boldSystemFontOfSize(17));
        m_textLabel->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        m_contentView->addSubview(m_textLabel);
    }
    return m_textLabel.get();
}

UILabel *UITableViewCell::detailTextLabel()
{
    if (!m_detailTextLabel) {
        // The lower half of the row as it is at the first call: in a 320 by 44 cell x 10, y 22,
        // width 300, height 22.
        m_detailTextLabel = std::make_shared<UILabel>(
            CGRect(10, bounds().height() / 2, bounds().width() - 20, bounds().height() / 2));
        m_detailTextLabel->setFont(UIFont::systemFontOfSize(14));
        m_detailTextLabel->setTextColor(QColor(128, 128, 128));
        m_detailTextLabel->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
        m_contentView->addSubview(m_detailTextLabel);
    }
    return m_detailTextLabel.get();
}

UIImageView *UITableViewCell::imageView()
{
    if (!m_imageView) {
        // A square as high as the row, at its left edge. Centre mode shows the image at its own
        // size instead of stretching it to the square.
        m_imageView = std::make_shared<UIImageView>(CGRect(0, 0, bounds().height(), bounds().height()));
        m_imageView->setContentMode(UIViewContentModeCenter);
        m_contentView->addSubview(m_imageView);
    }
    return m_imageView.get();
}

void UITableViewCell::setBackgroundView(const std::shared_ptr<UIView> &view)
{
    // The old view has to leave the row before the pointer is overwritten, or it would stay among
    // the subviews with nothing here to reach it. A null view just clears the background.
    if (m_backgroundView) m_backgroundView->removeFromSuperview();
    m_backgroundView = view;
    if (view) {
        view->setFrame(bounds());
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        insertSubviewAtIndex(view, 0);
    }
    updateBackgrounds();
}

void UITableViewCell::setSelectedBackgroundView(const std::shared_ptr<UIView> &view)
{
    if (m_selectedBackgroundView) m_selectedBackgroundView->removeFromSuperview();
    m_selectedBackgroundView = view;
    if (view) {
        view->setFrame(bounds());
        view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // Directly above the background view if there is one, else at the bottom. A background set
        // later goes in at index 0 and pushes this view up, so the order comes out the same
        // whichever is set first.
        insertSubviewAtIndex(view, m_backgroundView ? 1 : 0);
    }
    updateBackgrounds();
}

// Brings the views in line with the selected and highlighted flags; call it after changing either
// flag or replacing a background.
void UITableViewCell::updateBackgrounds()
{
    // Either flag lights the row unless the style is None. drawContent repeats this test for its
    // own fill, so change both together.
    bool lit = (m_selected || m_highlighted) && m_selectionStyle != UITableViewCellSelectionStyleNone;
    if (m_selectedBackgroundView) m_selectedBackgroundView->setHidden(!lit);
    // The normal background gives way just when there is a selected one to take its place.
    if (m_backgroundView) m_backgroundView->setHidden(lit && m_selectedBackgroundView);
    // Reads the members and not textLabel() or detailTextLabel(), which would create labels the
    // row does not use.
    for (auto *label : { m_textLabel.get(), m_detailTextLabel.get() })
        if (label) label->setHighlighted(lit);
    setNeedsDisplay();
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type)
{
    m_accessory = type;
    setNeedsDisplay();
}

// The animation argument is ignored: the new look applies at once. setHighlighted does the same.
void UITableViewCell::setSelected(bool selected, bool)
{
    m_selected = selected;
    updateBackgrounds();
}

void UITableViewCell::setHighlighted(bool highlighted, bool)
{
    m_highlighted = highlighted;
    updateBackgrounds();
}

void UITableViewCell::setEditing(bool editing, bool animated)
{
    // A repeated call with the same state neither starts an animation nor lays out again.
    if (editing == m_editing) return;
    m_editing = editing;
    // Leaving edit mode drops an open confirmation, so the next edit starts with the round control
    // alone.
    if (!editing) m_showingDelete = false;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.3);
    }
    // Sits between begin and commit so that the content view's move is what gets animated. The
    // overlay is updated after the commit and so stays out of the animation.
    layoutSubviews();
    if (animated) UIView::commitAnimations();
    updateEditControls();
    setNeedsDisplay();
}

// The flag shows up while the row is editing; otherwise updateEditControls keeps the overlay
// hidden.
void UITableViewCell::setShowingDeleteConfirmation(bool showing)
{
    m_showingDelete = showing;
    updateEditControls();
    setNeedsDisplay();
}

void UITableViewCell::updateEditControls()
{
    if (!m_editing) {
        if (m_editControls) m_editControls->setHidden(true);
        return;
    }
    // Made the first time the row is edited and kept afterwards; leaving edit mode merely hides
    // it.
    if (!m_editControls) m_editControls = std::make_shared<EditControlsView>(this);
    m_editControls->setFrame(bounds());
    m_editControls->setHidden(false);
    UIView::addSubview(m_editControls); // last, so it is drawn over the backgrounds and the content
    m_editControls->setNeedsDisplay();
}

CGRect UITableViewCell::deleteControlRect() const
{
    return CGRect(0, 0, kEditInset, bounds().height());
}

CGRect UITableViewCell::deleteConfirmationRect() const
{
    // A 64 by 30 button, 8 from the right edge and centred vertically: in a 320 by 44 row its
    // corner is at (248, 7).
    return CGRect(bounds().width() - 72, (bounds().height() - 30) / 2, 64, 30);
}

// Clears the state that belonged to the previous row. Texts, images, the accessory and the edit
// mode stay, so whoever reuses the cell has to set them. The two setters are virtual, so a
// subclass's overrides run too.
void UITableViewCell::prepareForReuse()
{
    setSelected(false, false);
    setHighlighted(false, false);
    m_showingDelete = false;
}

bool UITableViewCell::addNibChild(const std::shared_ptr<UIObject> &child)
{
    auto view = std::dynamic_pointer_cast<UIView>(child);
    // False tells the caller that the object is not a view and was not taken in.
    if (!view) return false;
    m_contentView->addSubview(view); // a cell's parts live in its content view
    return true;
}

void UITableViewCell::layoutSubviews()
{
    // While editing, the content starts at 32 and loses the same width, so its right edge stays
    // put: 320 becomes x 32, width 288.
    double inset = m_editing ? kEditInset : 0;
    m_contentView->setFrame(CGRect(inset, 0, bounds().width() - inset, bounds().height()));
}

void UITableViewCell::drawContent(QPainter &painter, const CGRect &b)
{
    bool lit = (m_selected || m_highlighted) && m_selectionStyle != UITableViewCellSelectionStyleNone;
    // Without a selected background view the cell paints the selection itself: gray for the Gray
    // style, blue otherwise.
    if (lit && !m_selectedBackgroundView)
        painter.fillRect(b,
            m_selectionStyle == UITableViewCellSelectionStyleGray ? QColor(160, 160, 160)
                                                                  : QColor(5, 118, 230));
}

// Numbers are clamped before the cast, so the enums stay in range: a selectionStyle of 7 becomes
// Gray, and one that cannot be read becomes 1, Blue. An unreadable accessoryType becomes None.
// Other keys go to UIView, whose answer is returned.
bool UITableViewCell::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("reuseIdentifier"))
        m_reuseIdentifier = value.toString();
    else if (key == QLatin1String("selectionStyle"))
        m_selectionStyle
            = UITableViewCellSelectionStyle(std::clamp(InterfaceValue::toInt(value).value_or(1), 0, 2));
    else if (key == QLatin1String("accessoryType"))
        setAccessoryType(
            UITableViewCellAccessoryType(std::clamp(InterfaceValue::toInt(value).value_or(0), 0, 3)));
    else
        return UIView::setValueForKey(key, value);
    return true;
}
