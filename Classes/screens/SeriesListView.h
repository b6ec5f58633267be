// The screen of one study: the patient and the study, the study's series with
// a thumbnail of each one's first image, the viewer on the series chosen, the
// study sent to one of the workstation's DICOM stations, and the buttons that
// save a series or the whole study to the device (or remove it again).
//
// The study list pushes a new SeriesListView and then hands over the study:
//     auto screen = std::make_shared<SeriesListView>();
//     navigationController()->pushViewController(screen, true);
//     screen->loadSeriesForStudy(study, patient, connection, getNew);
// getNew: true from a workstation's list (ask the workstation for the
// series), false from the saved studies (show the series saved with it).
//
// The same file holds OrientationPatch: every screen reports the device's
// physical orientation.
#pragma once

#include "Classes/core/XmppMessage.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIActionSheetDelegate.h"
#include "Platform/UI/UIAlertViewDelegate.h"
#include "Platform/UI/UITableViewDataSource.h"
#include "Platform/UI/UITableViewDelegate.h"
#include "Platform/UI/UIViewController.h"

#include <memory>
#include <optional>
#include <vector>

class Connection;
class DicomTarget;
class ModalDownloadView;
class OrbiskXMPDicomMoveRequest;
class OrbiskXMPGetDicomTargetsRequest;
class OrbiskXMPQuery;
class Patient;
class Series;
class SeriesListView;
class Study;
class UIActivityIndicatorView;
class UIBarButtonItem;
class UIButton;
class UILabel;
class UITableView;

// Answers the study alerts, apart from the series alerts the screen answers.
class AlertViewDelegate : public UIAlertViewDelegate
{
public:
    void setSeriesListView(SeriesListView *view) { m_seriesListView = view; }
    SeriesListView *seriesListView() const { return m_seriesListView; }
    void alertViewClickedButtonAtIndex(UIAlertView *alertView, int buttonIndex) override;

private:
    SeriesListView *m_seriesListView = nullptr; // not owned: the screen owns this object
};

class SeriesListView : public UIViewController,
                       public UITableViewDataSource,
                       public UITableViewDelegate,
                       public UIActionSheetDelegate,
                       public UIAlertViewDelegate,
                       public XmppReplyDelegate,
                       public OrbiskDownloadManagerDelegate
{
public:
    static constexpr double kRowHeight = 110.0;
    static constexpr float kQueryTimeout = 10.0f;

    SeriesListView();
    ~SeriesListView() override;

    void loadSeriesForStudy(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient,
        const std::shared_ptr<Connection> &connection, bool getNew);

    // Replies and images.
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total) override;

    // Table.
    int tableViewNumberOfRowsInSection(UITableView *tableView, int section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView *tableView, const NSIndexPath &indexPath) override;

    // DICOM move.
    void btnDicomMoveTouched(UIObject *sender);
    void presentDicomTargetSelector();
    void actionSheetClickedButtonAtIndex(UIActionSheet *actionSheet, int buttonIndex) override;

    // Saving to the device and removing.
    void downloadButtonTouched(UIObject *sender);
    void alertViewClickedButtonAtIndex(UIAlertView *alertView, int buttonIndex) override;
    void studyDownloadButtonTouched(UIObject *sender);
    void doDownloadStudy(int buttonIndex);

    void processSeriesList();
    void goBack();

    // Fields.
    UITableView *seriesList() const { return m_seriesList.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    UILabel *patientName() const { return m_patientName.get(); }
    UILabel *studyDescription() const { return m_studyDescription.get(); }
    UIButton *studyDownloadButton() const { return m_studyDownloadButton.get(); }
    UIView *footerView() const { return m_footerView.get(); }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }
    const std::shared_ptr<Study> &study() const { return m_study; }
    const std::shared_ptr<Patient> &patient() const { return m_patient; }
    const std::vector<std::shared_ptr<Series>> &series() const { return m_series; }
    const std::shared_ptr<OrbiskXMPQuery> &lastQuery() const { return m_lastQuery; }
    const std::shared_ptr<OrbiskXMPGetDicomTargetsRequest> &lastDicomTargetsRequest() const
    {
        return m_lastDicomTargetsRequest;
    }
    const std::shared_ptr<OrbiskXMPDicomMoveRequest> &lastDicomMoveRequest() const
    {
        return m_lastDicomMoveRequest;
    }
    const std::optional<std::vector<std::shared_ptr<DicomTarget>>> &dicomTargets() const
    {
        return m_dicomTargets;
    }
    const std::shared_ptr<Series> &seriesToDownload() const { return m_seriesToDownload; }
    bool removingStudy() const { return m_removingStudy; }
    AlertViewDelegate *studyDownloadAlertViewDelegate() const
    {
        return m_studyDownloadAlertViewDelegate.get();
    }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void sendCommand(const std::shared_ptr<OrbiskXMPBase> &command, bool withTimeout);
    void updateSpinner();
    void presentViewer(const std::shared_ptr<Series> &series);
    void sendSeriesQuery();
    void handleSeriesReply(XmlElement &message);
    void handleTargetsReply(XmlElement &message);
    void handleMoveReply(XmlElement &message);
    void updateStudyButton();
    std::shared_ptr<ModalDownloadView> pushSaveScreen();
    bool isOnline() const;

    std::shared_ptr<UITableView> m_seriesList;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UILabel> m_patientName;
    std::shared_ptr<UILabel> m_studyDescription;
    std::shared_ptr<UIButton> m_studyDownloadButton;
    std::shared_ptr<UIView> m_footerView;
    std::shared_ptr<UIBarButtonItem> m_moveButton;

    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
    std::vector<std::shared_ptr<Series>> m_series;
    std::shared_ptr<OrbiskXMPQuery> m_lastQuery;
    std::shared_ptr<OrbiskXMPGetDicomTargetsRequest> m_lastDicomTargetsRequest;
    std::shared_ptr<OrbiskXMPDicomMoveRequest> m_lastDicomMoveRequest;
    std::optional<std::vector<std::shared_ptr<DicomTarget>>> m_dicomTargets;

    std::shared_ptr<AlertViewDelegate> m_studyDownloadAlertViewDelegate;
    std::shared_ptr<Series> m_seriesToDownload;
    std::shared_ptr<UIButton> m_seriesToDownloadButton;
    bool m_removingStudy = false;

    // Commands sent and not yet answered; a series query withdrawn when the
    // screen was covered is sent again when it shows again.
    bool m_awaitingSeries = false;
    bool m_awaitingTargets = false;
    bool m_awaitingMove = false;
    bool m_seriesQueryWithdrawn = false;
    bool m_timedOut = false;
    MainRunLoop::CallId m_spinnerTimeout = 0;
};

// Every view controller answers interfaceOrientation with the device's
// physical orientation (face up and face down included).
namespace OrientationPatch
{
void install();
}
