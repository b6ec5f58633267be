// Table views as the list screens use them: deletion through the delete
// control and its confirmation button, sections with titles, row heights from
// the delegate, a footer under the last row and the cells on screen.
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "Platform/UI/UIWindow.h"

#include <gtest/gtest.h>

namespace
{

// The cells are made, dequeued and counted under this one identifier; with differing ones no cell
// would be found for reuse.
const QString kRow = QStringLiteral("Row");

// A data source over a list of sections of row names, that deletes the way
// the workstation list does: the model first, then the row from the table.
class Rows : public UITableViewDataSource, public UITableViewDelegate
{
public:
    // The model behind the table: the row and section counts are read from it on every call, and a
    // committed deletion changes it.
    std::vector<QStringList> sections;
    QStringList titles;
    std::vector<std::pair<UITableViewCellEditingStyle, NSIndexPath>> commits;
    UITableViewCellEditingStyle style = UITableViewCellEditingStyleDelete;
    // Compared with the row number alone, so in a table with several sections it refuses that row
    // in each of them. -1 matches no row.
    int notEditableRow = -1;
    // May be left unset; an unset function and an empty result both leave the height to the table.
    std::function<std::optional<double>(const NSIndexPath &)> height;

    int numberOfSectionsInTableView(UITableView *) override { return int(sections.size()); }
    int tableViewNumberOfRowsInSection(UITableView *, int section) override
    {
        return sections[size_t(section)].size();
    }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *table, const NSIndexPath &indexPath) override
    {
        auto cell = table->dequeueReusableCellWithIdentifier(kRow);
        if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kRow);
        // Set on every call and not just for new cells, because a dequeued cell still carries the
        // text of the row it showed before.
        cell->textLabel()->setText(sections[size_t(indexPath.section)][indexPath.row]);
        return cell;
    }
    QString tableViewTitleForHeaderInSection(UITableView *, int section) override
    {
        // Sections beyond the end of the titles get an empty title, which means no header. With no
        // titles set, section 0 fails 0 < 0 and has none.
        return section < titles.size() ? titles[section] : QString();
    }
    bool tableViewCanEditRowAtIndexPath(UITableView *, const NSIndexPath &indexPath) override
    {
        return indexPath.row != notEditableRow;
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(
        UITableView *table, UITableViewCellEditingStyle editingStyle, const NSIndexPath &indexPath) override
    {
        // Logged before the style is checked, so a commit with another style would show up in the
        // tests as well.
        commits.emplace_back(editingStyle, indexPath);
        if (editingStyle != UITableViewCellEditingStyleDelete) return;
        // By the time the table is told, the row count it can ask for is already the smaller one,
        // 2 instead of 3 for instance. The other order would let the table see a deleted row that
        // the model still has.
        sections[size_t(indexPath.section)].removeAt(indexPath.row);
        table->deleteRowsAtIndexPaths({ indexPath }, UITableViewRowAnimationBottom);
    }
    UITableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(
        UITableView *, const NSIndexPath &) override
    {
        return style;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(
        UITableView *, const NSIndexPath &indexPath) override
    {
        // Calling an unset std::function throws, hence the check.
        return height ? height(indexPath) : std::nullopt;
    }
};

// Reads the labels of the cells on screen in the order the table gives them; the tests compare
// this with the rows from top to bottom.
QStringList texts(UITableView *table)
{
    QStringList shown;
    for (auto &cell : table->visibleCells())
        shown << cell->textLabel()->text();
    return shown;
}

struct TableView : ::testing::Test {
    TestDriver driver;
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 480));
    std::shared_ptr<UITableView> table
        = std::make_shared<UITableView>(CGRect(0, 0, 320, 460), UITableViewStylePlain);
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();

    // The data source and delegate are set before the reload, which asks them for the rows, and
    // settling lets the cells be laid out before a test looks one up. It can be called again with
    // other sections to stand for a reload with new data.
    void show(std::vector<QStringList> sections)
    {
        rows->sections = std::move(sections);
        table->setDataSource(rows);
        table->setDelegate(rows);
        window->addSubview(table);
        table->reloadData();
        driver.settle();
    }
    // Takes the row first, while NSIndexPath takes the section first. Look the cell up again after
    // a deletion, as the rows below have moved to other indexes.
    UITableViewCell *cell(int row, int section = 0)
    {
        return table->cellForRowAtIndexPath(NSIndexPath { section, row }).get();
    }
    void tapDeleteControl(int row)
    {
        // The rectangle is in the cell's own coordinates, so the cell is the view the tap is
        // relative to. This helper and the next one reach section 0 only.
        driver.tapAtPointInView(cell(row), cell(row)->deleteControlRect().center());
    }
    // Call it after tapDeleteControl on the same row, which is what brings the confirmation up.
    void tapConfirmation(int row)
    {
        driver.tapAtPointInView(cell(row), cell(row)->deleteConfirmationRect().center());
    }
};

TEST_F(TableView, TheDeleteControlAsksForConfirmationAndTheButtonCommitsTheDeletion)
{
    show({ { "a", "b", "c" } });
    table->setEditing(true, true);
    // Editing is switched on with animation, so it has to settle before the cells are checked and
    // tapped.
    driver.settle();
    EXPECT_TRUE(cell(1)->isEditing());

    tapDeleteControl(1);
    EXPECT_TRUE(cell(1)->showingDeleteConfirmation());
    EXPECT_TRUE(rows->commits.empty()) << "nothing is deleted before the confirmation";

    tapConfirmation(1);
    ASSERT_EQ(rows->commits.size(), 1u);
    EXPECT_EQ(rows->commits[0].first, UITableViewCellEditingStyleDelete);
    EXPECT_EQ(rows->commits[0].second, (NSIndexPath { 0, 1 }));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(texts(table.get()), (QStringList { "a", "c" }));
    EXPECT_TRUE(table->isEditing()) << "the table stays in editing mode";
    // "c" has moved to index 1, where the confirmation was showing a moment ago. It must not take
    // that state over from the deleted row.
    for (auto &c : table->visibleCells()) {
        EXPECT_TRUE(c->isEditing());
        EXPECT_FALSE(c->showingDeleteConfirmation()) << c->textLabel()->text().toStdString();
    }

    // The last row too; the table then has no rows and no cells.
    tapDeleteControl(1);
    tapConfirmation(1);
    // "c" was at 1 and is gone, which leaves "a" at 0. Working upwards from the bottom keeps the
    // remaining index valid.
    tapDeleteControl(0);
    tapConfirmation(0);
    EXPECT_EQ(rows->commits.size(), 3u);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(table->visibleCells().empty());
    EXPECT_EQ(table->contentSize().height(), 0);
}

TEST_F(TableView, ATapAwayFromTheConfirmationButtonOnlyDismissesIt)
{
    show({ { "a", "b", "c" } });
    table->setEditing(true, false);
    // Each lambda looks its cell up when it is called, so it works on the cells as they are in
    // that pass of the loop.
    const struct {
        const char *what;
        std::function<void()> tap;
    } aways[] = {
        { "the row's label", [&] { driver.tapAtPointInView(cell(1), cell(1)->bounds().center()); } },
        { "another row", [&] { driver.tap(cell(2)); } },
        { "another row's delete control", [&] { tapDeleteControl(0); } },
    };
    for (const auto &away : aways) {
        tapDeleteControl(1);
        ASSERT_TRUE(cell(1)->showingDeleteConfirmation()) << away.what;
        away.tap();
        EXPECT_FALSE(cell(1)->showingDeleteConfirmation()) << away.what;
        // This matters for the last case: the tap on row 0's delete control is used up by
        // dismissing row 1's confirmation and must not open one for row 0.
        EXPECT_FALSE(cell(0)->showingDeleteConfirmation()) << away.what << ": one tap, one effect";
    }
    EXPECT_TRUE(rows->commits.empty());
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);

    // Leaving editing mode takes the confirmation away as well.
    tapDeleteControl(1);
    table->setEditing(false, true);
    driver.settle();
    EXPECT_FALSE(cell(1)->showingDeleteConfirmation());
    EXPECT_FALSE(cell(1)->isEditing());
}

TEST_F(TableView, RowsThatCannotBeDeletedShowNoConfirmation)
{
    show({ { "a", "b" } });
    rows->notEditableRow = 0;
    table->setEditing(true, false);
    tapDeleteControl(0);
    EXPECT_FALSE(cell(0)->showingDeleteConfirmation()) << "the data source refuses the row";

    // Changed while the table is already editing and without a reload, so the table has to ask for
    // the style at the tap instead of keeping an earlier answer.
    rows->style = UITableViewCellEditingStyleNone;
    tapDeleteControl(1);
    EXPECT_FALSE(cell(1)->showingDeleteConfirmation()) << "the delegate gives the row no delete style";

    // Outside editing mode the same place selects the row and deletes nothing.
    rows->style = UITableViewCellEditingStyleDelete;
    // Row 1 is editable and has the delete style again, so the lack of editing mode is all that
    // keeps the confirmation away here.
    table->setEditing(false, false);
    tapDeleteControl(1);
    EXPECT_FALSE(cell(1)->showingDeleteConfirmation());
    EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath { 0, 1 }));
    EXPECT_TRUE(rows->commits.empty());
}

TEST_F(TableView, DeletingInEitherSectionCommitsThatRowAndMovesTheRowsBelowUp)
{
    rows->titles = QStringList { "First", "Second" };
    show({ { "a", "b" }, { "c", "d", "e" } });
    table->setEditing(true, false);
    // The place of "b" before the deletion: a header of 22 and one row of 44 put it at 66. Once
    // "a" is gone "b" is row 0 and starts at 22, which is 66 - 44.
    CGRect above = table->rectForRowAtIndexPath(NSIndexPath { 0, 1 });
    tapDeleteControl(0);
    tapConfirmation(0);
    ASSERT_EQ(rows->commits.size(), 1u);
    EXPECT_EQ(rows->commits[0].second, (NSIndexPath { 0, 0 }));

    // Written out because the tap helpers know section 0 only. Row 1 of section 1 is "d"; the
    // deletion in section 0 has not changed the indexes here.
    driver.tapAtPointInView(cell(1, 1), cell(1, 1)->deleteControlRect().center());
    driver.tapAtPointInView(cell(1, 1), cell(1, 1)->deleteConfirmationRect().center());
    ASSERT_EQ(rows->commits.size(), 2u);
    EXPECT_EQ(rows->commits[1].second, (NSIndexPath { 1, 1 }));
    EXPECT_EQ(rows->sections[1], (QStringList { "c", "e" }));
    EXPECT_EQ(table->numberOfRowsInSection(1), 2);
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }).top(), above.top() - 44)
        << "the row below the deleted one moved up";
}

TEST_F(TableView, SectionsRowHeightsAndTheFooterMakeTheContentHeight)
{
    rows->titles = QStringList { "Untitled is empty", "" };
    // One case for each kind of answer: a height that is used as given, a negative one that counts
    // as 0, and none at all, which gives the default of 44.
    rows->height = [](const NSIndexPath &p) -> std::optional<double> {
        if (p.section == 0) return 89.0;
        if (p.row == 0) return -5.0; // bounded to nothing
        return std::nullopt; // the table's row height
    };
    // The width of 100 is replaced by the table's 320, while the height of 50 is kept.
    auto footer = std::make_shared<UIView>(CGRect(0, 0, 100, 50));
    table->setTableFooterView(footer);
    show({ { "a", "b" }, { "c", "d" } });

    EXPECT_EQ(table->numberOfSections(), 2);
    // From the top: header 0 to 22, two rows of 89 up to 111 and 200, a row of height 0, a row of
    // 44 up to 244, and the footer of 50 up to 294.
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, 0 }), CGRect(0, 22, 320, 89))
        << "a titled section starts with its header";
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 0, 1 }), CGRect(0, 111, 320, 89));
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 1, 0 }).height(), 0);
    EXPECT_EQ(table->rectForRowAtIndexPath(NSIndexPath { 1, 1 }), CGRect(0, 200, 320, 44))
        << "an untitled section has no header";
    EXPECT_EQ(footer->frame(), CGRect(0, 244, 320, 50)) << "under the last row, as wide as the table";
    EXPECT_EQ(table->contentSize().height(), 294);
    // The header's text is the title with two spaces in front, so the search has to include them.
    EXPECT_TRUE(TestDriver::findViewWithText(table.get(), QStringLiteral("  Untitled is empty")));

    // The three points lie in the header (0 to 22), in the second row (111 to 200) and in the
    // footer (244 to 294). A header or footer belongs to no row, so the result is empty.
    EXPECT_EQ(table->indexPathForRowAtPoint(CGPoint(10, 10)), std::nullopt) << "on the header";
    EXPECT_EQ(table->indexPathForRowAtPoint(CGPoint(10, 150)), (NSIndexPath { 0, 1 }));
    EXPECT_EQ(table->indexPathForRowAtPoint(CGPoint(10, 260)), std::nullopt) << "on the footer";
    // There is no section 2; asking for it gives a null rectangle.
    EXPECT_TRUE(table->rectForRowAtIndexPath(NSIndexPath { 2, 0 }).isNull());
}

TEST_F(TableView, OnlyTheRowsOnScreenHaveCellsAndScrolledOutCellsAreReused)
{
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QString::number(i);
    show({ many });
    // 460 points show rows 0 to 10 (the last one in part).
    std::vector<NSIndexPath> expected;
    // 460 / 44 is about 10.45, so ten rows fit whole and row 10 is cut off: 11 cells in all.
    for (int r = 0; r <= 10; ++r)
        expected.push_back(NSIndexPath { 0, r });
    EXPECT_EQ(table->indexPathsForVisibleRows(), expected);
    EXPECT_EQ(texts(table.get()).first(), QStringLiteral("0"));
    EXPECT_EQ(table->contentSize(), CGSize(320, 40 * 44));

    table->scrollToRowAtIndexPath(NSIndexPath { 0, 39 }, UITableViewScrollPositionBottom, false);
    driver.settle();
    // The content is 40 x 44 = 1760 high, so the offset is 1300. Row 29 (1276 to 1320) is then cut
    // off at the top and rows 29 to 39 are on screen, 11 again.
    EXPECT_EQ(table->contentOffset().y(), 40 * 44 - 460);
    EXPECT_EQ(texts(table.get()).last(), QStringLiteral("39"));
    // Cells on screen and cells waiting for reuse together are those the table still holds. The
    // sum stays at the 11 of the first screen only if cells that scroll out are handed back before
    // new ones are made.
    EXPECT_EQ(int(table->visibleCells().size()) + table->reusableCellCount(kRow), 11)
        << "no more cells made than fit on screen";
    for (auto &c : table->visibleCells()) {
        // Goes from the cell back to its row, so the text and frame are checked against the row
        // the table now gives the cell, not the one it was made for.
        auto indexPath = table->indexPathForCell(c.get());
        ASSERT_TRUE(indexPath);
        EXPECT_EQ(c->textLabel()->text(), QString::number(indexPath->row)) << "a reused cell shows its row";
        EXPECT_EQ(c->frame(), table->rectForRowAtIndexPath(*indexPath));
    }

    // Fewer rows after a reload: the offset comes back inside the content.
    show({ { "x", "y" } });
    // Two rows are 88 high, less than the table's 460, so the old offset of 1300 has to drop to 0.
    EXPECT_EQ(table->contentOffset().y(), 0);
    EXPECT_EQ(texts(table.get()), (QStringList { "x", "y" }));
}

} // namespace
