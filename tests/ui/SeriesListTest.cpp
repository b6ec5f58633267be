// The series list against the real workstation: the series query, thumbnails
// that arrive and show (and are not asked again once cached), the DICOM move
// with every answer a user can meet, and a look at the screen.
#include "Classes/core/OrbiskXMPDicomMoveRequest.h"
#include "Classes/core/OrbiskXMPFileMove.h"
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/screens/SeriesCell.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/viewer/ImageViewer.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UIActionSheet.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIDevice.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "SeriesScreens.h"

#include <QImage>
#include <QTemporaryDir>

using namespace SeriesScreens;

namespace
{

// These tests push a series list through the helpers of SignedIn and then read what a user would
// see: labels, spinner, alerts, and the requests the screen last sent. Answers come over a live
// connection, so a test waits with waitFor, which moves the manual clock along with real time, and
// uses settle for work already under way. A fault mode has to be set before the request it is
// meant to spoil. DicomMove runs one flow over a table of MoveCase rows, each with a newly
// signed-in account.
class SeriesList : public SignedIn
{
};

// Only rows on screen are returned, and cells of another type are left out by the cast.
std::vector<std::shared_ptr<SeriesCell>> rows(SeriesListView *screen)
{
    std::vector<std::shared_ptr<SeriesCell>> cells;
    for (const auto &cell : screen->seriesList()->visibleCells())
        if (auto row = std::dynamic_pointer_cast<SeriesCell>(cell)) cells.push_back(row);
    return cells;
}

// An empty list counts as not shown: all_of is true for no rows, so a wait on this would otherwise
// end before the first row arrived.
bool allThumbnailsShown(SeriesListView *screen)
{
    auto cells = rows(screen);
    return !cells.empty() && std::all_of(cells.begin(), cells.end(), [](const auto &row) {
        return !row->thumbnailView()->isHidden() && row->thumbnailView()->image();
    });
}

} // namespace

TEST_F(SeriesList, TheStudysSeriesShowWithThumbnailsThatAreNotAskedForAgain)
{
    auto patient = firstPatient();
    auto ct = study(kCtStudyUid, QStringLiteral("CT Chest with contrast"));
    auto screen = openSeriesListAndWait(ct, patient, 2);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), QStringLiteral("Series List"));
    EXPECT_EQ(screen->patientName()->text(), QStringLiteral("DOE^JOHN (PID-1001)"));
    EXPECT_EQ(ct->series().size(), 2u) << "the study carries the series of the reply";
    EXPECT_EQ(*ct->series()[0]->uid(), kCtSeriesUid);
    ASSERT_TRUE(waitFor([&] { return allThumbnailsShown(screen.get()); }, 20000))
        << "thumbnails arrive and show";
    auto cells = rows(screen.get());
    // Stops the test here, because both rows are indexed below.
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0]->lblDescription()->text(), QStringLiteral("Chest 1.0mm"));
    EXPECT_EQ(cells[0]->lblNumberOfImages()->text(), QStringLiteral("0 of 300 images cached"));
    EXPECT_EQ(cells[1]->lblNumberOfImages()->text(), QStringLiteral("0 of 1 image cached"));
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
    EXPECT_FALSE(screen->footerView()->isHidden() && screen->series().empty());

    QTemporaryDir shots;
    const QString path = shotPath(shots, QStringLiteral("series-list.png"));
    ASSERT_TRUE(TestDriver::screenshot(shell->window(), path));
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    // One sampled pixel that differs from the region's top left corner is enough, so this tells
    // drawn from blank and not which picture it is.
    EXPECT_TRUE(regionHasContent(shot, windowRect(cells[0]->thumbnailView()))) << "the thumbnail is drawn";
    EXPECT_TRUE(regionHasContent(shot, windowRect(screen->patientName()))) << "the patient's name is drawn";

    // A row opens the viewer on its series.
    shell->driver().tap(cells[1]->lblDate());
    shell->driver().settle();
    ASSERT_TRUE(screen->modalViewController()) << "the viewer is presented";
    auto viewer = ImageViewer::currentImageViewer();
    ASSERT_TRUE(viewer);
    // Closed as a user closes it, which stops its transfer: left open, its
    // full-image requests would still be going when the list comes back.
    viewer->doneButtonTouched(nullptr);
    ASSERT_TRUE(waitFor([&] { return !screen->modalViewController(); }, 5000));
    shell->driver().settle();

    // The same study again, as from the saved studies: the rows come from the
    // study and the thumbnails from the cache, with no request.
    tabNavigation()->popViewControllerAnimated(false);
    // Drops the test's own hold on the popped screen, so that it does not keep the old list alive
    // beside the new one.
    screen.reset();
    shell->driver().settle();
    // The series objects are shared with the first visit and still carry their pictures. Emptied
    // here, they can only show a thumbnail again if the new list fills it in, which the last check
    // of this test confirms.
    for (const auto &series : ct->series())
        series->setThumbnailImage(QImage());
    auto again = openSeriesList(ct, patient, false);
    ASSERT_TRUE(again);
    // Read right after opening, without a wait. Moves of full images may be pending; only one that
    // asks for a thumbnail fails the check.
    const auto moves = OrbiskDownloadManager::sharedInstance().pendingFileMoves();
    EXPECT_TRUE(std::none_of(moves.begin(), moves.end(), [](const auto &m) { return m->requestThumbnail(); }))
        << "no thumbnail is asked for again";
    EXPECT_TRUE(allThumbnailsShown(again.get()));
    EXPECT_FALSE(ct->series()[0]->thumbnailImage().isNull());
}

TEST_F(SeriesList, AStudyWithoutSeriesShowsTheFooterAndNoStudyButton)
{
    auto screen
        = openSeriesList(study(kUidRoot + QStringLiteral("9.9"), QStringLiteral("none")), firstPatient());
    ASSERT_TRUE(screen);
    // Waiting for a series count of 0 would succeed at once, before any answer, so the end of the
    // query is taken from the spinner instead.
    ASSERT_TRUE(
        waitFor([&] { return !screen->lastQuery() || !screen->actIndicator()->isAnimating(); }, 15000));
    EXPECT_TRUE(screen->series().empty());
    EXPECT_FALSE(screen->footerView()->isHidden());
    EXPECT_TRUE(screen->studyDownloadButton()->isHidden());
}

TEST_F(SeriesList, AnOfflineWorkstationIsNotAskedAndItsMoveButtonIsOff)
{
    // Set before the list opens, since the workstation is handed over there. The list is still
    // opened with getNew true, so the missing query is due to the offline state and not to that
    // flag.
    workstation->setIsOnline(false);
    auto ct = study(kCtStudyUid, QStringLiteral("CT"));
    auto screen = openSeriesList(ct, firstPatient());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), QStringLiteral("Series List (Offline)"));
    EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem()->isEnabled());
    EXPECT_FALSE(screen->lastQuery());
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
}

TEST_F(SeriesList, AQueryWithdrawnWhileCoveredIsSentAgainWhenTheListShowsAgain)
{
    // Limited to queries and set before the list opens, so that its first query stays unanswered.
    ASSERT_TRUE(service->setFaultMode(
        account.jid, kWorkstation, QStringLiteral("no-reply"), QJsonObject { { "kinds", "query" } }));
    auto ct = study(kCtStudyUid, QStringLiteral("CT"));
    auto screen = openSeriesList(ct, firstPatient());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->actIndicator()->isAnimating());
    const QString first = screen->lastQuery()->messageId();
    // Moves the manual clock by the full 10.5 s in steps of at most 0.1 s, so a time-out within
    // that span has fired.
    pass(10500);
    EXPECT_FALSE(screen->actIndicator()->isAnimating()) << "the spinner stops with the time-out";
    for (auto &alert : shell->driver().openAlerts())
        alert->dismissWithClickedButtonIndex(0, false);

    // Covered by another screen: withdrawn; shown again: asked again, and answered.
    service->clearFaultModes(account.jid);
    // The fault is already lifted at this point, so the query sent on return can be answered.
    tabNavigation()->pushViewController(std::make_shared<UIViewController>(), false);
    shell->driver().settle();
    tabNavigation()->popViewControllerAnimated(false);
    shell->driver().settle();
    // A different id shows that a new query went out; the old one being answered late would keep
    // the first id.
    EXPECT_NE(screen->lastQuery()->messageId(), first);
    EXPECT_TRUE(waitFor([&] { return screen->series().size() == 2; }, 15000));
}

// One row of the table. The title and message are those of the last alert: the one after the sheet
// when sheet is true, otherwise the first to appear.
struct MoveCase {
    const char *name;
    const char *mode; // fault mode at the workstation, "" for none
    QJsonObject params;
    bool sheet; // the targets come and the sheet is answered
    QString title;
    QString message;
};

// Found by GoogleTest through the namespace of MoveCase, so it must stay beside that type;
// failures then print the name instead of raw bytes.
void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.name;
}

class DicomMove : public SignedIn, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(DicomMove, TheUserSeesTheAnswerOfTheWorkstation)
{
    const MoveCase &c = GetParam();
    if (*c.mode) {
        // The series list must still load under the fault, as two series are awaited next. That is
        // why the bad-signature row names the dicommove kind: the query and the targets have to
        // stay readable.
        ASSERT_TRUE(service->setFaultMode(account.jid, kWorkstation, c.mode, c.params));
    }
    auto screen = openSeriesListAndWait(study(kCtStudyUid, QStringLiteral("CT")), firstPatient(), 2);
    ASSERT_TRUE(screen);
    screen->navigationItem()->rightBarButtonItem()->trigger();
    EXPECT_TRUE(screen->actIndicator()->isAnimating());
    ASSERT_TRUE(waitForAlert());
    auto alert = newestAlert();
    if (c.sheet) {
        ASSERT_TRUE(dynamic_cast<UIActionSheet *>(alert.get()));
        EXPECT_EQ(alert->title(), QStringLiteral("Move Study to DICOM Station:"));
        // Cancel and three targets, so index 1, pressed below, is the first target.
        ASSERT_EQ(alert->numberOfButtons(), 4);
        EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("Cancel"));
        if (!*c.mode) {
            QTemporaryDir shots;
            const QString path = shotPath(shots, QStringLiteral("targets.png"));
            ASSERT_TRUE(TestDriver::screenshot(shell->window(), path));
            QImage shot(path);
            EXPECT_TRUE(regionHasContent(shot, windowRect(alert.get()))) << "the sheet is drawn";
        }
        // Pressed without running the main loop, so the answer cannot have
        // come yet however quick the workstation (or slow this process) is.
        alert->pressButtonAtIndex(1);
        EXPECT_TRUE(screen->actIndicator()->isAnimating()) << "the move is awaited";
        // waitForAlert accepts any open alert, so the sheet has to be gone first, or its own title
        // would be compared with the result.
        shell->driver().settle();
        ASSERT_TRUE(waitForAlert());
        alert = newestAlert();
    }
    // Both paths meet here. For "move failure" the sheet is answered, then the alert reads "Move
    // Failed" with the service's text, tags included, exactly as sent.
    EXPECT_EQ(alert->title(), c.title);
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_FALSE(screen->actIndicator()->isAnimating());
}

INSTANTIATE_TEST_SUITE_P(Answers, DicomMove,
    ::testing::Values(MoveCase { "moved", "", {}, true, "Success", "Move completed" },
        MoveCase { "move failure", "move-failure", { { "text", "Destination <b>refused</b>" } }, true,
            "Move Failed", "Destination <b>refused</b>" },
        MoveCase { "move answer that does not open", "bad-signature", { { "kinds", "dicommove" } }, true,
            "Move Failed", "The workstation's answer could not be read." },
        MoveCase { "targets failure", "targets-failure", { { "text", "No PACS configured" } }, false, "Sorry",
            "No PACS configured" },
        MoveCase { "no targets", "targets-empty", {}, false, "Sorry",
            "There are no DICOM targets available on this system." }),
    [](const ::testing::TestParamInfo<MoveCase> &info) {
        std::string name;
        // GoogleTest allows only letters, digits and underscores here, so "no targets" becomes
        // no_targets. Names must still differ after this change. The cast is needed because
        // isalnum is undefined for negative char values.
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(SeriesList, TargetsAreAskedOnceAndCancelSendsNothing)
{
    auto screen = openSeriesListAndWait(study(kCtStudyUid, QStringLiteral("CT")), firstPatient(), 2);
    ASSERT_TRUE(screen);
    auto move = screen->navigationItem()->rightBarButtonItem();
    move->trigger();
    ASSERT_TRUE(waitForAlert());
    const QString request = screen->lastDicomTargetsRequest()->messageId();
    ASSERT_TRUE(shell->driver().pressAlertButton(0));
    // Lets the cancelled sheet close, so that the alert found after the second trigger is a new
    // one.
    shell->driver().settle();
    EXPECT_FALSE(screen->lastDicomMoveRequest()) << "Cancel sends nothing";
    move->trigger();
    // Checked without waiting: the targets of the first answer are reused, and the unchanged
    // request id below confirms it.
    ASSERT_TRUE(newestAlert()) << "the sheet again, without a request";
    EXPECT_EQ(screen->lastDicomTargetsRequest()->messageId(), request);
}

// Needs no service or account, hence a plain TEST.
TEST(OrientationPatch, EveryScreenReportsTheDevicesOwnOrientation)
{
    OrientationPatch::install();
    UIViewController screen;
    // Face up, face down and unknown are included because they are device orientations that a
    // screen layout has no counterpart for; the values are compared as int since the two sides are
    // separate enums.
    for (auto orientation : { UIDeviceOrientationFaceUp, UIDeviceOrientationFaceDown,
             UIDeviceOrientationLandscapeLeft, UIDeviceOrientationUnknown }) {
        UIDevice::currentDevice().setOrientation(orientation);
        EXPECT_EQ(int(screen.interfaceOrientation()), int(orientation));
    }
    // The device object is shared by the whole process, so portrait is put back for the tests that
    // run later.
    UIDevice::currentDevice().setOrientation(UIDeviceOrientationPortrait);
}
