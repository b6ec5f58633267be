// The save-to-device screen: drives the download of every image of a series
// or a study that the disk cache lacks, shows the progress in a bottle, keeps
// the desktop awake, restarts a stalled or disconnected download and closes
// when everything has arrived, when nothing more can be fetched, or on Stop.
// While it downloads, the download manager hands images to the main thread
// one at a time (IsDownloading).
#pragma once

#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIViewController.h"

#include <atomic>
#include <memory>

class Connection;
class FillerBarView;
class Patient;
class SearchlightLabel;
class Series;
class Study;
class UILabel;

class ModalDownloadView : public UIViewController, public OrbiskDownloadManagerDelegate
{
public:
    static constexpr double kCheckInterval = 5.0;
    static constexpr double kStallSeconds = 30.0;
    static constexpr double kRestartDelay = 1.0;

    ModalDownloadView();
    ~ModalDownloadView() override;

    // Read by the download manager on the XMPP client thread.
    static bool IsDownloading();
    // The screen whose view was loaded last, while it exists.
    static std::shared_ptr<ModalDownloadView> currentModalDownloadView();
    // The disconnect notice: restarts the current download a second later.
    static void downloadDidFail();
    static void restartDownloads();

    void beginDownloadForSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void beginDownloadForStudy(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection);
    // Requests the next run of missing images of the study; true when one went out.
    bool findImagesToDownloadForStudy(const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);

    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total) override;
    void stopDownloadButtonTouched(UIObject *sender);

    void beginDownloadCheckTimer();
    void checkDownloadProgress();
    void restart();

    const std::shared_ptr<Series> &series() const { return m_series; }
    void setSeries(const std::shared_ptr<Series> &value) { m_series = value; }
    const std::shared_ptr<Study> &study() const { return m_study; }
    void setStudy(const std::shared_ptr<Study> &value) { m_study = value; }
    const std::shared_ptr<Patient> &patient() const { return m_patient; }
    void setPatient(const std::shared_ptr<Patient> &value) { m_patient = value; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }
    void setConnection(const std::shared_ptr<Connection> &value) { m_connection = value; }
    FillerBarView *downloadBar() const { return m_downloadBar.get(); }
    UILabel *lblInfo() const { return m_lblInfo.get(); }
    qint32 downloadedImageCount() const { return m_downloadedImageCount; }
    void setDownloadedImageCount(qint32 value) { m_downloadedImageCount = value; }
    qint32 totalImagesToDownload() const { return m_totalImagesToDownload; }
    void setTotalImagesToDownload(qint32 value) { m_totalImagesToDownload = value; }
    bool downloadStudyMode() const { return m_downloadStudyMode; }
    void setDownloadStudyMode(bool value) { m_downloadStudyMode = value; }
    // Tests: the watchdog timers pending for this screen (never more than one).
    int pendingCheckTimers() const;

    void viewDidLoad() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void startDownloading();
    void endDownloading();
    qint32 countCachedImages() const;
    void showProgress();
    // A request ended (its last image came, or nothing is pending any more):
    // recount from the cache and ask again for what is missing, or finish.
    void requestFinished();
    bool requestMissingImages();
    void finishWithMissingImages(qint32 missing);
    void scheduleStop();

    std::shared_ptr<Series> m_series;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<FillerBarView> m_downloadBar;
    std::shared_ptr<UILabel> m_lblInfo;
    std::shared_ptr<SearchlightLabel> m_searchlight;
    qint32 m_downloadedImageCount = 0;
    qint32 m_totalImagesToDownload = 0;
    bool m_downloadStudyMode = false;
    bool m_downloading = false; // this screen holds the class-wide flag
    bool m_awaitingRequest = false;
    bool m_stopScheduled = false;
    qint32 m_countAtRoundStart = -1;
    MainRunLoop::CallId m_checkTimer = 0;

    static std::atomic<bool> s_downloadInProgress;
};
