/*
 * Shows a long list while holding cells only for the rows in view. computeGeometry asks the data
 * source for counts and titles and the delegate for heights, and stores where each row lies. tile
 * compares that with the bounds, pools the cells that left and asks for those that entered.
 * reloadData runs both; the first layout triggers it, and later ones recompute the geometry only
 * when the width changes. Taps are matched against the same geometry and lead to a selection or,
 * in editing mode, to a two-step delete.
 */
#include "UITableView.h"

#include "InterfaceValue.h"
#include "UIControl.h"
#include "UIFont.h"
#include "UILabel.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace
{
constexpr double kHeaderHeight = 22.0;
}

UITableView::UITableView()
    : UITableView(CGRect(0, 0, 320, 460), UITableViewStylePlain)
{
}

UITableView::UITableView(const CGRect &frame, UITableViewStyle style)
    : UIScrollView(frame)
    , m_style(style)
{
    setBackgroundColor(style == UITableViewStyleGrouped ? QColor(197, 204, 212) : QColor(Qt::white));
}

void UITableView::setDataSource(const std::shared_ptr<UITableViewDataSource> &dataSource)
{
    m_dataSource = dataSource;
    setNeedsLayout();
}

void UITableView::setDelegate(const std::shared_ptr<UITableViewDelegate> &delegate)
{
    m_tableDelegate = delegate;
    UIScrollView::setDelegate(delegate);
    setNeedsLayout();
}

bool UITableView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    if (name == QLatin1String("dataSource")) {
        // A null object clears the outlet, while one of the wrong type is refused and leaves the
        // current source in place.
        auto source = std::dynamic_pointer_cast<UITableViewDataSource>(object);
        if (object && !source) return false;
        setDataSource(source);
        return true;
    }
    // Caught before the base class sees it, so that setDelegate also stores it under its table
    // type.
    if (name == QLatin1String("delegate")) {
        auto delegate = std::dynamic_pointer_cast<UITableViewDelegate>(object);
        if (object && !delegate) return false;
        setDelegate(delegate);
        return true;
    }
    return UIScrollView::setOutlet(name, object);
}

void UITableView::setSeparatorColor(const QColor &color)
{
    m_separatorColor = color;
    setNeedsDisplay();
}

void UITableView::setSeparatorStyle(UITableViewCellSeparatorStyle style)
{
    m_separatorStyle = style;
    setNeedsDisplay();
}

void UITableView::setTableHeaderView(const std::shared_ptr<UIView> &view)
{
    if (m_headerView) m_headerView->removeFromSuperview();
    m_headerView = view;
    if (view) UIView::addSubview(view);
    // The header's height shifts every row below it, so the geometry has to be computed again.
    reloadData();
}

void UITableView::setTableFooterView(const std::shared_ptr<UIView> &view)
{
    if (m_footerView) m_footerView->removeFromSuperview();
    m_footerView = view;
    if (view) UIView::addSubview(view);
    reloadData();
}

int UITableView::numberOfRowsInSection(int section) const
{
    // A section that doesn't exist has 0 rows; reloadData relies on this when it checks the
    // selection.
    return section >= 0 && section < int(m_sections.size()) ? int(m_sections[size_t(section)].rowTops.size())
                                                            : 0;
}

// Goes down the content with y as the bottom edge so far. With a header view of 50, one titled
// section and two rows of 44, the title lies at 50, the rows at 72 and 116, and without a footer
// the content is 160 high.
void UITableView::computeGeometry()
{
    m_sections.clear();
    auto source = dataSource();
    auto delegate = tableDelegate();
    double y = m_headerView ? m_headerView->frame().height() : 0;
    if (m_headerView) m_headerView->setFrame(CGRect(0, 0, bounds().width(), m_headerView->frame().height()));
    if (source) {
        // Counts from outside are bounded before they size anything.
        int sections = std::clamp(source->numberOfSectionsInTableView(this), 0, 10000);
        for (int s = 0; s < sections; ++s) {
            Section section;
            section.title = source->tableViewTitleForHeaderInSection(this, s);
            section.headerTop = y;
            section.headerHeight = section.title.isEmpty() ? 0 : kHeaderHeight;
            y += section.headerHeight;
            int rows = std::clamp(source->tableViewNumberOfRowsInSection(this, s), 0, 1000000);
            for (int r = 0; r < rows; ++r) {
                // The delegate's height wins if it gives one: a negative one becomes 0, and an
                // infinite or NaN one falls back to the table's row height, so y stays usable for
                // the rows that follow.
                double h = m_rowHeight;
                if (delegate)
                    if (auto custom = delegate->tableViewHeightForRowAtIndexPath(this, NSIndexPath { s, r }))
                        h = std::isfinite(*custom) ? std::max(0.0, *custom) : m_rowHeight;
                section.rowTops.push_back(y);
                section.rowHeights.push_back(h);
                y += h;
            }
            m_sections.push_back(std::move(section));
        }
    }
    if (m_footerView) {
        CGRect f = m_footerView->frame();
        m_footerView->setFrame(CGRect(0, y, bounds().width(), f.height()));
        // A hidden footer is still placed but adds nothing to the content height.
        if (!m_footerView->isHidden()) y += f.height();
    }
    m_contentHeight = y;
    setContentSize(CGSize(bounds().width(), y));
}

void UITableView::reloadData()
{
    // Set before the work starts, so that a layout during it doesn't begin another load.
    m_loaded = true;
    // tile passes over rows that already have a cell, so the cells must be taken out for the data
    // source to be asked again.
    recycleAll();
    m_deleteConfirmation.reset();
    if (m_selected && (m_selected->section >= numberOfSections())) m_selected.reset();
    computeGeometry();
    // Also catches a section that is gone: it counts 0 rows, and row 0 is not below 0.
    if (m_selected && m_selected->row >= numberOfRowsInSection(m_selected->section)) m_selected.reset();
    // With fewer rows the old offset may lie past the end. It is pulled back before tile picks the
    // rows in view.
    CGPoint clamped = clampOffset(contentOffset());
    if (clamped != contentOffset()) setContentOffset(clamped, false);
    tile();
}

void UITableView::recycle(const NSIndexPath &indexPath)
{
    auto it = m_visible.find(indexPath);
    if (it == m_visible.end()) return;
    // This reference keeps the cell alive once the map has let go of it.
    auto cell = it->second;
    m_visible.erase(it);
    cell->removeFromSuperview();
    // A cell without an identifier could never be asked for again, so it is not pooled.
    if (!cell->reuseIdentifier().isEmpty()) m_reuse[cell->reuseIdentifier()].push_back(cell);
}

void UITableView::recycleAll()
{
    // recycle erases from the map, so the keys are copied first instead of changing the map while
    // walking it.
    std::vector<NSIndexPath> all;
    for (auto &entry : m_visible)
        all.push_back(entry.first);
    for (auto &indexPath : all)
        recycle(indexPath);
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(const QString &identifier)
{
    auto it = m_reuse.find(identifier);
    if (it == m_reuse.end() || it->empty()) return nullptr;
    // The cell pooled last is handed out first and leaves the pool, so it can't serve two rows.
    // With an empty pool the caller gets null and has to make a cell.
    auto cell = it->back();
    it->pop_back();
    cell->prepareForReuse();
    return cell;
}

int UITableView::reusableCellCount(const QString &identifier) const
{
    // value() gives an empty list for an unknown identifier and adds no entry to the hash.
    return int(m_reuse.value(identifier).size());
}

// A reused cell still carries the state of its former row, so its place, editing mode, delete
// button and selection are all set again from what the table holds for this path.
void UITableView::configureCell(UITableViewCell *cell, const NSIndexPath &indexPath)
{
    cell->setFrame(rectForRowAtIndexPath(indexPath));
    cell->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    cell->setEditing(m_editing, false);
    cell->setShowingDeleteConfirmation(m_deleteConfirmation && *m_deleteConfirmation == indexPath);
    cell->setSelected(m_selected && *m_selected == indexPath, false);
    cell->layoutIfNeeded();
}

void UITableView::tile()
{
    auto source = dataSource();
    // The data source and delegate are called in the loops below; if that leads back here, the
    // inner call returns at once.
    if (!source || m_tiling) return;
    m_tiling = true;
    // The origin of the bounds follows the scroll offset, so they can be compared directly with
    // row rectangles.
    CGRect visible = bounds();
    // Cells that left the visible rectangle wait for reuse.
    std::vector<NSIndexPath> gone;
    // A path that is no longer in the geometry has an empty rectangle, which meets nothing, so its
    // cell goes too.
    for (auto &entry : m_visible)
        if (!rectForRowAtIndexPath(entry.first).intersects(visible)) gone.push_back(entry.first);
    for (auto &indexPath : gone)
        recycle(indexPath);
    auto delegate = tableDelegate();
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const Section &section = m_sections[size_t(s)];
        for (int r = 0; r < int(section.rowTops.size()); ++r) {
            NSIndexPath indexPath { s, r };
            CGRect rect = rectForRowAtIndexPath(indexPath);
            // Tops never decrease, so the rest of the section is below the view as well. With an
            // offset of 100 and a height of 460, rows that start at 560 or later are not asked
            // for.
            if (rect.top() >= visible.bottom()) break;
            // Skips rows above the view, rows without height and rows that have their cell; the
            // last test spares the data source a call for them on each scroll step.
            if (rect.bottom() <= visible.top() || rect.height() <= 0 || m_visible.count(indexPath)) continue;
            auto cell = source->tableViewCellForRowAtIndexPath(this, indexPath);
            if (!cell)
                cell = std::make_shared<UITableViewCell>(); // a row without a cell still takes its place
            // The table's own state goes in first, so the delegate has the last word on how the
            // cell looks.
            configureCell(cell.get(), indexPath);
            if (delegate) delegate->tableViewWillDisplayCellForRowAtIndexPath(this, cell.get(), indexPath);
            m_visible[indexPath] = cell;
            // Rows go in below the footer view, so a cell added later by scrolling doesn't cover
            // it.
            if (m_footerView)
                insertSubviewBelowSubview(cell, m_footerView.get());
            else
                UIView::addSubview(cell);
        }
    }
    // Section titles.
    for (auto &label : m_headerLabels)
        label->removeFromSuperview();
    m_headerLabels.clear();
    // The labels are made anew in each pass, so they follow changes in width and position, and
    // being added last they lie in front of the cells.
    for (const Section &section : m_sections) {
        if (section.headerHeight <= 0) continue;
        auto label
            = std::make_shared<UILabel>(CGRect(0, section.headerTop, bounds().width(), section.headerHeight));
        label->setText(QStringLiteral("  ") + section.title);
        label->setFont(UIFont::boldSystemFontOfSize(17));
        label->setTextColor(Qt::white);
        label->setBackgroundColor(QColor(144, 159, 170));
        UIView::addSubview(label);
        m_headerLabels.push_back(label);
    }
    m_tiling = false;
}

void UITableView::layoutSubviews()
{
    if (!m_loaded) {
        reloadData(); // the first layout loads the rows, as the platform does
        return;
    }
    // The content width is the one the geometry was last computed for. A larger difference, such
    // as 320 to 480 after a rotation, asks for the heights again and moves the cells in view.
    if (std::fabs(contentSize().width() - bounds().width()) > 0.5) {
        computeGeometry();
        for (auto &entry : m_visible)
            entry.second->setFrame(rectForRowAtIndexPath(entry.first));
    }
    tile();
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const NSIndexPath &indexPath) const
{
    auto it = m_visible.find(indexPath);
    return it == m_visible.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<UITableViewCell>> UITableView::visibleCells() const
{
    std::vector<std::shared_ptr<UITableViewCell>> cells;
    for (auto &entry : m_visible)
        cells.push_back(entry.second);
    return cells;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const
{
    std::vector<NSIndexPath> paths;
    for (auto &entry : m_visible)
        paths.push_back(entry.first);
    return paths;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell *cell) const
{
    // Compares addresses among the cells in view, so a cell waiting in the pool has no path.
    for (auto &entry : m_visible)
        if (entry.second.get() == cell) return entry.first;
    return std::nullopt;
}

std::optional<NSIndexPath> UITableView::indexPathForRowAtPoint(const CGPoint &point) const
{
    for (int s = 0; s < int(m_sections.size()); ++s) {
        const Section &section = m_sections[size_t(s)];
        // A row owns its top edge but not its bottom edge: with rows of 44 from y 0, y 44 is row
        // 1. x is ignored, and a point on a section title, the header or the footer finds no row.
        for (int r = 0; r < int(section.rowTops.size()); ++r)
            if (point.y() >= section.rowTops[size_t(r)]
                && point.y() < section.rowTops[size_t(r)] + section.rowHeights[size_t(r)])
                return NSIndexPath { s, r };
    }
    return std::nullopt;
}

CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath &indexPath) const
{
    // An unknown path gives a null rectangle, which scrollToRowAtIndexPath tests for and tile
    // treats as out of view.
    if (indexPath.section < 0 || indexPath.section >= int(m_sections.size())) return CGRect();
    const Section &section = m_sections[size_t(indexPath.section)];
    if (indexPath.row < 0 || indexPath.row >= int(section.rowTops.size())) return CGRect();
    return CGRect(0, section.rowTops[size_t(indexPath.row)], bounds().width(),
        section.rowHeights[size_t(indexPath.row)]);
}

void UITableView::scrollToRowAtIndexPath(
    const NSIndexPath &indexPath, UITableViewScrollPosition position, bool animated)
{
    CGRect rect = rectForRowAtIndexPath(indexPath);
    if (rect.isNull()) return;
    double y = contentOffset().y();
    // For a row from 440 to 484 in a view 460 high, Top gives 440, Middle 462 - 230 = 232 and
    // Bottom 24. The result is clamped below, so rows near either end may not reach the wished
    // place.
    switch (position) {
    case UITableViewScrollPositionTop:
        y = rect.top();
        break;
    case UITableViewScrollPositionMiddle:
        y = rect.center().y() - bounds().height() / 2;
        break;
    case UITableViewScrollPositionBottom:
        y = rect.bottom() - bounds().height();
        break;
    case UITableViewScrollPositionNone:
        scrollRectToVisible(rect, animated);
        return;
    }
    setContentOffset(clampOffset(CGPoint(contentOffset().x(), y)), animated);
}

void UITableView::selectRowAtIndexPath(
    const NSIndexPath &indexPath, bool animated, UITableViewScrollPosition position)
{
    // One row at most is selected. The old cell is told only if it is in view; otherwise
    // configureCell sets the right state when the row comes back. The delegate is not called from
    // here, only from tapAtPoint.
    if (m_selected)
        if (auto old = cellForRowAtIndexPath(*m_selected)) old->setSelected(false, animated);
    m_selected = indexPath;
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(true, animated);
    if (position != UITableViewScrollPositionNone) scrollToRowAtIndexPath(indexPath, position, animated);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath &indexPath, bool animated)
{
    // The cell is cleared even when another row is the selected one, and that selection then
    // stays.
    if (m_selected && *m_selected == indexPath) m_selected.reset();
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false, animated);
}

void UITableView::setEditing(bool editing, bool animated)
{
    m_editing = editing;
    // A pending delete doesn't outlast a change of mode, so both the stored path and the buttons
    // on the cells are cleared.
    m_deleteConfirmation.reset();
    for (auto &entry : m_visible) {
        entry.second->setEditing(editing, animated);
        entry.second->setShowingDeleteConfirmation(false);
    }
}

// The data source must have dropped the rows before this call, because the reload asks it for the
// counts again.
void UITableView::deleteRowsAtIndexPaths(const std::vector<NSIndexPath> &indexPaths, UITableViewRowAnimation)
{
    for (const auto &indexPath : indexPaths)
        recycle(indexPath);
    // Paths after a removed row now stand for other rows, so the selection is dropped rather than
    // carried over.
    m_selected.reset();
    reloadData();
}

void UITableView::insertRowsAtIndexPaths(const std::vector<NSIndexPath> &, UITableViewRowAnimation)
{
    // The new rows come from the data source, which must already have them; neither the paths nor
    // the animation is used.
    reloadData();
}

void UITableView::didTap(const UITouch &touch, const UIEvent &)
{
    tapAtPoint(touch.locationInView(this), touch.view());
}

void UITableView::tapAtPoint(const CGPoint &point, const UIView *touchedView)
{
    // A tap on a control inside a row belongs to the control.
    for (const UIView *v = touchedView; v && v != this; v = v->superview())
        if (dynamic_cast<const UIControl *>(v)) return;
    auto indexPath = indexPathForRowAtPoint(point);
    auto source = dataSource();
    if (m_editing) {
        // While a delete button is showing, the next tap only settles that question: on the button
        // it commits, anywhere else it cancels, and it never selects or opens another row.
        if (m_deleteConfirmation) {
            // Copied, because the stored path is reset before the data source is called with it.
            NSIndexPath confirmed = *m_deleteConfirmation;
            auto cell = cellForRowAtIndexPath(confirmed);
            // The button's rectangle is in the cell's coordinates, so the point is converted
            // first. If the row has scrolled out of view there is no cell, and the tap cancels.
            bool onButton
                = cell && cell->deleteConfirmationRect().contains(cell->convertPointFromView(point, this));
            m_deleteConfirmation.reset();
            if (cell) cell->setShowingDeleteConfirmation(false);
            if (onButton && source)
                source->tableViewCommitEditingStyleForRowAtIndexPath(
                    this, UITableViewCellEditingStyleDelete, confirmed);
            return;
        }
        if (!indexPath || !source || !source->tableViewCanEditRowAtIndexPath(this, *indexPath)) return;
        auto cell = cellForRowAtIndexPath(*indexPath);
        auto delegate = tableDelegate();
        // Without a delegate, a row that may be edited offers deletion. For another style the tap
        // does nothing.
        auto style = delegate ? delegate->tableViewEditingStyleForRowAtIndexPath(this, *indexPath)
                              : UITableViewCellEditingStyleDelete;
        if (cell && style == UITableViewCellEditingStyleDelete
            && cell->deleteControlRect().contains(cell->convertPointFromView(point, this))) {
            // First step of the delete: the tap on the control only shows the button, and nothing
            // is removed until that is tapped too.
            m_deleteConfirmation = *indexPath;
            cell->setShowingDeleteConfirmation(true);
        }
        return;
    }
    if (!indexPath || !m_allowsSelection) return;
    auto delegate = tableDelegate();
    // The delegate may send the selection to a different row or return nothing to prevent it.
    std::optional<NSIndexPath> target = *indexPath;
    if (delegate) target = delegate->tableViewWillSelectRowAtIndexPath(this, *indexPath);
    if (!target) return;
    // Holds a reference until the method ends, as the delegate may take the table off the screen
    // in its answer to the tap.
    std::shared_ptr<UIView> keep = sharedView();
    // Selected before the delegate hears of it, so that it can deselect the row from within its
    // call.
    selectRowAtIndexPath(*target, false, UITableViewScrollPositionNone);
    if (delegate) delegate->tableViewDidSelectRowAtIndexPath(this, *target);
}

void UITableView::drawContent(QPainter &painter, const CGRect &)
{
    if (m_separatorStyle == UITableViewCellSeparatorStyleNone || m_separatorColor.alpha() == 0) return;
    // Separators are drawn over by the cells' backgrounds; draw them after in render order
    // by giving each visible row a hairline at its bottom edge.
    Q_UNUSED(painter);
}

bool UITableView::setValueForKey(const QString &key, const QVariant &value)
{
    using namespace InterfaceValue;
    // Only stored here; rows take the new height when the geometry is next computed.
    if (key == QLatin1String("rowHeight"))
        m_rowHeight = toDouble(value).value_or(44);
    else if (key == QLatin1String("separatorColor")) {
        // An unreadable colour leaves the current one, whereas the other keys here fall back to
        // their defaults.
        if (auto c = toColor(value)) setSeparatorColor(*c);
    } else if (key == QLatin1String("separatorStyle"))
        setSeparatorStyle(toInt(value).value_or(1) == 0 ? UITableViewCellSeparatorStyleNone
                                                        : UITableViewCellSeparatorStyleSingleLine);
    else if (key == QLatin1String("style")) {
        m_style = toInt(value).value_or(0) == 1 ? UITableViewStyleGrouped : UITableViewStylePlain;
    } else if (key == QLatin1String("allowsSelection"))
        m_allowsSelection = toBool(value).value_or(true);
    else
        return UIScrollView::setValueForKey(key, value);
    return true;
}
