// The priors list without a server: rows and their heights in tree order,
// the filled rows (texts, counts, thumbnails from the cache), taps and their
// delayed choices, replies taken only for the last query, the saved tree
// while offline, and the viewer's downloads resumed once thumbnails are in.
#include "Classes/screens/PriorsTable.h"

#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/Patient.h"
#include "Classes/screens/ApplicationClasses.h"
#include "Classes/screens/PriorBottom.h"
#include "Classes/screens/PriorTop.h"
#include "Classes/screens/PriorsCell.h"
#include "Classes/screens/PriorsTableDelegate.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/TestDriver.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "Platform/UI/UIWindow.h"
#include "ui/PriorsFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// GoogleTest builds a new fixture object for each test, so the table, the host and the window
// declared here start without rows or recorded choices from another test.
class PriorsTableTest : public PriorsTestBase
{
protected:
    void SetUp() override
    {
        // GoogleTest calls only this override, so the base set-up runs only through this call. It
        // comes first, before anything of this fixture is put together.
        PriorsTestBase::SetUp();
        window->addSubview(tableView);
    }

    // Binds the table and shows the tree's rows.
    void show(const std::shared_ptr<Patient> &tree)
    {
        // The table view, host and connection are bound before there is a tree. Setting the tree
        // does not refresh the row count by itself, so rebuildList must follow it, and settle then
        // lets pending work finish before a test looks at the rows.
        table->setTable(tableView, parent, connection);
        table->setSeriesTree(tree);
        table->rebuildList();
        driver.settle();
    }

    UITableViewCell *row(int index)
    {
        // The pointer is borrowed: the smart pointer returned by the table view ends with this
        // statement. Use the result only while something else, such as the table view, still holds
        // the cell.
        return tableView->cellForRowAtIndexPath(NSIndexPath { 0, index }).get();
    }
    // The cast gives null for a study's header row, and the tests use the result unchecked, so the
    // index must name a series row. A study's last series is a PriorBottom, which has to derive
    // from PriorsCell for this cast to work.
    PriorsCell *seriesRow(int index) { return dynamic_cast<PriorsCell *>(row(index)); }

    std::shared_ptr<FakePriorsHost> parent = std::make_shared<FakePriorsHost>();
    std::shared_ptr<PriorsTable> table = std::make_shared<PriorsTable>();
    // The tallest list in these tests is 482 high (44 + 85 + 85 + 90 + 44 + 90 + 44), so 1400
    // shows all rows without scrolling.
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRect(0, 0, 576, 1400));
    std::shared_ptr<UITableView> tableView
        = std::make_shared<UITableView>(CGRect(0, 0, 576, 1400), UITableViewStylePlain);
};

// A study gives one PriorTop, then a row for each series, the last of them as PriorBottom. Three
// series make 4 rows, one series makes 2 and an empty study only its header, 7 in all.
TEST_F(PriorsTableTest, RowsFollowTheTreeWithTheirClassesAndHeights)
{
    show(priorsTree({ { "CT Chest", 3 }, { "MR Brain", 1 }, { "No series", 0 } }));
    struct Expected {
        const char *cls;
        double height;
    };
    const std::vector<Expected> expected = { { "PriorTop", 44 }, { "PriorsCell", 85 }, { "PriorsCell", 85 },
        { "PriorBottom", 90 }, { "PriorTop", 44 }, { "PriorBottom", 90 }, { "PriorTop", 44 } };
    // A wrong count has to end the test here, because the loop below dereferences the cell of each
    // expected row.
    ASSERT_EQ(tableView->numberOfRowsInSection(0), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(row(int(i))->className(), QString(expected[i].cls));
        EXPECT_EQ(tableView->rectForRowAtIndexPath(NSIndexPath { 0, int(i) }).height(), expected[i].height);
    }
    // The first study takes rows 0 to 3, so row 4 is the header of the second.
    EXPECT_EQ(TestDriver::textOf(dynamic_cast<PriorTop *>(row(4))->studyDesc()), QString("MR Brain"));
    // Row 0 is the header, so row 2 stands for series index 1. The comparison is by pointer: the
    // cell refers to the tree's own object.
    EXPECT_EQ(seriesRow(2)->series(), table->seriesTree()->studies()[0]->series()[1]);

    // The tree stays set; only the host's visibility changes, and rebuildList has to ask for it
    // again.
    parent->visible = false;
    table->rebuildList();
    EXPECT_EQ(tableView->numberOfRowsInSection(0), 0) << "no rows while the list is hidden";
}

TEST_F(PriorsTableTest, ARowTheNewTreeNoLongerReachesIsAnEmptyPlaceholderAndATapOnItDoesNothing)
{
    show(priorsTree({ { "CT Chest", 3 } }));
    ASSERT_EQ(tableView->numberOfRowsInSection(0), 4);
    // A new tree replaces the old one while the table view still counts four rows.
    table->setSeriesTree(priorsTree({ { "Small", 0 } }));
    // The new tree has a single row, index 0, so row 3 now lies beyond its end. The delegate
    // methods are called directly, as a table view with an outdated count would call them.
    EXPECT_EQ(table->tableViewHeightForRowAtIndexPath(tableView.get(), NSIndexPath { 0, 3 }), 0.0);
    auto placeholder = table->tableViewCellForRowAtIndexPath(tableView.get(), NSIndexPath { 0, 3 });
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->reuseIdentifier(), PriorsTable::kPlaceholderIdentifier);
    table->tableViewDidSelectRowAtIndexPath(tableView.get(), NSIndexPath { 0, 3 });
    // Half a second is well past the 0.1 s after which a choice reaches the host, so empty lists
    // mean that none was scheduled.
    driver.advance(0.5);
    EXPECT_TRUE(parent->studies.empty());
    EXPECT_TRUE(parent->series.empty());
}

TEST_F(PriorsTableTest, ASeriesRowShowsItsTextsAndTheCachedCount)
{
    auto tree = priorsTree({ { "CT Chest", 2 } });
    auto first = tree->studies()[0]->series()[0];
    first->setImageCount(120);
    first->setDescription(QStringLiteral("<b>Chest</b> 1.0mm"));
    first->setModality(QStringLiteral("CT"));
    first->setDate(QDateTime(QDate(2024, 3, 14), QTime(10, 31)));
    auto last = tree->studies()[0]->series()[1];
    last->setImageCount(1);
    last->setDescription(std::nullopt);
    last->setModality(std::nullopt);
    last->setDate(std::nullopt);
    // The gap between 1 and 7 shows that files are counted: three files give 3, while going by the
    // highest index would give 8.
    for (int i : { 0, 1, 7 })
        writeCacheFile(*first->uid(), QStringLiteral("%1-f.cache").arg(i));
    writeCacheFile(*first->uid(), QStringLiteral("0-t.cache")); // thumbnails are not counted
    // The cache files have to be there before this call, since the rows get their counts while
    // they are filled.
    show(tree);

    EXPECT_EQ(seriesRow(1)->seriesDesc()->text(), QString("<b>Chest</b> 1.0mm"))
        << "peer text stays plain text";
    EXPECT_EQ(seriesRow(1)->modality()->text(), QString("CT"));
    EXPECT_EQ(seriesRow(1)->date()->text(), QString("10:31 AM 3/14/24"));
    EXPECT_EQ(seriesRow(1)->numberOfImages()->text(), QString("3 of 120 images cached"));
    EXPECT_EQ(seriesRow(1)->seriesDesc()->textColor(), PriorsTable::kTextGrey);
    // The total decides between singular and plural, not the cached count: 0 of 1 takes "image".
    EXPECT_EQ(seriesRow(2)->numberOfImages()->text(), QString("0 of 1 image cached"));
    for (UILabel *label : { seriesRow(2)->seriesDesc(), seriesRow(2)->modality(), seriesRow(2)->date() })
        EXPECT_EQ(label->text(), QString()) << "missing values show as empty text";
}

TEST_F(PriorsTableTest, AThumbnailInTheCacheIsShownAndAMissingOneHidesTheView)
{
    auto tree = priorsTree({ { "CT Chest", 2 } });
    saveThumbnail(*tree->studies()[0]->series()[0]->uid(), connection);
    show(tree);
    StyledImageView *shown = seriesRow(1)->thumbnailImage();
    EXPECT_FALSE(shown->isHidden());
    ASSERT_TRUE(shown->image());
    EXPECT_EQ(shown->cornerRadius(), 5.0);
    EXPECT_TRUE(shown->clipsToBounds());
    EXPECT_FALSE(shown->sizesToImage());
    EXPECT_TRUE(seriesRow(2)->thumbnailImage()->isHidden());
    EXPECT_FALSE(seriesRow(2)->thumbnailImage()->image());
    // The second series still has no thumbnail, and one missing is enough.
    EXPECT_TRUE(table->hasThumbnailsToDownload());
}

TEST_F(PriorsTableTest, TappingASeriesTurnsItWhiteAndHandsTheSeriesWithItsStudyOnAfterAPause)
{
    show(priorsTree({ { "CT Chest", 2 }, { "MR Brain", 1 } }));
    auto study = table->seriesTree()->studies()[1];
    // Rows 0 to 2 belong to the first study and row 3 is the second header, so row 4 is the second
    // study's only series. Picking it shows that the study is looked up by row and not simply
    // taken as the first.
    table->tableViewDidSelectRowAtIndexPath(tableView.get(), NSIndexPath { 0, 4 });
    EXPECT_EQ(seriesRow(4)->seriesDesc()->textColor(), QColor(Qt::white));
    EXPECT_EQ(table->lastSelectedCell().get(), row(4));
    driver.advance(0.09);
    EXPECT_TRUE(parent->series.empty()) << "the choice waits 0.1 s";
    // Now 0.11 s have passed: the choice has been handed on, but the text stays white until 0.2 s.
    // The next step of 0.1 s brings the clock to 0.21 s.
    driver.advance(0.02);
    ASSERT_EQ(parent->series.size(), 1u);
    EXPECT_EQ(parent->series[0].first, study->series()[0]);
    EXPECT_EQ(parent->series[0].second, study) << "the study of the chosen row travels with it";
    EXPECT_EQ(seriesRow(4)->seriesDesc()->textColor(), QColor(Qt::white));
    driver.advance(0.1);
    EXPECT_EQ(seriesRow(4)->seriesDesc()->textColor(), PriorsTable::kTextGrey) << "grey again after 0.2 s";

    table->tableViewDidSelectRowAtIndexPath(tableView.get(), NSIndexPath { 0, 0 });
    EXPECT_EQ(dynamic_cast<PriorTop *>(row(0))->studyDesc()->textColor(), QColor(Qt::white));
    driver.advance(0.2);
    ASSERT_EQ(parent->studies.size(), 1u);
    EXPECT_EQ(parent->studies[0], table->seriesTree()->studies()[0]);
    EXPECT_EQ(dynamic_cast<PriorTop *>(row(0))->studyDesc()->textColor(), PriorsTable::kTextGrey);
}

TEST_F(PriorsTableTest, OnlyAReplyToTheLastQueryIsTaken)
{
    // Without this the table would take the saved tree and send no query, leaving no message id to
    // compare.
    connection->setIsOnline(true);
    table->setTable(tableView, parent, connection);
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1001"));
    table->loadSeriesForPatient(patient, connection);
    const QString first = table->lastSeriesQuery()->messageId();
    table->loadSeriesForPatient(patient, connection);
    const QString second = table->lastSeriesQuery()->messageId();
    ASSERT_NE(first, second);

    // The client argument is null, so the message id is what ties a reply to its query. The first
    // id is outdated once a second query is sent, and its reply must neither set a tree nor notify
    // the host.
    table->xmppClientDidReceiveMessage(nullptr, plainPriorsReply(first, { { "1.1", "1.1.1" } }));
    EXPECT_FALSE(table->seriesTree());
    EXPECT_EQ(parent->completions, 0);

    table->xmppClientDidReceiveMessage(
        nullptr, plainPriorsReply(second, { { "1.1", "1.1.1" }, { "1.2", "1.2.1" } }));
    ASSERT_TRUE(table->seriesTree());
    EXPECT_EQ(table->seriesTree()->studies().size(), 2u);
    EXPECT_EQ(parent->completions, 1);
    EXPECT_EQ(parent->lastTree, table->seriesTree());
}

TEST_F(PriorsTableTest, AReplyThatDoesNotOpenOrDoesNotComeKeepsTheListAndResumesTheViewer)
{
    connection->setIsOnline(true);
    show(priorsTree({ { "CT Chest", 1 } }));
    auto kept = table->seriesTree();
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1001"));
    table->setDownloadsStoppedOnShow(true);

    table->loadSeriesForPatient(patient, connection);
    table->xmppClientDidReceiveMessage(nullptr, sealedGarbageReply(table->lastSeriesQuery()->messageId()));
    EXPECT_EQ(table->seriesTree(), kept);
    EXPECT_EQ(parent->failures, 1);
    driver.advance(0.2);
    EXPECT_EQ(viewer->plans, 1) << "the viewer's downloads go on";

    table->loadSeriesForPatient(patient, connection);
    driver.advance(PriorsTable::kReplyWait - 0.5);
    EXPECT_EQ(parent->failures, 1);
    // This ends 0.5 s after the second query's limit. The first query's limit, 0.2 s earlier, has
    // passed as well, so a count of 2 also shows that an already answered query is not reported as
    // late.
    driver.advance(1);
    EXPECT_EQ(parent->failures, 2) << "the host stops waiting";
    EXPECT_EQ(table->seriesTree(), kept);
    driver.advance(0.2);
    EXPECT_EQ(viewer->plans, 2);

    // A late answer to that same query still fills the list.
    table->xmppClientDidReceiveMessage(
        nullptr, plainPriorsReply(table->lastSeriesQuery()->messageId(), { { "9", "9.1" } }));
    // Running out of time does not forget the query: its id stays the last one and its reply still
    // replaces the kept tree.
    ASSERT_TRUE(table->seriesTree());
    EXPECT_EQ(table->seriesTree()->studies()[0]->uid(), QString("9"));
}

TEST_F(PriorsTableTest, OfflineTheSavedTreeIsShownWithoutAQuery)
{
    auto patient = std::make_shared<Patient>();
    patient->setPatientId(QStringLiteral("PID-1001"));
    patient->setName(QStringLiteral("DOE JOHN"));
    table->setTable(tableView, parent, connection);

    table->loadSeriesForPatient(patient, connection);
    EXPECT_FALSE(table->lastSeriesQuery());
    EXPECT_EQ(parent->completions, 1);
    // Completion is reported even with nothing saved, so a host must be ready for a null tree.
    EXPECT_FALSE(parent->lastTree) << "a patient never saved gives no tree";

    auto tree = priorsTree({ { "CT Chest", 1 } });
    auto study = tree->studies()[0];
    OrbiskDownloadManager::sharedInstance().saveSeriesToDevice(
        study->series()[0], study, patient, connection);
    table->loadSeriesForPatient(patient, connection);
    EXPECT_FALSE(table->lastSeriesQuery());
    ASSERT_TRUE(parent->lastTree);
    EXPECT_EQ(parent->lastTree->studies().size(), 1u);
    // The title is the patient's name and a space, with the suffix added only while offline. That
    // is why the online title below ends in a space.
    EXPECT_EQ(PriorsTable::hostTitle(parent->lastTree, connection), QString("DOE JOHN (Offline)"));
    connection->setIsOnline(true);
    EXPECT_EQ(PriorsTable::hostTitle(parent->lastTree, connection), QString("DOE JOHN "));
}

TEST_F(PriorsTableTest, AnArrivingThumbnailFillsOnlyItsRowsAndTheLastOneResumesTheViewer)
{
    auto tree = priorsTree({ { "CT Chest", 2 } });
    auto first = tree->studies()[0]->series()[0];
    auto second = tree->studies()[0]->series()[1];
    show(tree);
    ASSERT_TRUE(seriesRow(1)->thumbnailImage()->isHidden());

    auto image = saveThumbnail(*first->uid(), connection);
    // The file is saved before the table is told, because the row takes its picture from the
    // cache. The row changes within this call, with no settling needed.
    table->orbiskImageDownloaded(image, 0, 0, 1);
    EXPECT_FALSE(seriesRow(1)->thumbnailImage()->isHidden());
    EXPECT_TRUE(seriesRow(2)->thumbnailImage()->isHidden());
    driver.advance(0.5);
    // Half a second exceeds the 0.1 s delay, so zero means that no resume was scheduled, not that
    // one is still waiting.
    EXPECT_EQ(viewer->plans, 0) << "a thumbnail is still missing";

    image = saveThumbnail(*second->uid(), connection);
    table->orbiskImageDownloaded(image, 0, 0, 1);
    EXPECT_FALSE(seriesRow(2)->thumbnailImage()->isHidden());
    driver.advance(0.09);
    EXPECT_EQ(viewer->plans, 0);
    driver.advance(0.02);
    EXPECT_EQ(viewer->plans, 1) << "the viewer plans its downloads 0.1 s after the last thumbnail";
}

} // namespace
