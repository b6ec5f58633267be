/*
 * Saves a series or a whole study to the device in rounds and shows the progress. A round sends
 * one request to the download manager; its image callbacks move the bar, and requestFinished then
 * counts the cache again and stops, asks for more or reports what is missing. A timer watches for
 * stalled transfers and for rounds that ended without a last callback. The running state is kept
 * per screen and in one static flag, and startDownloading and endDownloading must change both
 * together.
 */
#include "ModalDownloadView.h"

#include "Classes/core/Connection.h"
#include "Classes/core/DownloadFailNotice.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/UIUtilities.h"
#include "Classes/transfer/FillerBarView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/SearchlightLabel.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIFont.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"

#include <algorithm>

// Shared by the screens of this class, while m_downloading belongs to one of them. Being atomic,
// it can be read from another thread.
std::atomic<bool> ModalDownloadView::s_downloadInProgress { false };

namespace
{

// The screen whose view loaded last. Weak, so it does not keep a closed screen alive, and a
// restart finds null once the screen is gone.
std::weak_ptr<ModalDownloadView> g_current;

// The class operation downloadDidFail as the disconnect notice's receiver.
class NoticeReceiver : public DownloadFailReceiver
{
public:
    void downloadDidFail() override { ModalDownloadView::downloadDidFail(); }
};

void listenForDisconnectNotices()
{
    // One receiver for the life of the program: each new screen registers the same object again
    // instead of adding another.
    static const auto receiver = std::make_shared<NoticeReceiver>();
    DownloadFailNotice::setReceiver(DownloadFailNotice::Receiver::ModalDownloadView, receiver);
}

QString text(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

} // namespace

ModalDownloadView::ModalDownloadView()
    : UIViewController(QStringLiteral("ModalDownloadView"))
{
    setClassName(QStringLiteral("ModalDownloadView"));
    listenForDisconnectNotices();
}

ModalDownloadView::~ModalDownloadView()
{
    MainRunLoop::main().cancel(m_checkTimer);
    // A screen that goes away while it downloads gives the flag and the
    // screen-saver inhibition back, like Stop does.
    if (m_downloading) endDownloading();
    OrbiskDownloadManager::sharedInstance().removeDelegate(this);
}

bool ModalDownloadView::IsDownloading()
{
    return s_downloadInProgress.load();
}

std::shared_ptr<ModalDownloadView> ModalDownloadView::currentModalDownloadView()
{
    return g_current.lock();
}

void ModalDownloadView::downloadDidFail()
{
    // The delayed call captures no screen. Flag and current screen are looked up when it fires, so
    // a download stopped in the meantime is not started again.
    MainRunLoop::main().performAfterDelay(kRestartDelay, [] { restartDownloads(); });
}

void ModalDownloadView::restartDownloads()
{
    if (!IsDownloading()) return;
    if (auto screen = currentModalDownloadView()) screen->restart();
}

bool ModalDownloadView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "downloadBar", object, m_downloadBar)
        || bindOutlet(name, "lblInfo", object, m_lblInfo) || UIViewController::setOutlet(name, object);
}

bool ModalDownloadView::performAction(const QString &selector, UIObject *sender)
{
    if (selector != QLatin1String("stopDownloadButtonTouched:"))
        return UIViewController::performAction(selector, sender);
    stopDownloadButtonTouched(sender);
    return true;
}

void ModalDownloadView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    if (m_downloadBar) {
        // Colour before level, because setFillLevel is what puts the colour on the bar. This also
        // replaces the half-full start that the bar gives itself.
        m_downloadBar->setFillColor(QColor::fromRgbF(0.4, 0.8, 1.0, 0.5));
        m_downloadBar->setFillLevel(0, false);
    }
    m_searchlight = std::make_shared<SearchlightLabel>(CGRect());
    m_searchlight->setText(QStringLiteral("Downloading..."));
    m_searchlight->setFont(UIFont::systemFontOfSize(25));
    m_searchlight->setTextAlignment(UITextAlignmentCenter);
    m_searchlight->setContentMode(UIViewContentModeCenter);
    m_searchlight->setBackgroundColor(Qt::transparent);
    m_searchlight->setTextColor(Qt::gray);
    m_searchlight->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin
        | UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleWidth);
    // Fitting comes first to learn the text's height; the frame then takes the full width and 40
    // points more height for the sweep.
    m_searchlight->sizeToFit();
    m_searchlight->setFrame(CGRect(0, 0, view()->bounds().width(), m_searchlight->frame().height() + 40));
    view()->addSubview(m_searchlight);
    m_searchlight->startAnimating();
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    // The begin methods call view(), so a screen that downloads has been registered here and a
    // restart can find it.
    g_current = sharedAs<ModalDownloadView>();
}

// ---- Starting and ending ------------------------------------------------------

void ModalDownloadView::startDownloading()
{
    // endDownloading takes back what is set here. A restarted series comes through here while it
    // is still running, so the steps must bear being repeated.
    m_downloading = true;
    m_stopScheduled = false;
    s_downloadInProgress = true;
    OrbiskDownloadManager::sharedInstance().setSaveScreenIsDownloading(true);
    beginDownloadCheckTimer();
    // Keeps the device from locking by itself during a long transfer.
    if (auto app = UIApplication::sharedApplication()) app->setIdleTimerDisabled(true);
}

// Used by Stop and by the destructor. It changes state but does not stop the transfer;
// stopDownloadButtonTouched does that separately.
void ModalDownloadView::endDownloading()
{
    m_downloading = false;
    m_awaitingRequest = false;
    s_downloadInProgress = false;
    OrbiskDownloadManager::sharedInstance().setSaveScreenIsDownloading(false);
    MainRunLoop::main().cancel(m_checkTimer);
    m_checkTimer = 0;
    if (auto app = UIApplication::sharedApplication()) app->setIdleTimerDisabled(false);
}

void ModalDownloadView::beginDownloadForSeries(const std::shared_ptr<Series> &series,
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
    const std::shared_ptr<Connection> &connection)
{
    // Returns before anything is switched on, so the flags, the timer and the idle setting stay as
    // they were.
    if (!series || !connection) return;
    startDownloading();
    m_downloadStudyMode = false;
    m_series = series;
    m_study = study;
    m_patient = patient;
    m_connection = connection;
    view(); // the label and the bar come with the view
    if (m_lblInfo)
        m_lblInfo->setText(QStringLiteral("%1 (%2) for %3")
                               .arg(text(series->description()), text(series->modality()),
                                   patient ? text(patient->name()) : QString()));
    // Total and cached count give the starting level: 10 of 40 images already on the device start
    // the bar at 0.25.
    m_totalImagesToDownload = series->imageCount();
    m_downloadedImageCount = countCachedImages();
    // requestFinished compares with this count to see whether the round brought anything.
    m_countAtRoundStart = m_downloadedImageCount;
    showProgress();
    auto &manager = OrbiskDownloadManager::sharedInstance();
    // Set before the request goes out, so that a round that ended inside the call would not be
    // marked as waiting again afterwards.
    m_awaitingRequest = true;
    const bool sent = manager.beginSeriesDownload(series, study, patient, connection, true);
    // Both ids are optional. Without them the screen is not registered here, and the check timer
    // can still notice the end of the round.
    if (series->uid() && connection->jabberID())
        manager.addImageDownloadDelegate(
            sharedAs<OrbiskDownloadManagerDelegate>(), *series->uid(), *connection->jabberID(), false);
    // Nothing went out and nothing of the series is on its way: the round is over.
    if (!sent && !manager.isSeriesDownloading(series)) requestFinished();
}

void ModalDownloadView::beginDownloadForStudy(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!study || !connection) return;
    startDownloading();
    view();
    if (m_lblInfo)
        m_lblInfo->setText(QStringLiteral("%1 for %2")
                               .arg(text(study->description()), patient ? text(patient->name()) : QString()));
    // Mode, study and connection must be set before countCachedImages, which reads them.
    m_downloadStudyMode = true;
    m_study = study;
    m_patient = patient;
    m_connection = connection;
    m_series = nullptr;
    m_totalImagesToDownload = 0;
    // A negative image count adds nothing: 12, -1 and 30 make a total of 42.
    for (const auto &series : study->series())
        m_totalImagesToDownload += std::max(0, series->imageCount());
    m_downloadedImageCount = countCachedImages();
    showProgress();
    // No request could be made, so requestFinished decides: a complete study stops, and one with
    // gaps is reported, because the round's starting count was taken just before.
    if (!findImagesToDownloadForStudy(study, patient, connection)) requestFinished();
}

// Requests one gap of one series and returns true, or returns false when no series has a gap that
// could be requested. The study is completed by calling this again after each round.
bool ModalDownloadView::findImagesToDownloadForStudy(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &, const std::shared_ptr<Connection> &connection)
{
    auto &manager = OrbiskDownloadManager::sharedInstance();
    auto &cache = OrbiskImageManager::sharedInstance();
    // The previous transfer is ended first, and nothing is awaited until a new request has been
    // accepted.
    manager.stopAllDownloads();
    m_awaitingRequest = false;
    if (!study || !connection) return false;
    m_countAtRoundStart = countCachedImages();
    for (const auto &series : study->series()) {
        // The search starts at image 0 each time, so gaps left by an earlier round are found
        // again.
        const ImageIndexRange range = cache.getNextUncachedImageRangeForSeriesID(series, 0, connection);
        if (range.length <= 0) continue;
        // The last argument of the range is inclusive: location 5 with length 10 asks for images 5
        // to 14. A refused request moves on to the next series.
        if (!manager.beginImageDownload(range.location, range.location + range.length - 1, series, connection,
                false, sharedAs<OrbiskDownloadManagerDelegate>()))
            continue;
        if (series->uid() && connection->jabberID())
            cache.updateCacheDateForSeries(*series->uid(), *connection->jabberID());
        m_awaitingRequest = true;
        return true;
    }
    return false;
}

// ---- Progress -----------------------------------------------------------------

qint32 ModalDownloadView::countCachedImages() const
{
    // Counts what the cache holds, which is the figure the end of a round relies on. The count
    // kept by the image callbacks is just an estimate in between.
    auto &cache = OrbiskImageManager::sharedInstance();
    auto cachedOf = [&](const std::shared_ptr<Series> &series) {
        if (!series || !series->uid()) return 0;
        // Capped per series, so a surplus in one cannot hide a gap in another: 12 cached images of
        // a series of 10 count as 10.
        return std::min(cache.getNumberOfCachedImagesForSeriesID(*series->uid(), m_connection, false),
            std::max(0, series->imageCount()));
    };
    if (!m_downloadStudyMode) return cachedOf(m_series);
    qint32 count = 0;
    if (m_study)
        for (const auto &series : m_study->series())
            count += cachedOf(series);
    return count;
}

void ModalDownloadView::showProgress()
{
    if (!m_downloadBar) return;
    // An empty series or study shows an empty bar; the bar clamps the level.
    const float level
        = m_totalImagesToDownload > 0 ? float(m_downloadedImageCount) / float(m_totalImagesToDownload) : 0.0f;
    // 30 of 40 images give 0.75, and the bar moves there with an animation.
    m_downloadBar->setFillLevel(level, true);
}

// Moves the bar image by image and closes the round when none remains. Callbacks that arrive after
// Stop are ignored.
void ModalDownloadView::orbiskImageDownloaded(
    const std::shared_ptr<OrbiskImage> &, qint32, qint32 remaining, qint32)
{
    if (!m_downloading) return;
    // Adds one without asking the cache and stays within the total; requestFinished later puts the
    // cache's own count in its place.
    m_downloadedImageCount = std::min(m_downloadedImageCount + 1, m_totalImagesToDownload);
    showProgress();
    if (remaining > 0) return;
    // A late callback of a move that was replaced: the new move is still running.
    if (!OrbiskDownloadManager::sharedInstance().shouldAllowDownload(false)) return;
    requestFinished();
}

// Ends a round. With 40 images, 10 at the start and 25 now, 15 are missing and another request
// goes out; if the next round also ends at 25, the screen reports 15 missing. Since a further
// round needs a higher count than the last, the rounds cannot go on forever.
void ModalDownloadView::requestFinished()
{
    // Once a stop is scheduled the outcome is settled, so a later callback cannot raise a second
    // alert or a new request.
    if (!m_downloading || m_stopScheduled) return;
    m_awaitingRequest = false;
    const qint32 before = m_countAtRoundStart;
    m_downloadedImageCount = countCachedImages();
    showProgress();
    const qint32 missing = m_totalImagesToDownload - m_downloadedImageCount;
    if (missing <= 0) {
        scheduleStop();
        return;
    }
    // A whole request that left the cache as it was (images that did not
    // open, a full disk): asking again would bring the same, so say what is missing.
    if (before >= 0 && m_downloadedImageCount <= before) {
        finishWithMissingImages(missing);
        return;
    }
    // Images are missing but no request was accepted, so no callback would come to end the
    // download.
    if (!requestMissingImages()) finishWithMissingImages(missing);
}

bool ModalDownloadView::requestMissingImages()
{
    // A study looks for its next gap, and that method sets the starting count and the waiting flag
    // itself.
    if (m_downloadStudyMode) return findImagesToDownloadForStudy(m_study, m_patient, m_connection);
    auto &manager = OrbiskDownloadManager::sharedInstance();
    m_countAtRoundStart = countCachedImages();
    // A series asks for its whole index range, not just the gap: 40 images give 0 to 39.
    // requestFinished comes here just when images are missing, so the range is not empty.
    if (!manager.beginImageDownload(0, m_series->imageCount() - 1, m_series, m_connection, false,
            sharedAs<OrbiskDownloadManagerDelegate>()))
        return false;
    m_awaitingRequest = true;
    return true;
}

void ModalDownloadView::finishWithMissingImages(qint32 missing)
{
    Log::line(QStringLiteral("Save to device ended with %1 images missing.").arg(missing));
    // The noun follows the total and not the missing count: "1 of 40 images", but "1 of 1 image".
    UIUtilities::showAlert(QStringLiteral("Download Incomplete"),
        QStringLiteral("%1 of %2 %3 could not be saved to the device. Please try again later.")
            .arg(missing)
            .arg(m_totalImagesToDownload)
            .arg(m_totalImagesToDownload == 1 ? QStringLiteral("image") : QStringLiteral("images")));
    scheduleStop();
}

void ModalDownloadView::scheduleStop()
{
    if (m_stopScheduled) return;
    // While this is set, requestFinished returns at once and the check timer is not armed again.
    m_stopScheduled = true;
    // After the current callback has returned.
    std::weak_ptr<ModalDownloadView> self = sharedAs<ModalDownloadView>();
    // The weak pointer lets the screen close before the call runs; the call then does nothing.
    MainRunLoop::main().performAfterDelay(0, [self] {
        if (auto screen = self.lock()) screen->stopDownloadButtonTouched(nullptr);
    });
}

void ModalDownloadView::stopDownloadButtonTouched(UIObject *)
{
    // Read before endDownloading clears it. The state is cleared before the transfer stops, so
    // callbacks caused by stopping find m_downloading false and are ignored.
    const bool wasDownloading = m_downloading;
    endDownloading();
    if (wasDownloading) OrbiskDownloadManager::sharedInstance().stopAllDownloads();
    auto nav = navigationController();
    // Pops just when this screen is on top. A second call, such as a scheduled stop after a touch
    // on the button, therefore does not remove the screen below.
    if (nav && nav->topViewController().get() == this) nav->popViewControllerAnimated(true);
}

// ---- Watchdog -----------------------------------------------------------------

void ModalDownloadView::beginDownloadCheckTimer()
{
    // One timer at a time: a restart re-arms instead of adding a second cycle.
    MainRunLoop::main().cancel(m_checkTimer);
    auto self = sharedAs<ModalDownloadView>(); // the timer holds the screen until it fires
    m_checkTimer = MainRunLoop::main().performAfterDelay(kCheckInterval, [self] {
        // The timer has fired, so its id is dropped before the check, which may arm a new one.
        self->m_checkTimer = 0;
        self->checkDownloadProgress();
    });
}

int ModalDownloadView::pendingCheckTimers() const
{
    // An id of 0 means no timer, so it is tested before the run loop is asked.
    return m_checkTimer && MainRunLoop::main().isPending(m_checkTimer) ? 1 : 0;
}

// Runs once per interval and arms the next check itself, so returning early here ends the watch.
void ModalDownloadView::checkDownloadProgress()
{
    if (!IsDownloading() || !m_downloading) return;
    auto &manager = OrbiskDownloadManager::sharedInstance();
    // The stall test comes first: without a read in the last kStallSeconds the transfer is started
    // again, whether or not a request is awaited.
    if (!manager.hasBeenLessThanNSecondsSinceLastRead(kStallSeconds)) {
        restart();
    } else if (m_awaitingRequest && manager.shouldAllowDownload(false)) {
        // The move ended without a last callback (its last images did not
        // open, so no delegate heard of them): the round is over.
        requestFinished();
        if (!m_downloading) return;
    }
    // A restarted series has already armed a timer through startDownloading. Arming cancels that
    // one first, so a single timer remains.
    if (m_downloading && !m_stopScheduled) beginDownloadCheckTimer();
}

void ModalDownloadView::restart()
{
    if (!m_downloading) return;
    Log::line(QStringLiteral("Restarting the save to device."));
    // Clears the old transfer before a new one is requested; images already cached stay counted.
    OrbiskDownloadManager::sharedInstance().stopAllDownloads();
    // The restart acts on the current screen, which need not be the object this was called on.
    auto screen = currentModalDownloadView();
    if (!screen) return;
    if (screen->m_downloadStudyMode) {
        screen->m_downloadedImageCount = screen->countCachedImages();
        screen->showProgress();
        // The search has just set the starting count to the current one. If it requests nothing,
        // requestFinished stops a complete study and reports an incomplete one.
        if (!screen->findImagesToDownloadForStudy(screen->m_study, screen->m_patient, screen->m_connection))
            screen->requestFinished();
    } else {
        // A series goes through its full start again, which takes a new starting count, so the
        // broken round is not judged as one without progress. The arguments are the screen's own
        // members, so assigning them there changes nothing.
        screen->beginDownloadForSeries(
            screen->m_series, screen->m_study, screen->m_patient, screen->m_connection);
    }
}
