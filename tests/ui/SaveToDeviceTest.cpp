// Saving to the device against the real workstation: a series and a study of
// the 300-slice CT end whole in the cache and in the saved studies (which
// survive a restart) and are removed again; Stop and resume; a stalled and a
// cut bytestream are restarted (on a small series: the watchdog waits 30 s); images that never open end with
// an alert that says so; a look at the save screen midway.
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/screens/SeriesCell.h"
#include "Classes/transfer/FillerBarView.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIControl.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "SeriesScreens.h"

#include <QImage>
#include <QTemporaryDir>

using namespace SeriesScreens;

namespace
{

// Saves through the screens as a user would, by tapping a download button and answering its alert,
// then judges the result by the cached images, the download records, the alerts and the row's
// text. The fixture's helpers look up the row and the save screen afresh on each call, so the end
// of a save is seen by polling until the save screen is no longer on top. The fault tests let the
// thumbnails finish first, then set a fault in the service and start the save. One pair of them
// mends the fault and expects a full cache, the last keeps it and expects an alert.
class SaveToDevice : public SignedIn
{
protected:
    // Null when there is no cell at that row or it is of another kind. The tests fetch it again
    // after a save or a stop instead of relying on an older cell.
    std::shared_ptr<SeriesCell> row(SeriesListView *screen, int index)
    {
        return std::dynamic_pointer_cast<SeriesCell>(
            screen->seriesList()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(index, 0)));
    }

    // Null when another screen is on top, which the tests use as the sign that no save screen is
    // open.
    std::shared_ptr<ModalDownloadView> saveScreen()
    {
        return std::dynamic_pointer_cast<ModalDownloadView>(tabNavigation()->topViewController());
    }

    // Answers the newest alert, which must have that title.
    void answer(const QString &title, int button)
    {
        ASSERT_TRUE(waitForAlert(5000));
        ASSERT_EQ(newestAlert()->title(), title);
        ASSERT_TRUE(shell->driver().pressAlertButton(button));
        shell->driver().settle();
    }

    // The thumbnails are done once the manager has no file moves pending. A fault set earlier
    // could hit them instead of the images under test.
    bool waitForThumbnails()
    {
        return waitFor(
            [] { return OrbiskDownloadManager::sharedInstance().pendingFileMoveCount() == 0; }, 20000);
    }

    // Also true if the screen never opened, so callers first assert that it did.
    bool waitForSaveScreenToClose(int timeoutMs)
    {
        return waitFor([&] { return !saveScreen(); }, timeoutMs);
    }

    // Tells whether the series is recorded as saved, not whether its images have arrived: it is
    // already true right after the confirmation.
    bool saved(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient)
    {
        return OrbiskDownloadManager::sharedInstance().isSeriesDownloaded(
            series, study, patient, workstation);
    }
};

// Runs its action on the main thread when the image with the given count
// arrives, right after the save screen has counted it.
class AtImage : public OrbiskDownloadManagerDelegate
{
public:
    AtImage(int count, std::function<void()> action)
        : m_count(count)
        , m_action(std::move(action))
    {
    }
    ~AtImage() override { OrbiskDownloadManager::sharedInstance().removeDelegate(this); }
    void orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> &, qint32, qint32, qint32) override
    {
        if (++m_seen == m_count && m_action) m_action();
    }

private:
    int m_count;
    int m_seen = 0;
    std::function<void()> m_action;
};

} // namespace

TEST_F(SaveToDevice, ASeriesIsSavedWholeAfterStopAndResumeAndRemovedAgain)
{
    auto patient = firstPatient();
    auto ct = study(kCtStudyUid, QStringLiteral("CT Chest with contrast"));
    auto screen = openSeriesListAndWait(ct, patient, 2);
    ASSERT_TRUE(screen);
    auto chest = screen->series()[0];
    auto first = row(screen.get(), 0);
    ASSERT_TRUE(first);

    ASSERT_TRUE(holdTheMoves());
    shell->driver().tap(first->downloadButton());
    answer(QStringLiteral("Confirm Download"), 1);
    auto saving = saveScreen();
    ASSERT_TRUE(saving) << "the save screen is pushed";
    EXPECT_TRUE(ModalDownloadView::IsDownloading());
    EXPECT_TRUE(shell->app()->isIdleTimerDisabled()) << "the desktop is kept awake";
    EXPECT_EQ(saving->lblInfo()->text(), QStringLiteral("Chest 1.0mm (CT) for DOE^JOHN"));
    EXPECT_TRUE(saved(chest, ct, patient)) << "recorded at once";
    EXPECT_TRUE(first->downloadButton()->isSelected());

    // The images come faster than a test can look: the look is taken and Stop
    // pressed from inside the 40th image's callback, midway.
    auto &downloads = OrbiskDownloadManager::sharedInstance();
    QTemporaryDir shots;
    const QString path = shotPath(shots, QStringLiteral("save.png"));
    bool shotTaken = false;
    int pendingTimers = -1;
    float levelAtShot = -1;
    QRect fill, barRect;
    auto midway = std::make_shared<AtImage>(40, [&] {
        pendingTimers = saving->pendingCheckTimers();
        auto bar = saving->downloadBar();
        levelAtShot = bar->fillLevel();
        fill = bar->fillView()->convertRectToView(bar->fillView()->bounds(), nullptr).toAlignedRect();
        barRect = windowRect(bar);
        shotTaken = TestDriver::screenshot(shell->window(), path);
        // The button's own action, as a touch on it sends it: the driver's
        // tap would also run every event waiting, the rest of the save with them.
        UIView *stop = TestDriver::findViewWithText(saving->view().get(), QStringLiteral("Stop"));
        while (stop && !dynamic_cast<UIControl *>(stop))
            stop = stop->superview();
        if (stop) static_cast<UIControl *>(stop)->sendActionsForControlEvents(UIControlEventTouchUpInside);
    });
    downloads.addImageDownloadDelegate(midway, *chest->uid(), *workstation->jabberID(), false);
    ASSERT_TRUE(waitFor([&] { return !saveScreen(); }, 60000)) << "stopped midway";
    ASSERT_TRUE(shotTaken);
    EXPECT_EQ(pendingTimers, 1);
    EXPECT_GT(levelAtShot, 0.1f);
    EXPECT_LT(levelAtShot, 1.0f);
    EXPECT_GT(fill.height(), 10);
    EXPECT_TRUE(regionHasContent(QImage(path), barRect));

    // Stopped at once: the screen goes, the desktop may sleep again, the
    // client thread has closed the stream, nothing is left queued and
    // nothing more arrives; the rest stays missing.
    shell->driver().settle();
    EXPECT_FALSE(ModalDownloadView::IsDownloading());
    EXPECT_FALSE(shell->app()->isIdleTimerDisabled());
    EXPECT_EQ(saving->pendingCheckTimers(), 0);
    EXPECT_EQ(downloads.bytestreamCount(), 0);
    EXPECT_EQ(downloads.queuedImageMessageCount(), 0);
    EXPECT_EQ(downloads.queuedCallbackCount(), 0);
    EXPECT_EQ(downloads.pendingFileMoveCount(), 0);
    const qint32 stoppedAt = cachedImages(chest);
    EXPECT_GE(stoppedAt, 40);
    EXPECT_LT(stoppedAt, 300);
    pass(1000);
    EXPECT_EQ(cachedImages(chest), stoppedAt);
    midway.reset();
    saving.reset();

    // Resume: saved, images missing.
    ASSERT_TRUE(holdTheMoves());
    shell->driver().tap(row(screen.get(), 0)->downloadButton());
    answer(QStringLiteral("Resume/Remove"), 2);
    ASSERT_TRUE(saveScreen());
    ASSERT_TRUE(waitForSaveScreenToClose(180000)) << "closes when every image is there";
    EXPECT_TRUE(newestAlert() == nullptr) << "no alert: everything arrived";
    EXPECT_EQ(cachedImages(chest), 300);
    EXPECT_FALSE(ModalDownloadView::IsDownloading());
    EXPECT_EQ(row(screen.get(), 0)->lblNumberOfImages()->text(), QStringLiteral("300 of 300 images cached"));

    // Saved and complete: the button offers removal only.
    shell->driver().tap(row(screen.get(), 0)->downloadButton());
    answer(QStringLiteral("Confirm Remove"), 1);
    EXPECT_FALSE(saved(chest, ct, patient));
    EXPECT_FALSE(row(screen.get(), 0)->downloadButton()->isSelected());
    EXPECT_EQ(cachedImages(chest), 300) << "removal keeps the cached images";
}

TEST_F(SaveToDevice, AStudyIsSavedSurvivesARestartAndIsRemoved)
{
    auto patient = firstPatient();
    auto ct = study(kCtStudyUid, QStringLiteral("CT Chest with contrast"));
    auto screen = openSeriesListAndWait(ct, patient, 2);
    ASSERT_TRUE(screen);
    ASSERT_FALSE(screen->studyDownloadButton()->isHidden());
    ASSERT_TRUE(holdTheMoves());
    shell->driver().tap(screen->studyDownloadButton());
    answer(QStringLiteral("Confirm Download"), 1);
    ASSERT_TRUE(saveScreen());
    EXPECT_EQ(saveScreen()->lblInfo()->text(), QStringLiteral("CT Chest with contrast for DOE^JOHN"));
    EXPECT_EQ(saveScreen()->totalImagesToDownload(), 301);
    ASSERT_TRUE(waitForSaveScreenToClose(180000));
    EXPECT_TRUE(newestAlert() == nullptr);
    for (const auto &series : ct->series())
        EXPECT_EQ(cachedImages(series), series->imageCount());
    EXPECT_TRUE(screen->studyDownloadButton()->isSelected());

    // A restart reads the saved study back with the PIN.
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    auto saved = OrbiskDownloadManager::sharedInstance().getSavedPatient(patient, workstation);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->studies().size(), 1u);
    EXPECT_EQ(saved->studies()[0]->series().size(), 2u);
    EXPECT_TRUE(OrbiskDownloadManager::sharedInstance().isStudyDownloaded(ct, patient, workstation));

    // Opened from the saved studies, then removed.
    tabNavigation()->popViewControllerAnimated(false);
    screen.reset();
    shell->driver().settle();
    auto fromSaved = openSeriesList(saved->studies()[0], saved, false);
    ASSERT_TRUE(fromSaved);
    EXPECT_EQ(fromSaved->series().size(), 2u);
    EXPECT_FALSE(fromSaved->lastQuery()) << "the saved series are shown, nothing is asked";
    EXPECT_TRUE(fromSaved->studyDownloadButton()->isSelected());
    shell->driver().tap(fromSaved->studyDownloadButton());
    answer(QStringLiteral("Confirm Remove"), 1);
    EXPECT_FALSE(fromSaved->studyDownloadButton()->isSelected());
    EXPECT_TRUE(OrbiskDownloadManager::sharedInstance().getSavedPatients().empty());
}

// The name goes into the test's name, where GoogleTest allows no hyphen, while the mode is the
// string handed to the service. That is why the second pair differs in spelling.
struct BrokenStream {
    const char *name;
    const char *mode;
};

// Lets GoogleTest print the case by name instead of as raw bytes.
void PrintTo(const BrokenStream &c, std::ostream *os)
{
    *os << c.name;
}

// Uses WithParamInterface because SaveToDevice already brings a test fixture base; TestWithParam
// would add a second one.
class RestartedSave : public SaveToDevice, public ::testing::WithParamInterface<BrokenStream>
{
};

TEST_P(RestartedSave, ABrokenBytestreamIsRestartedAndTheSaveCompletes)
{
    auto patient = firstPatient();
    auto small = study(kSmallStudyUid, QStringLiteral("CT Abdomen"));
    auto screen = openSeriesListAndWait(small, patient, 1);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitForThumbnails()) << "the thumbnails came before the fault is set";
    // Set before the tap, so the save's own stream meets the fault.
    ASSERT_TRUE(service->setFaultMode(
        account.jid, kWorkstation, GetParam().mode, QJsonObject { { "bytes", 60000 } }));
    shell->driver().tap(row(screen.get(), 0)->downloadButton());
    answer(QStringLiteral("Confirm Download"), 1);
    auto saving = saveScreen();
    ASSERT_TRUE(saving);
    // The stream breaks after some images; then the workstation is mended.
    pass(4000);
    const qint32 before = saving->downloadedImageCount();
    // The series has 10 images. If all had arrived by now, the fault would not have struck and the
    // restart would go untested.
    EXPECT_LT(before, 10);
    // Mended before the wait, so a restarted stream can finish.
    service->clearFaultModes(account.jid);
    // Leaves room for several rounds of the 30 s watchdog: 240 s is eight of them.
    ASSERT_TRUE(waitForSaveScreenToClose(240000)) << "restarted by the watchdog or the disconnect notice";
    EXPECT_TRUE(newestAlert() == nullptr);
    EXPECT_EQ(cachedImages(screen->series()[0]), 10);
}

INSTANTIATE_TEST_SUITE_P(Faults, RestartedSave,
    ::testing::Values(
        BrokenStream { "stall", "stall" }, BrokenStream { "close_mid_stanza", "close-mid-stanza" }),
    [](const ::testing::TestParamInfo<BrokenStream> &info) { return std::string(info.param.name); });

TEST_F(SaveToDevice, ImagesThatNeverOpenEndWithAnAlertThatSaysWhatIsMissing)
{
    auto patient = firstPatient();
    auto small = study(kSmallStudyUid, QStringLiteral("CT Abdomen"));
    auto screen = openSeriesListAndWait(small, patient, 1);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitForThumbnails());
    ASSERT_TRUE(service->setFaultMode(
        account.jid, kWorkstation, QStringLiteral("bad-signature"), QJsonObject { { "kinds", "images" } }));
    ASSERT_TRUE(holdTheMoves());
    shell->driver().tap(row(screen.get(), 0)->downloadButton());
    answer(QStringLiteral("Confirm Download"), 1);
    ASSERT_TRUE(saveScreen());
    ASSERT_TRUE(waitForSaveScreenToClose(60000));
    auto alert = newestAlert();
    ASSERT_TRUE(alert) << "not closed as if done";
    EXPECT_EQ(alert->title(), QStringLiteral("Download Incomplete"));
    EXPECT_EQ(alert->message(),
        QStringLiteral("10 of 10 images could not be saved to the device. Please try again later."));
    EXPECT_FALSE(ModalDownloadView::IsDownloading());
    EXPECT_FALSE(shell->app()->isIdleTimerDisabled());
    EXPECT_EQ(cachedImages(screen->series()[0]), 0);
}
