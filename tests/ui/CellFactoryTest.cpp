// Rows from the interface file "Cells": one per reuse identifier, and reuse
// that keeps the loading of the file to the rows first on screen.
#include "Classes/screens/CellFactory.h"

#include "Classes/screens/ApplicationClasses.h"
#include "Classes/screens/BaseCell.h"
#include "Platform/UI/InterfaceLoader.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UITableView.h"

#include <gtest/gtest.h>

namespace
{

const QString kCells = QStringLiteral("Cells");

// Takes each row from the factory and keeps none itself, so the file's load count shows how well
// the table reuses rows.
class FactoryRows : public UITableViewDataSource, public UITableViewDelegate
{
public:
    explicit FactoryRows(int rows)
        : m_rows(rows)
    {
    }
    int tableViewNumberOfRowsInSection(UITableView *, int) override { return m_rows; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *table, const NSIndexPath &) override
    {
        return CellFactory::createCellFromNIB(kCells, QStringLiteral("ConnectionCell"), table);
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &) override
    {
        // The fixed height that the row counts in the scrolling test are worked out from.
        return 89.0;
    }

private:
    int m_rows;
};

TEST(CellFactory, EveryRowKindHasItsCellInCells)
{
    ApplicationClasses::registerAll();
    auto table = std::make_shared<UITableView>();
    for (const char *identifier :
        { "ConnectionCell", "PatientCell", "SeriesCell", "PriorTop", "PriorsCell", "PriorBottom" }) {
        auto cell = CellFactory::createCellFromNIB(kCells, QLatin1String(identifier), table.get());
        ASSERT_TRUE(cell) << identifier;
        EXPECT_EQ(cell->reuseIdentifier(), QLatin1String(identifier));
    }
    // An unknown identifier or an unknown file gives null and not a blank row, so callers can test
    // the result.
    EXPECT_FALSE(CellFactory::createCellFromNIB(kCells, QStringLiteral("NoSuchCell"), table.get()));
    EXPECT_FALSE(CellFactory::createCellFromNIB(
        QStringLiteral("NoSuchFile"), QStringLiteral("SeriesCell"), table.get()));
}

TEST(CellFactory, SharedRowsTakeTheStretchedBackgrounds)
{
    ApplicationClasses::registerAll();
    // Without a table there are no waiting rows to take from, so the cell is built from the file.
    auto cell = CellFactory::createCellFromNIB(kCells, QStringLiteral("SeriesCell"), nullptr);
    ASSERT_TRUE(std::dynamic_pointer_cast<BaseCell>(cell));
    ASSERT_TRUE(cell->backgroundView());
    ASSERT_TRUE(cell->selectedBackgroundView());
    auto background = std::dynamic_pointer_cast<UIImageView>(cell->backgroundView());
    ASSERT_TRUE(background && background->image());
    EXPECT_EQ(background->image()->leftCapWidth(), 16);
    EXPECT_EQ(background->image()->topCapHeight(), 16);
    // The selected background is there from the start but hidden; selecting the row only reveals
    // it.
    EXPECT_TRUE(cell->selectedBackgroundView()->isHidden());
    cell->setSelected(true, false);
    EXPECT_FALSE(cell->selectedBackgroundView()->isHidden());
}

TEST(CellFactory, AWaitingRowIsReusedWithoutLoadingTheFile)
{
    ApplicationClasses::registerAll();
    TestDriver driver;
    auto rows = std::make_shared<FactoryRows>(40);
    auto table = std::make_shared<UITableView>(CGRect(0, 0, 320, 460), UITableViewStylePlain);
    table->setDataSource(rows);
    table->setDelegate(rows);
    // The load count runs on across tests in the same process, so only the difference from this
    // value means anything.
    int before = InterfaceLoader::loadCount(kCells);
    table->reloadData();
    const int onScreen = int(table->visibleCells().size());
    EXPECT_EQ(onScreen, 6); // 460 / 89, rounded up
    EXPECT_EQ(InterfaceLoader::loadCount(kCells) - before, onScreen)
        << "one loading per row that cannot be reused";

    // Reloading puts every row up for reuse: the same identifiers load nothing.
    table->reloadData();
    EXPECT_EQ(InterfaceLoader::loadCount(kCells) - before, onScreen);
    // Scrolling through all forty rows reuses the rows that leave the screen.
    for (double y = 0; y <= 40 * 89 - 460; y += 30)
        table->setContentOffset(CGPoint(0, y), false), table->layoutIfNeeded();
    // One more loading is allowed because some offsets show seven rows: at y = 1410 the view ends
    // at 1870, one point into row 21, while row 15 is still partly visible.
    EXPECT_LE(InterfaceLoader::loadCount(kCells) - before, onScreen + 1);
    EXPECT_EQ(table->indexPathsForVisibleRows().back().row, 39);
}

} // namespace

namespace
{

// Counts the runs of its own set-up. The base version is called first, as it brings the shared
// backgrounds that the test also checks.
class MarkedCell : public BaseCell
{
public:
    using BaseCell::BaseCell;
    int setUps = 0;

protected:
    void initView() override
    {
        BaseCell::initView();
        ++setUps;
    }
};

// A virtual call made in the base constructor would not reach the subclass's initView. The count
// must be 1: 0 would mean the override was missed, 2 that the set-up ran twice.
TEST(BaseCell, ARowMadeInCodeRunsItsOwnSetUpOnce)
{
    auto cell = BaseCell::makeCell<MarkedCell>(UITableViewCellStyleDefault, QStringLiteral("Marked"));
    EXPECT_EQ(cell->setUps, 1) << "the subclass's set-up must run, once";
    EXPECT_EQ(cell->reuseIdentifier(), QStringLiteral("Marked"));
    auto background = std::dynamic_pointer_cast<UIImageView>(cell->backgroundView());
    ASSERT_TRUE(background && background->image()) << "the shared look comes with it";
    EXPECT_EQ(background->image()->leftCapWidth(), 16);
    EXPECT_TRUE(cell->selectedBackgroundView());
}

} // namespace
