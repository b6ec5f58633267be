// A patient row's study pages: the page a drag ends on (nearest page, one
// further when fast, never past either end), the page kept on the patient
// through row reuse and rotation, selection, the page texts, and that a
// patient with thousands of studies makes only the pages in view.
#include "Classes/core/Patient.h"
#include "Classes/core/Study.h"
#include "Classes/screens/PatientCell.h"
#include "Classes/screens/SeriesListView.h"
#include "Classes/screens/StudiesListView.h"
#include "Classes/screens/StudyThumbnailView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UIScrollView.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "ShellHarness.h"

#include <gtest/gtest.h>

namespace
{

// Each study can be told apart by its index. For id "P1" and index 2 the uid is "1.2.P1.2", the
// description "Study 2" and the series count 3, so a test can read from a page's text which study
// it shows.
std::shared_ptr<Patient> patientWithStudies(const QString &id, int count, const QString &name = "DOE JOHN")
{
    auto p = std::make_shared<Patient>();
    p->setPatientId(id);
    p->setName(name);
    std::vector<std::shared_ptr<Study>> studies;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_shared<Study>();
        s->setUid(QStringLiteral("1.2.%1.%2").arg(id).arg(i));
        s->setType(QStringLiteral("CT"));
        s->setDescription(QStringLiteral("Study %1").arg(i));
        s->setCountOfSeries(i + 1);
        studies.push_back(s);
    }
    p->setStudies(studies);
    return p;
}

// Every case uses a step of 750, so half a page is 375. At 400 the nearest page is 1, and a fast
// drag makes it 2; at 1500 the nearest is 2, and the extra page would be 3, which is held at the
// last index, 2. With no pages the last index would be -1, yet the answer must be 0.
TEST(StudyPages, TheDragEndSelectsTheNearestPageOrOneFurtherWhenFast)
{
    struct Case {
        double x;
        float velocity;
        int count;
        int page;
    } cases[] = {
        { 300, 0, 3, 0 }, // short of half a page
        { 400, 0, 3, 1 }, // past half a page
        { 100, 1200, 3, 1 }, // fast: one page on
        { 400, 1200, 3, 2 }, // nearest plus one
        { 1500, 1200, 3, 2 }, // never past the last page
        { 0, -1200, 3, 0 }, // fast to the left on the first page
        { 800, -999, 3, 1 }, // just below the fast speed
        { 300, 0, 1, 0 }, // one study always snaps back
        { -50, 0, 3, 0 }, // pulled past the start
        { 400, 0, 0, 0 }, // no pages
    };
    // The case at 800 with -999 shows where fast begins: the nearest page, 1, stands. Had that
    // speed counted as fast, the result would be page 0.
    for (const Case &c : cases)
        EXPECT_EQ(PatientCell::pageForDragEnd(c.x, 750, c.velocity, c.count), c.page)
            << "x " << c.x << " v " << c.velocity << " pages " << c.count;
    EXPECT_EQ(PatientCell::pageForDragEnd(400, 0, 0, 3), 0) << "a step of 0 divides nothing";
}

// Page width plus offset is the distance from one page's left edge to the next, the step by which
// the strip's offsets are measured below. The last check looks at the page width alone.
TEST(StudyPages, GeometryFollowsDeviceAndOrientation)
{
    EXPECT_EQ(
        PatientCell::geometry(true, true).pageWidth + PatientCell::geometry(true, true).studyViewOffset, 750);
    EXPECT_EQ(
        PatientCell::geometry(true, false).pageWidth + PatientCell::geometry(true, false).studyViewOffset,
        1006);
    EXPECT_EQ(
        PatientCell::geometry(false, true).pageWidth + PatientCell::geometry(false, true).studyViewOffset,
        300);
    EXPECT_EQ(PatientCell::geometry(false, false).pageWidth, 465);
}

// These tests need no account and no service: the list is pushed on the root stack and given its
// patients through loadPatients(), so nothing waits for a reply. A test has to load its patients
// and settle before it asks for a row.
class StudyRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shell.launch());
        list = std::make_shared<StudiesListView>();
        shell.delegate()->navigationController()->pushViewController(list, false);
        shell.driver().settle();
    }

    // Gives null when there is no such row or its cell is of another type. The pointer does not
    // keep the cell alive, so the tests fetch the row again after the list is loaded anew or the
    // window is resized.
    PatientCell *row(int index)
    {
        return dynamic_cast<PatientCell *>(
            list->studiesList()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(index, 0)).get());
    }

    // A drag across the strip of a row, right to left for a positive distance.
    void dragStrip(PatientCell *cell, double distance, double seconds)
    {
        // Points in the strip count from the start of its content, so the current offset is added.
        // On page 1 with a step of 750, a drag to the left starts at 750 + 700 = 1450. Starting
        // near the right edge leaves room to move left, and 20 leaves room to move right.
        UIScrollView *strip = cell->studyScrollView();
        const double y = strip->bounds().height() / 2;
        const double x0 = strip->contentOffset().x() + (distance > 0 ? 700 : 20);
        shell.driver().drag(strip, CGPoint(x0, y), CGPoint(x0 - distance, y), 40, seconds);
        shell.driver().settle();
    }

    // Members are destroyed in reverse order, so the fixture lets go of the list before the shell
    // that shows it is torn down.
    ShellHarness shell;
    std::shared_ptr<StudiesListView> list;
};

TEST_F(StudyRows, DragsPageThroughTheStudiesAndThePageStaysWithThePatient)
{
    auto john = patientWithStudies("P1", 3);
    list->loadPatients({ john, patientWithStudies("P2", 1, "ROE JANE") });
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    // Distances are given as parts of the step, so the drags mean the same on any page width. The
    // check below ties the cell's own step to the current geometry.
    const double step = cell->thumbnailViewWidth();
    EXPECT_EQ(
        step, PatientCell::currentGeometry().pageWidth + PatientCell::currentGeometry().studyViewOffset);
    EXPECT_EQ(cell->patientName()->text(), QStringLiteral("DOE JOHN (P1)"));
    EXPECT_FALSE(cell->rightButton()->isHidden()) << "more than one study";
    EXPECT_TRUE(cell->leftButton()->isHidden());
    EXPECT_TRUE(row(1)->rightButton()->isHidden()) << "one study: no arrows";

    dragStrip(cell, step * 0.4, 2.0); // slow, short of half a page
    EXPECT_EQ(john->currentStudyIndex(), 0);
    EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), 0);

    // With a step of 750 this is 450 points at 225 a second, slow enough for the nearest page to
    // decide. The strip must then come to rest on 750 and not stay at 450.
    dragStrip(cell, step * 0.6, 2.0); // slow, past half a page
    EXPECT_EQ(john->currentStudyIndex(), 1);
    EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), step);

    // A quarter of 750 in a tenth of a second is about 1875 points a second. The drag ends at
    // 937.5, nearest to page 1, and its speed adds one page. The same drag from page 2 would lead
    // to page 3 and is held at 2.
    dragStrip(cell, step * 0.25, 0.1); // fast
    EXPECT_EQ(john->currentStudyIndex(), 2);
    dragStrip(cell, step * 0.25, 0.1); // fast, on the last page
    EXPECT_EQ(john->currentStudyIndex(), 2);
    EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), 2 * step);
    EXPECT_EQ(shell.delegate()->navigationController()->topViewController(), list)
        << "a drag selects nothing";

    dragStrip(row(1), step * 0.6, 2.0);
    EXPECT_EQ(list->patients()[1]->currentStudyIndex(), 0) << "a single study snaps back";

    // Rebuilt rows show the page chosen for their patient.
    list->loadPatients({ patientWithStudies("P3", 2), john });
    shell.driver().settle();
    // John has moved to the second row with his page 2, and a new patient has taken the first. The
    // first strip must be back at 0, so a row may not keep the offset of the patient it showed
    // before.
    EXPECT_EQ(row(0)->studyScrollView()->contentOffset().x(), 0);
    EXPECT_EQ(row(1)->patient(), john);
    EXPECT_EQ(row(1)->studyScrollView()->contentOffset().x(), 2 * step);
}

TEST_F(StudyRows, AWheelOverAStripScrollsTheListAndSidewaysTurnsTheStudyPage)
{
    // Twelve rows make the list taller than its window, so that it has room to scroll by 60.
    std::vector<std::shared_ptr<Patient>> patients;
    for (int i = 0; i < 12; ++i)
        patients.push_back(patientWithStudies(QStringLiteral("P%1").arg(i), 3));
    list->loadPatients(patients);
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    UIScrollView *strip = cell->studyScrollView();
    // The strip's offset is read at each call, because the point must stay 300 to the right of the
    // visible edge after the strip has turned a page.
    auto wheel = [&](CGPoint delta) {
        return shell.driver().wheel(
            strip, CGPoint(strip->contentOffset().x() + 300, strip->bounds().height() / 2), delta);
    };
    UITableView *table = list->studiesList();

    EXPECT_TRUE(wheel(CGPoint(0, 60)));
    EXPECT_EQ(table->contentOffset().y(), 60) << "the list scrolls as it does over the names";
    EXPECT_EQ(strip->contentOffset().x(), 0);

    const double step = cell->thumbnailViewWidth();
    // 60 points are far less than half a page, so the nearest page would still be 0. A sideways
    // notch must turn a whole page by itself.
    EXPECT_TRUE(wheel(CGPoint(60, 0)));
    shell.driver().settle();
    EXPECT_EQ(patients[0]->currentStudyIndex(), 1) << "one notch sideways, one study on";
    EXPECT_EQ(strip->contentOffset().x(), step) << "on a page, not between two";
    shell.driver().advance(0.3);
    // Two more notches from study 1 would lead to index 3. With three studies the last index is 2,
    // so the second of them must change nothing.
    wheel(CGPoint(60, 0));
    shell.driver().advance(0.3);
    wheel(CGPoint(60, 0));
    shell.driver().settle();
    EXPECT_EQ(patients[0]->currentStudyIndex(), 2) << "never past the last study";
    EXPECT_EQ(strip->contentOffset().x(), 2 * step);
    // The table is still where the first, upright notch left it, so sideways notches do not move
    // the list.
    EXPECT_EQ(table->contentOffset().y(), 60);
}

TEST_F(StudyRows, TheArrowTurnsToTheNextStudyAndRoundToTheFirst)
{
    auto john = patientWithStudies("P1", 3);
    list->loadPatients({ john });
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    const double step = cell->thumbnailViewWidth();
    // From study 2 the arrow goes round to 0, unlike a drag or the wheel, which stop at the last
    // study. The offset is checked each time, so the strip has to follow the index back to the
    // start.
    for (int expected : { 1, 2, 0 }) {
        shell.driver().tap(cell->rightButton());
        shell.driver().settle();
        EXPECT_EQ(john->currentStudyIndex(), expected);
        EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), expected * step);
    }
    EXPECT_EQ(shell.delegate()->navigationController()->topViewController(), list) << "it opens nothing";
}

TEST_F(StudyRows, APageShowsItsStudyAndItsButtonSelectsIt)
{
    auto p = patientWithStudies("P1", 2);
    // Only the first study gets an accession number and a date. The second is left without them to
    // show that missing values give empty texts.
    p->studies()[0]->setAccessionNumber(QStringLiteral("ACC-1"));
    p->studies()[0]->setDate(QDateTime(QDate(2024, 3, 14), QTime(10, 30)));
    // Markup and an entity in a description must reach the label as plain characters. A label that
    // read them as rich text would show a bold word and a lone ampersand.
    p->studies()[1]->setDescription(QStringLiteral("<b>Chest</b> &amp;"));
    list->loadPatients({ p });
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->studyViews().count(0));
    StudyThumbnailView *page = cell->studyViews().at(0).get();
    EXPECT_EQ(page->txtType()->text(), QStringLiteral("CT"));
    EXPECT_EQ(page->txtBodyPart()->text(), QStringLiteral("Study 0"));
    EXPECT_EQ(page->txtAccessionNumber()->text(), QStringLiteral("ACC-1"));
    EXPECT_EQ(page->txtDate()->text(), QStringLiteral("10:30 AM 3/14/24"));
    EXPECT_EQ(page->lblSeriesCount()->text(), QStringLiteral("1 series"));
    EXPECT_FALSE(page->disclosureIndicator()->isHidden());
    // A page is as wide as the page width alone. The step is larger by the offset, which stays
    // free as the gap between two pages.
    EXPECT_EQ(page->view()->frame().width(), PatientCell::currentGeometry().pageWidth)
        << "after the row's resize";
    EXPECT_LE(page->lblSeriesCount()->frame().right(), page->view()->bounds().right());
    ASSERT_TRUE(cell->studyViews().count(1));
    StudyThumbnailView *second = cell->studyViews().at(1).get();
    EXPECT_EQ(second->txtDate()->text(), QString()) << "no date, no text";
    EXPECT_EQ(second->txtAccessionNumber()->text(), QString());
    EXPECT_EQ(second->txtBodyPart()->text(), QStringLiteral("<b>Chest</b> &amp;")) << "shown as it came";

    shell.driver().tap(page->studySelectButton());
    shell.driver().settle();
    auto top = shell.delegate()->navigationController()->topViewController();
    ASSERT_NE(top, list) << "the study opened the series list";
    auto seriesList = std::dynamic_pointer_cast<SeriesListView>(top);
    ASSERT_TRUE(seriesList);
    // Shared pointers are equal only when they point to the same object, so the series list must
    // receive this very study and patient and not copies with equal values.
    EXPECT_EQ(seriesList->study(), p->studies()[0]) << "handed the study and its patient";
    EXPECT_EQ(seriesList->patient(), p);
}

TEST_F(StudyRows, ARotationRecomputesTheStepAndKeepsThePage)
{
    auto p = patientWithStudies("P1", 3);
    // The page is set before the list is loaded, so the row has to open on study 2 without any
    // drag.
    p->setCurrentStudyIndex(2);
    list->loadPatients({ p });
    shell.driver().settle();
    const CGSize size = shell.window()->bounds().size();
    const double before = row(0)->thumbnailViewWidth();
    // Swapping width and height turns the window on its side. The row is fetched again afterwards,
    // as the old cell may have been replaced.
    shell.driver().resizeWindow(shell.window(), CGSize(size.height(), size.width()));
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    const double after = cell->thumbnailViewWidth();
    EXPECT_NE(after, before);
    EXPECT_EQ(
        after, PatientCell::currentGeometry().pageWidth + PatientCell::currentGeometry().studyViewOffset);
    // The offset has to be worked out again from the page index. If the step goes from 750 to
    // 1006, page 2 moves from 1500 to 2012, and an offset left at 1500 would stop between two
    // pages.
    EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), 2 * after);
    ASSERT_TRUE(cell->studyViews().count(2));
    EXPECT_EQ(cell->studyViews().at(2)->view()->frame().x(), 2 * after);
}

// Study dates as a workstation sends them, through the reply parser to the page's text.
TEST_F(StudyRows, StudyDatesOfEachLengthShowAsTheirPatternReadsThem)
{
    // The length of the value picks the pattern: 12 digits are read to the minute and 14 to the
    // second. The value with month 13 has a valid length but names no real date, so it too must
    // show nothing.
    struct Case {
        const char *value;
        const char *shown;
    } cases[] = {
        { "202403141030", "10:30 AM 3/14/24" }, // to the minute
        { "20240314103059", "10:30 AM 3/14/24" }, // with seconds
        { "20240314", "" }, // a day alone is no study date
        { "2024031410", "" }, // no pattern of that length
        { "20241399103000", "" }, // month 13
        { "2024-03-14T10:3", "" }, // not digits
        { "", "" },
    };
    QString items;
    int i = 0;
    for (const Case &c : cases)
        items += QStringLiteral("<resultItem><resultElement g=\"0x0010\" e=\"0x0020\">P1</resultElement>"
                                "<resultElement g=\"0x0020\" e=\"0x000d\">1.%1</resultElement>"
                                "<resultElement g=\"0x0008\" e=\"0x0020\">%2</resultElement></resultItem>")
                     .arg(i++)
                     .arg(QString::fromLatin1(c.value));
    auto root = XmlElement::parse(
        QStringLiteral("<OrbiskXMP><queryResults>%1</queryResults></OrbiskXMP>").arg(items));
    ASSERT_TRUE(root);
    auto records = Patient::patientsWithOrbiskXMPElement(root.get());
    // All seven records carry the patient id P1 and still come back as seven patients, so the
    // parser itself does not join them. The equal count also keeps the index into the cases within
    // range below.
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t k = 0; k < records.size(); ++k) {
        records[k]->setCurrentStudyIndex(0);
        // Each record is loaded alone, so row 0 always shows the case being checked.
        list->loadPatients({ records[k] });
        shell.driver().settle();
        PatientCell *cell = row(0);
        ASSERT_TRUE(cell && cell->studyViews().count(0));
        EXPECT_EQ(cell->studyViews().at(0)->txtDate()->text(), QString::fromLatin1(cases[k].shown))
            << "value " << cases[k].value;
    }
}

TEST_F(StudyRows, APatientWithThousandsOfStudiesMakesOnlyThePagesInView)
{
    auto p = patientWithStudies("P1", 5000);
    // Starting in the middle leaves pages to make on both sides and shows that a row can open on
    // study 2500 without making the 2500 pages before it.
    p->setCurrentStudyIndex(2500);
    list->loadPatients({ p });
    shell.driver().settle();
    PatientCell *cell = row(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->studyCount(), 5000);
    // The pages are kept under their study's index, so the size of this map is the number of pages
    // made. It must stay small however many studies the patient has.
    EXPECT_LE(cell->studyViews().size(), 4u);
    ASSERT_TRUE(cell->studyViews().count(2500));
    EXPECT_EQ(cell->studyViews().at(2500)->txtBodyPart()->text(), QStringLiteral("Study 2500"));
    EXPECT_EQ(cell->studyScrollView()->contentOffset().x(), 2500 * double(cell->thumbnailViewWidth()));
    // A slow drag past half a page moves on to 2501. The page after that must then exist, and the
    // limit of four still holds, so pages left behind have to be dropped.
    dragStrip(cell, cell->thumbnailViewWidth() * 0.6, 2.0);
    EXPECT_EQ(p->currentStudyIndex(), 2501);
    EXPECT_TRUE(cell->studyViews().count(2502)) << "the next page is made as it comes near";
    EXPECT_LE(cell->studyViews().size(), 4u);
}

} // namespace
