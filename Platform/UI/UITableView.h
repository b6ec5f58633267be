// A scrolling list of rows in sections, filled by a data source: row heights
// from the delegate, cells reused by identifier, selection, editing with
// deletion, section titles and a footer view.
#pragma once

#include "UIScrollView.h"
#include "UITableViewDataSource.h"
#include "UITableViewDelegate.h"

#include <QHash>
#include <map>

class UILabel;

enum UITableViewStyle { UITableViewStylePlain, UITableViewStyleGrouped };
// Taken by the insert and delete calls, which reload the table without animating.
enum UITableViewRowAnimation {
    UITableViewRowAnimationFade,
    UITableViewRowAnimationRight,
    UITableViewRowAnimationLeft,
    UITableViewRowAnimationTop,
    UITableViewRowAnimationBottom,
    UITableViewRowAnimationNone,
    UITableViewRowAnimationMiddle
};
// None means "don't scroll" to selectRowAtIndexPath, but to scrollToRowAtIndexPath it means using
// scrollRectToVisible.
enum UITableViewScrollPosition {
    UITableViewScrollPositionNone,
    UITableViewScrollPositionTop,
    UITableViewScrollPositionMiddle,
    UITableViewScrollPositionBottom
};
enum UITableViewCellSeparatorStyle {
    UITableViewCellSeparatorStyleNone,
    UITableViewCellSeparatorStyleSingleLine
};

// The table owns its cells, both in view and pooled, but not its data source or delegate.
// Questions about rows are answered from the geometry stored last, so a change in the data shows
// only after reloadData or a call that leads to it.
class UITableView : public UIScrollView
{
public:
    UITableView();
    UITableView(const CGRect &frame, UITableViewStyle style);

    // Null once the object is gone, so take the pointer once, test it and hold it while calling.
    std::shared_ptr<UITableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const std::shared_ptr<UITableViewDataSource> &dataSource);
    std::shared_ptr<UITableViewDelegate> tableDelegate() const { return m_tableDelegate.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(const std::shared_ptr<UITableViewDelegate> &delegate);
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

    double rowHeight() const { return m_rowHeight; }
    // Doesn't lay the rows out again; call reloadData for the height to show.
    void setRowHeight(double height) { m_rowHeight = height; }
    QColor separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(const QColor &color);
    UITableViewCellSeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(UITableViewCellSeparatorStyle style);
    std::shared_ptr<UIView> tableHeaderView() const { return m_headerView; }
    void setTableHeaderView(const std::shared_ptr<UIView> &view);
    std::shared_ptr<UIView> tableFooterView() const { return m_footerView; }
    void setTableFooterView(const std::shared_ptr<UIView> &view);
    bool allowsSelection() const { return m_allowsSelection; }
    // Governs taps only; selectRowAtIndexPath works regardless.
    void setAllowsSelection(bool on) { m_allowsSelection = on; }

    void reloadData();
    // The count from the last geometry pass, not a fresh question to the data source.
    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfRowsInSection(int section) const;
    std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const QString &identifier);
    // Cells waiting for reuse under that identifier (tests).
    int reusableCellCount(const QString &identifier) const;
    // Null for a row that exists but is out of view.
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const NSIndexPath &indexPath) const;
    std::vector<std::shared_ptr<UITableViewCell>> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell *cell) const;
    std::optional<NSIndexPath> indexPathForRowAtPoint(const CGPoint &point) const;
    CGRect rectForRowAtIndexPath(const NSIndexPath &indexPath) const;
    void scrollToRowAtIndexPath(
        const NSIndexPath &indexPath, UITableViewScrollPosition position, bool animated);

    std::optional<NSIndexPath> indexPathForSelectedRow() const { return m_selected; }
    void selectRowAtIndexPath(
        const NSIndexPath &indexPath, bool animated, UITableViewScrollPosition position);
    void deselectRowAtIndexPath(const NSIndexPath &indexPath, bool animated);

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing, bool animated);
    // Changes are not gathered between the two calls. An insert or delete in between reloads at
    // once, so the data source must agree with the rows at each step.
    void beginUpdates() { }
    void endUpdates() { reloadData(); }
    void deleteRowsAtIndexPaths(
        const std::vector<NSIndexPath> &indexPaths, UITableViewRowAnimation animation);
    void insertRowsAtIndexPaths(
        const std::vector<NSIndexPath> &indexPaths, UITableViewRowAnimation animation);

    // A tap on a row as the user makes it: selection, or in editing mode the delete controls.
    void tapAtPoint(const CGPoint &point, const UIView *touchedView);

    void layoutSubviews() override;
    void drawContent(QPainter &painter, const CGRect &bounds) override;
    bool setValueForKey(const QString &key, const QVariant &value) override;

protected:
    void didTap(const UITouch &touch, const UIEvent &event) override;

private:
    // One section as laid out, in content coordinates. rowTops and rowHeights run in parallel, one
    // entry per row, and a headerHeight of 0 means that the section has no title.
    struct Section {
        double headerTop = 0;
        double headerHeight = 0;
        QString title;
        std::vector<double> rowTops;
        std::vector<double> rowHeights;
    };
    // Must run before tile, which reads the rectangles stored by it.
    void computeGeometry();
    void tile();
    void recycle(const NSIndexPath &indexPath);
    void recycleAll();
    void configureCell(UITableViewCell *cell, const NSIndexPath &indexPath);

    // Weak, so that a controller which owns the table and also feeds it doesn't form a cycle.
    std::weak_ptr<UITableViewDataSource> m_dataSource;
    std::weak_ptr<UITableViewDelegate> m_tableDelegate;
    UITableViewStyle m_style = UITableViewStylePlain;
    // Used for rows to which the delegate gives no finite height.
    double m_rowHeight = 44;
    QColor m_separatorColor = QColor(224, 224, 224);
    UITableViewCellSeparatorStyle m_separatorStyle = UITableViewCellSeparatorStyleSingleLine;
    std::shared_ptr<UIView> m_headerView;
    std::shared_ptr<UIView> m_footerView;
    bool m_allowsSelection = true;
    bool m_editing = false;
    // False until the first reloadData, which the first layout makes if nobody has called it
    // before.
    bool m_loaded = false;
    // True while tile runs, to stop it from being entered again.
    bool m_tiling = false;
    std::vector<Section> m_sections;
    double m_contentHeight = 0;
    // Cells in view by path. A cell is here or in m_reuse, not in both; one just dequeued is in
    // neither until tile has placed it.
    std::map<NSIndexPath, std::shared_ptr<UITableViewCell>> m_visible;
    // Spare cells by reuse identifier, filled by recycle and emptied by
    // dequeueReusableCellWithIdentifier.
    QHash<QString, std::vector<std::shared_ptr<UITableViewCell>>> m_reuse;
    std::vector<std::shared_ptr<UILabel>> m_headerLabels;
    // May name a row out of view; its cell is marked when the row scrolls in again.
    std::optional<NSIndexPath> m_selected;
    // The one row whose delete button is showing. Set only in editing mode, and cleared by the
    // next tap, a reload or a change of mode.
    std::optional<NSIndexPath> m_deleteConfirmation;
};
