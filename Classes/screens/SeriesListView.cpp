/*
 * Runs the screen that lists a study's series, asks the workstation for them, and starts
 * downloads, removals and DICOM moves. loadSeriesForStudy shows the series the study already holds
 * and, when online and asked to, sends a query. Replies come back through
 * xmppClientDidReceiveMessage, which matches them by message id to the last query, targets request
 * or move request. The awaiting flags and the timed-out flag together decide the spinner, so a
 * flag is set before sendCommand and cleared when the answer comes or the screen goes away.
 * Thumbnails arrive separately, from the disk cache or through the download manager's callback.
 * Saving and removing go through alerts whose button index picks the action.
 */
#include "SeriesListView.h"

#include "CellFactory.h"
#include "Classes/core/Connection.h"
#include "Classes/core/DicomMoveReply.h"
#include "Classes/core/DicomTarget.h"
#include "Classes/core/OrbiskXMPDicomMoveRequest.h"
#include "Classes/core/OrbiskXMPGetDicomTargetsRequest.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/UIUtilities.h"
#include "Classes/transfer/ModalDownloadView.h"
#include "Classes/transfer/OrbiskImage.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/viewer/ImageViewer.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UIActionSheet.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIDevice.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "SeriesCell.h"

namespace
{

const QString kConfirmRemoveTitle = QStringLiteral("Confirm Remove");
const QString kConfirmRemoveMessage
    = QStringLiteral("Are you sure you want to remove this download from your device?");
const QString kResumeRemoveTitle = QStringLiteral("Resume/Remove");
const QString kResumeRemoveMessage
    = QStringLiteral("Do you want to remove this download from your device or resume the download?");
const QString kMoveFailed = QStringLiteral("Move Failed");
const QString kUnreadableAnswer = QStringLiteral("The workstation's answer could not be read.");

// Turns a missing value into an empty string, for labels and requests that need a plain string.
QString text(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

void showAlertWithButtons(const QString &title, const QString &message,
    const std::shared_ptr<UIAlertViewDelegate> &delegate, const QString &cancel, const QStringList &others)
{
    UIAlertView::make(title, message, delegate, cancel, others)->show();
}

// Saved: removal only when every image is there, else removal or resume.
void showRemoveOrResume(bool complete, const std::shared_ptr<UIAlertViewDelegate> &delegate)
{
    // The order of the titles matters to both alert handlers: index 0 is the cancel title, 1 is
    // Yes or Remove, and 2, present only for an incomplete download, is Resume.
    if (complete)
        showAlertWithButtons(kConfirmRemoveTitle, kConfirmRemoveMessage, delegate, QStringLiteral("No"),
            { QStringLiteral("Yes") });
    else
        showAlertWithButtons(kResumeRemoveTitle, kResumeRemoveMessage, delegate, QStringLiteral("Cancel"),
            { QStringLiteral("Remove"), QStringLiteral("Resume") });
}

} // namespace

// ---- Study alerts ---------------------------------------------------------------

void AlertViewDelegate::alertViewClickedButtonAtIndex(UIAlertView *, int buttonIndex)
{
    // Index 0 is No or Cancel and ends here. The pointer is null once the screen is destroyed, so
    // a late answer to an alert does nothing.
    if (buttonIndex > 0 && m_seriesListView) m_seriesListView->doDownloadStudy(buttonIndex);
}

// ---- Creation -------------------------------------------------------------------

SeriesListView::SeriesListView()
    : UIViewController(QStringLiteral("SeriesListView"))
    , m_studyDownloadAlertViewDelegate(std::make_shared<AlertViewDelegate>())
{
    setClassName(QStringLiteral("SeriesListView"));
    // The screen is itself the delegate of the alerts about a single series. Study alerts get this
    // separate object, so the two kinds of answer never reach the same handler.
    m_studyDownloadAlertViewDelegate->setSeriesListView(this);
}

SeriesListView::~SeriesListView()
{
    // The delegate is detached before the object goes, because the alert delegate is shared and
    // can outlive the screen. Stopping all downloads here also ends those begun for thumbnails in
    // processSeriesList.
    MainRunLoop::main().cancel(m_spinnerTimeout);
    m_studyDownloadAlertViewDelegate->setSeriesListView(nullptr);
    auto &manager = OrbiskDownloadManager::sharedInstance();
    manager.removeDelegate(this);
    manager.stopAllDownloads();
}

bool SeriesListView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "seriesList", object, m_seriesList)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "patientName", object, m_patientName)
        || bindOutlet(name, "studyDescription", object, m_studyDescription)
        || bindOutlet(name, "studyDownloadButton", object, m_studyDownloadButton)
        || bindOutlet(name, "footerView", object, m_footerView) || UIViewController::setOutlet(name, object);
}

bool SeriesListView::performAction(const QString &selector, UIObject *sender)
{
    // These strings must stay the same as the selectors given to the bar buttons in viewDidLoad
    // and to the row buttons in tableViewCellForRowAtIndexPath; a name that differs falls through
    // to the base class.
    if (selector == QLatin1String("btnDicomMoveTouched:"))
        btnDicomMoveTouched(sender);
    else if (selector == QLatin1String("goBack"))
        goBack();
    else if (selector == QLatin1String("downloadButtonTouched:"))
        downloadButtonTouched(sender);
    else if (selector == QLatin1String("studyDownloadButtonTouched:"))
        studyDownloadButtonTouched(sender);
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void SeriesListView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    m_series.clear();
    setTitle(QStringLiteral("Series List"));
    auto self = sharedAs<UIObject>();
    m_moveButton = UIBarButtonItem::withSystemItem(
        UIBarButtonSystemItemAction, self, QStringLiteral("btnDicomMoveTouched:"));
    navigationItem()->setRightBarButtonItem(m_moveButton);
    navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::withSystemItem(UIBarButtonSystemItemReply, self, QStringLiteral("goBack")));
    if (m_seriesList) {
        m_seriesList->setDataSource(sharedAs<UITableViewDataSource>());
        m_seriesList->setDelegate(sharedAs<UITableViewDelegate>());
        if (m_footerView) m_seriesList->setTableFooterView(m_footerView);
    }
    // A view loaded again after the screen was filled asks again.
    if (m_study && m_patient && m_connection) loadSeriesForStudy(m_study, m_patient, m_connection, true);
    if (m_footerView) m_footerView->setHidden(true);
}

void SeriesListView::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    if (m_footerView) m_footerView->setHidden(true);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(false, animated);
    // A query withdrawn when another screen covered this one is asked again.
    if (m_seriesQueryWithdrawn && isOnline()) sendSeriesQuery();
    // Runs at each appearance because images may have been cached or removed on another screen;
    // the reload after it lets the rows pick up the new thumbnails and saved states.
    processSeriesList();
    if (m_seriesList) m_seriesList->reloadData();
    updateStudyButton();
}

void SeriesListView::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    auto app = TavroAppDelegate::sharedInstance();
    if (app) {
        app->unregisterTimeoutNotification();
        app->removeMessagesWithDelegate(this);
    }
    // Withdrawn: no answer will come, so nothing is awaited any more.
    m_seriesQueryWithdrawn = m_awaitingSeries;
    m_awaitingSeries = m_awaitingTargets = m_awaitingMove = false;
    updateSpinner();
}

void SeriesListView::didReceiveMemoryWarning()
{
    UIViewController::didReceiveMemoryWarning();
    OrbiskDownloadManager::sharedInstance().removeDelegate(this);
    // Frees the pictures but keeps the series. The next processSeriesList fills them again from
    // the disk cache, or by download when online.
    for (const auto &series : m_series)
        series->setThumbnailImage(QImage());
}

void SeriesListView::goBack()
{
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

bool SeriesListView::isOnline() const
{
    return m_connection && m_connection->isOnline();
}

// ---- Loading --------------------------------------------------------------------

void SeriesListView::loadSeriesForStudy(const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection, bool getNew)
{
    m_connection = connection;
    m_study = study;
    m_patient = patient;
    if (!study || !patient || !connection) return;
    // Asking for the view makes sure it is loaded, since the outlets used below are set only then.
    view();
    if (m_patientName)
        m_patientName->setText(
            QStringLiteral("%1 (%2)").arg(text(patient->name()), text(patient->patientId())));
    if (m_studyDescription) m_studyDescription->setText(text(study->description()));
    // Shows what the study already knows before any answer arrives; offline this is all the screen
    // has.
    m_series = study->series();
    // Thumbnails first: the rows are built at the reload and show what the cache held.
    processSeriesList();
    if (m_seriesList) m_seriesList->reloadData();
    if (!isOnline()) {
        if (m_moveButton) m_moveButton->setEnabled(false);
        setTitle(QStringLiteral("Series List (Offline)"));
        return;
    }
    // Without getNew the list stays as the study holds it and no query is sent from here.
    if (!getNew) return;
    if (m_moveButton) m_moveButton->setEnabled(true);
    sendSeriesQuery();
}

void SeriesListView::sendSeriesQuery()
{
    m_seriesQueryWithdrawn = false;
    auto query = std::make_shared<OrbiskXMPQuery>();
    // The study's uid is the one value to match. The pairs below are DICOM tags, as group and
    // element, sent without a value because they name what each series in the answer should carry.
    query->addQueryParameter(
        nullptr, QStringLiteral("0x0020"), QStringLiteral("0x000d"), m_study->uid(), true, true);
    const std::pair<const char *, const char *> returned[] = { { "0x0020", "0x000e" }, { "0x0008", "0x0021" },
        { "0x0008", "0x0060" }, { "0x0008", "0x103e" }, { "0x0020", "0x1209" }, { "0x0008", "0x0080" } };
    for (const auto &[group, element] : returned)
        query->addQueryParameter(
            nullptr, QLatin1String(group), QLatin1String(element), std::nullopt, true, false);
    // Kept so that the reply can be matched by its message id. A later query replaces it, and a
    // reply to the earlier one then matches nothing and is ignored.
    m_lastQuery = query;
    // The spinner shows only while the list has nothing to show.
    m_awaitingSeries = true;
    sendCommand(query, true);
}

void SeriesListView::sendCommand(const std::shared_ptr<OrbiskXMPBase> &command, bool withTimeout)
{
    auto app = TavroAppDelegate::sharedInstance();
    if (!app) return;
    // The screen is passed as reply delegate, so the answer arrives in
    // xmppClientDidReceiveMessage.
    app->sendOrbiskXMPCommand(command, m_connection, sharedAs<XmppReplyDelegate>());
    if (withTimeout) {
        app->registerTimeoutNotification(kQueryTimeout);
        // The application shows the time-out alert; the spinner stops with it.
        m_timedOut = false;
        // Series and targets requests share this one timer. Cancelling the earlier one keeps it
        // from marking the new request as timed out too soon.
        MainRunLoop::main().cancel(m_spinnerTimeout);
        // A weak pointer, so that a waiting timer does not keep a closed screen alive.
        std::weak_ptr<SeriesListView> self = sharedAs<SeriesListView>();
        m_spinnerTimeout = MainRunLoop::main().performAfterDelay(kQueryTimeout, [self] {
            if (auto screen = self.lock()) {
                // The timer has fired, so its id is dropped and there is nothing left to cancel.
                screen->m_spinnerTimeout = 0;
                screen->m_timedOut = true;
                screen->updateSpinner();
            }
        });
    }
    updateSpinner();
}

void SeriesListView::updateSpinner()
{
    if (!m_actIndicator) return;
    const bool queryShows = m_awaitingSeries && m_series.empty();
    // A move keeps the spinner running whatever the time-out flag says. A series query shows it
    // only with an empty list: with 4 known series it stays still, with none it runs until the
    // answer or the time-out. A targets request shows it regardless of the list.
    const bool run = m_awaitingMove || (!m_timedOut && (queryShows || m_awaitingTargets));
    if (run)
        m_actIndicator->startAnimating();
    else
        m_actIndicator->stopAnimating();
}

// ---- Replies --------------------------------------------------------------------

void SeriesListView::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    if (!message) return;
    // Generic because the three kept commands have different types. A command that was never sent
    // is null and matches nothing.
    auto matches = [&](const auto &command) {
        return command
            && OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*message, command->messageId());
    };
    // Ends the wait before the reply is handled, so the spinner has already been updated when a
    // handler shows an alert or a sheet.
    auto answered = [&](bool &awaiting) {
        if (auto app = TavroAppDelegate::sharedInstance()) app->unregisterTimeoutNotification();
        awaiting = false;
        updateSpinner();
    };
    if (matches(m_lastQuery)) {
        answered(m_awaitingSeries);
        handleSeriesReply(*message);
    } else if (matches(m_lastDicomTargetsRequest)) {
        answered(m_awaitingTargets);
        handleTargetsReply(*message);
    } else if (matches(m_lastDicomMoveRequest)) {
        answered(m_awaitingMove);
        handleMoveReply(*message);
    }
}

void SeriesListView::handleSeriesReply(XmlElement &message)
{
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(message, m_connection.get());
    m_series = Series::seriesWithOrbiskXMPElement(root.get());
    // The study gets the new list as well, since updateStudyButton and doDownloadStudy read the
    // series from the study and not from m_series.
    if (m_study) m_study->setSeries(m_series);
    // Thumbnails are looked up before the reload, because each row copies its picture from the
    // series when it is built.
    processSeriesList();
    if (m_seriesList) m_seriesList->reloadData();
}

void SeriesListView::handleTargetsReply(XmlElement &message)
{
    if (auto failure = OrbiskXMPUtilities::getErrorMessage(message)) {
        UIUtilities::showAlert(QStringLiteral("Sorry"), *failure);
        return;
    }
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(message, m_connection.get());
    auto targets = DicomTarget::dicomTargetsWithOrbiskXMPElement(root.get());
    if (targets.empty()) {
        // Not kept: the next touch of the move button asks the workstation
        // again, since a station may have been added meanwhile.
        UIUtilities::showAlert(
            QStringLiteral("Sorry"), QStringLiteral("There are no DICOM targets available on this system."));
        return;
    }
    // A list with entries is kept for as long as the screen lives, so later touches of the move
    // button open the sheet without asking again.
    m_dicomTargets = std::move(targets);
    presentDicomTargetSelector();
}

void SeriesListView::handleMoveReply(XmlElement &message)
{
    // A plain failure, an answer that does not open, and a move item marked
    // "N" all failed; only the rest is a success.
    if (auto failure = OrbiskXMPUtilities::getErrorMessage(message)) {
        // A failure without readable text still gets an alert with a fixed sentence, never an
        // empty one.
        UIUtilities::showAlert(kMoveFailed, failure->trimmed().isEmpty() ? kUnreadableAnswer : *failure);
        return;
    }
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(message, m_connection.get());
    const auto reply = DicomMoveReply::dicomMoveReplyWithOrbiskXMPElement(root.get());
    switch (reply.outcome) {
    case DicomMoveReply::Outcome::Unreadable:
        UIUtilities::showAlert(kMoveFailed, kUnreadableAnswer);
        return;
    case DicomMoveReply::Outcome::Refused:
        UIUtilities::showAlert(kMoveFailed,
            reply.reason.trimmed().isEmpty() ? QStringLiteral("The workstation did not send the study.")
                                             : reply.reason);
        return;
    case DicomMoveReply::Outcome::Moved:
        UIUtilities::showAlert(QStringLiteral("Success"), QStringLiteral("Move completed"));
        return;
    }
}

// ---- Thumbnails and buttons -----------------------------------------------------

void SeriesListView::processSeriesList()
{
    // The footer shows only while there are no series.
    if (m_footerView) m_footerView->setHidden(!m_series.empty());
    const QString jabberId = m_connection ? text(m_connection->jabberID()) : QString();
    auto &cache = OrbiskImageManager::sharedInstance();
    for (const auto &series : m_series) {
        // Both the cache and the thumbnail callback find a series by its uid, so one without it
        // gets no thumbnail.
        if (!series->uid()) continue;
        if (auto image = cache.getOrbiskImageFromDiskCache(0, *series->uid(), jabberId, true)) {
            Log::line(QStringLiteral("Using Cached Image for: %1").arg(*series->uid()));
            // If no picture can be made from the cached image, the series keeps the thumbnail it
            // had, and no download is started for it.
            if (auto levelled = image->getWindowLevelImage()) series->setThumbnailImage(*levelled);
        } else if (isOnline()) {
            // The result comes back later in orbiskImageDownloaded. Offline, a series missing from
            // the cache is left without a new picture.
            OrbiskDownloadManager::sharedInstance().beginImageDownload(
                0, 0, series, m_connection, true, sharedAs<OrbiskDownloadManagerDelegate>());
        }
    }
    updateStudyButton();
}

void SeriesListView::updateStudyButton()
{
    if (!m_studyDownloadButton) return;
    m_studyDownloadButton->setHidden(m_series.empty());
    // A study with no series is never shown as saved, whatever the download manager would answer
    // for it.
    const bool saved = m_study && !m_study->series().empty()
        && OrbiskDownloadManager::sharedInstance().isStudyDownloaded(m_study, m_patient, m_connection);
    m_studyDownloadButton->setSelected(saved);
}

void SeriesListView::orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> &image, qint32, qint32, qint32)
{
    if (!image || !image->seriesId()) return;
    const QString uid = *image->seriesId();
    auto levelled = image->getWindowLevelImage();
    if (!levelled) return;
    // The series is updated first, so a row that is off screen now gets the picture when it is
    // next built. The loop below then changes the row that is already visible, without reloading
    // the table. A series without a uid never equals the one sought.
    for (const auto &series : m_series)
        if (series->uid() == uid) {
            series->setThumbnailImage(*levelled);
            break;
        }
    if (!m_seriesList) return;
    for (const auto &cell : m_seriesList->visibleCells()) {
        auto row = std::dynamic_pointer_cast<SeriesCell>(cell);
        if (!row || !row->series() || row->series()->uid() != uid || !row->thumbnailView()) continue;
        row->thumbnailView()->setImage(UIImage::imageWithQImage(*levelled));
        // The row hid this view if it was loaded before the thumbnail existed.
        row->thumbnailView()->setHidden(false);
        break;
    }
}

// ---- Table ----------------------------------------------------------------------

int SeriesListView::tableViewNumberOfRowsInSection(UITableView *, int)
{
    return int(m_series.size());
}

std::optional<double> SeriesListView::tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &)
{
    return kRowHeight;
}

std::shared_ptr<UITableViewCell> SeriesListView::tableViewCellForRowAtIndexPath(
    UITableView *tableView, const NSIndexPath &indexPath)
{
    auto cell
        = CellFactory::createCellFromNIB(QStringLiteral("Cells"), QStringLiteral("SeriesCell"), tableView);
    auto row = std::dynamic_pointer_cast<SeriesCell>(cell);
    // The table may ask for a row the list no longer has, or the cell may be of another type. It
    // still gets a cell, a blank one if none could be made.
    if (!row || indexPath.row < 0 || indexPath.row >= int(m_series.size()))
        return cell ? cell : std::make_shared<UITableViewCell>();
    if (auto button = row->downloadButton()) {
        // Removed first, so a reused row never sends the action twice.
        button->removeTarget(this, QStringLiteral("downloadButtonTouched:"), UIControlEventTouchUpInside);
        button->addTarget(
            sharedAs<UIObject>(), QStringLiteral("downloadButtonTouched:"), UIControlEventTouchUpInside);
        // The tag is the index into m_series that downloadButtonTouched reads back, so the table
        // must be reloaded whenever m_series is replaced or reordered.
        button->setTag(indexPath.row);
    }
    row->loadSeries(m_series[indexPath.row], m_study, m_patient, m_connection);
    return row;
}

void SeriesListView::tableViewDidSelectRowAtIndexPath(UITableView *tableView, const NSIndexPath &indexPath)
{
    if (tableView) tableView->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || indexPath.row >= int(m_series.size())) return;
    const auto &series = m_series[indexPath.row];
    // Opening a series counts as use of its cached images, so their cache date is renewed before
    // the viewer opens. Without a uid or a jabber id there is nothing to renew, but the viewer
    // still opens.
    if (series->uid() && m_connection && m_connection->jabberID())
        OrbiskImageManager::sharedInstance().updateCacheDateForSeries(
            *series->uid(), *m_connection->jabberID());
    presentViewer(series);
}

void SeriesListView::presentViewer(const std::shared_ptr<Series> &series)
{
    ImageViewer::openSeries(this, series, m_study, m_patient, m_connection);
}

// ---- DICOM move -----------------------------------------------------------------

void SeriesListView::btnDicomMoveTouched(UIObject *)
{
    // Stations from an earlier answer are offered at once, before the online check. Only when
    // there are none is the workstation asked, and handleTargetsReply then opens the sheet.
    if (m_dicomTargets && !m_dicomTargets->empty()) {
        presentDicomTargetSelector();
        return;
    }
    if (!isOnline()) return;
    m_lastDicomTargetsRequest = OrbiskXMPGetDicomTargetsRequest::request();
    m_awaitingTargets = true;
    sendCommand(m_lastDicomTargetsRequest, true);
}

void SeriesListView::presentDicomTargetSelector()
{
    if (!m_dicomTargets || m_dicomTargets->empty()) return;
    // Cancel is put in as the first ordinary button, which moves the stations up by one: the first
    // station is button 1.
    QStringList buttons { QStringLiteral("Cancel") };
    for (const auto &target : *m_dicomTargets)
        buttons << text(target->displayName());
    auto sheet = std::make_shared<UIActionSheet>(QStringLiteral("Move Study to DICOM Station:"),
        sharedAs<UIActionSheetDelegate>(), QString(), QString(), buttons);
    auto app = TavroAppDelegate::sharedInstance();
    auto tabs = app ? app->tabBarController() : nullptr;
    // Shown from the tab bar when the application has one, otherwise in the screen's own view.
    if (tabs && tabs->tabBar())
        sheet->showFromTabBar(tabs->tabBar());
    else
        sheet->showInView(view().get());
}

void SeriesListView::actionSheetClickedButtonAtIndex(UIActionSheet *, int buttonIndex)
{
    // With 3 stations, only indexes 1 to 3 go on, and they pick entries 0 to 2. Cancel is 0, and a
    // dismissed sheet with a negative index stops here too.
    if (buttonIndex < 1 || !m_dicomTargets || buttonIndex > int(m_dicomTargets->size()) || !m_study) return;
    auto move = std::make_shared<OrbiskXMPDicomMoveRequest>();
    move->setDestinationTarget((*m_dicomTargets)[buttonIndex - 1]);
    // The move covers the whole study, whichever series are in the list or saved.
    move->setElementType(QStringLiteral("study"));
    move->setElementUid(text(m_study->uid()));
    m_lastDicomMoveRequest = move;
    m_awaitingMove = true;
    // No time-out: the spinner runs until the answer.
    sendCommand(move, false);
}

// ---- Saving to the device -------------------------------------------------------

void SeriesListView::downloadButtonTouched(UIObject *sender)
{
    auto button = sender ? sender->sharedAs<UIButton>() : nullptr;
    // The tag was set when the row was built; the range check covers a list that has become
    // shorter since.
    if (!button || button->tag() < 0 || button->tag() >= int(m_series.size())) return;
    // Series and button are remembered because the alert's answer arrives later, in
    // alertViewClickedButtonAtIndex, and carries only an index.
    m_seriesToDownload = m_series[button->tag()];
    m_seriesToDownloadButton = button;
    auto &manager = OrbiskDownloadManager::sharedInstance();
    auto self = sharedAs<UIAlertViewDelegate>();
    // Saved is tested before downloading, so a series that is saved but still loading offers
    // removal or resume. One that is downloading without being saved gets no alert at all.
    if (manager.isSeriesDownloaded(m_seriesToDownload, m_study, m_patient, m_connection)) {
        showRemoveOrResume(OrbiskImageManager::sharedInstance().seriesIsFullyDownloaded(
                               m_seriesToDownload, m_study, m_patient, m_connection),
            self);
        return;
    }
    if (manager.isSeriesDownloading(m_seriesToDownload)) return;
    if (!manager.shouldAllowDownload(true)) return;
    showAlertWithButtons(QStringLiteral("Confirm Download"),
        QStringLiteral("Do you want to download this series to your device?"), self, QStringLiteral("No"),
        { QStringLiteral("Yes") });
}

void SeriesListView::alertViewClickedButtonAtIndex(UIAlertView *, int buttonIndex)
{
    if (buttonIndex <= 0 || !m_seriesToDownload) return;
    auto &manager = OrbiskDownloadManager::sharedInstance();
    // The saved state is read again at the answer, because index 1 has two meanings. For a saved
    // series it is Yes or Remove and removes it; for one not saved it is Yes to the download.
    // Index 2, Resume, always goes to the saving branch.
    if (buttonIndex == 1
        && manager.isSeriesDownloaded(m_seriesToDownload, m_study, m_patient, m_connection)) {
        manager.removeDownloadedSeries(m_seriesToDownload, m_study, m_patient, m_connection);
        if (m_seriesToDownloadButton) m_seriesToDownloadButton->setSelected(false);
        // The rows are built again, so their cached counts follow the removal.
        if (m_seriesList) m_seriesList->reloadData();
    } else {
        // The series is recorded as saved first, and images are fetched only if some are missing.
        // With 12 of 12 cached no download screen opens; with 5 of 12 it does.
        manager.saveSeriesToDevice(m_seriesToDownload, m_study, m_patient, m_connection);
        const QString uid = text(m_seriesToDownload->uid());
        if (OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(uid, m_connection, false)
            < m_seriesToDownload->imageCount())
            if (auto screen = pushSaveScreen())
                screen->beginDownloadForSeries(m_seriesToDownload, m_study, m_patient, m_connection);
        if (m_connection && m_connection->jabberID())
            OrbiskImageManager::sharedInstance().updateCacheDateForSeries(uid, *m_connection->jabberID());
        if (m_seriesToDownloadButton) m_seriesToDownloadButton->setSelected(true);
    }
    // Saving or removing one series can change whether the whole study counts as saved.
    updateStudyButton();
}

std::shared_ptr<ModalDownloadView> SeriesListView::pushSaveScreen()
{
    auto nav = navigationController();
    // Without a navigation controller there is nowhere to show progress. Callers test for null and
    // then skip the download, though the items stay recorded as saved.
    if (!nav) return nullptr;
    auto screen = std::make_shared<ModalDownloadView>();
    nav->pushViewController(screen, true);
    return screen;
}

void SeriesListView::studyDownloadButtonTouched(UIObject *)
{
    // Reset at each touch, so the flag from an earlier removal prompt cannot turn a later Yes into
    // a removal.
    m_removingStudy = false;
    auto &manager = OrbiskDownloadManager::sharedInstance();
    auto delegate = std::static_pointer_cast<UIAlertViewDelegate>(m_studyDownloadAlertViewDelegate);
    if (manager.isStudyDownloaded(m_study, m_patient, m_connection)) {
        // Tells doDownloadStudy that button 1 of this alert means removal. It is also set for the
        // partly saved study below, whose button 1 is Remove Study.
        m_removingStudy = true;
        showRemoveOrResume(
            OrbiskImageManager::sharedInstance().studyIsFullyDownloaded(m_study, m_patient, m_connection),
            delegate);
        return;
    }
    if (!manager.shouldAllowDownload(true)) return;
    // Reached only when the study as a whole is not saved; here some of its series are, so the
    // choice is between dropping those and adding the others.
    if (manager.isStudyPartiallyDownloaded(m_study, m_patient, m_connection)) {
        m_removingStudy = true;
        showAlertWithButtons(kResumeRemoveTitle,
            QStringLiteral("Do you want to remove this study from your device or add the remaining series?"),
            delegate, QStringLiteral("Cancel"),
            { QStringLiteral("Remove Study"), QStringLiteral("Add Remaining") });
        return;
    }
    showAlertWithButtons(QStringLiteral("Confirm Download"),
        QStringLiteral("Do you want to download this study to your device?"), delegate, QStringLiteral("No"),
        { QStringLiteral("Yes") });
}

void SeriesListView::doDownloadStudy(int buttonIndex)
{
    if (!m_study) return;
    auto &manager = OrbiskDownloadManager::sharedInstance();
    // Unlike the series alert, the meaning of button 1 comes from the flag set when the alert was
    // shown. Button 2, Resume or Add Remaining, and a plain Yes both go on to saving.
    if (buttonIndex == 1 && m_removingStudy) {
        manager.removeDownloadedStudy(m_study, m_patient, m_connection);
        if (m_studyDownloadButton) m_studyDownloadButton->setSelected(false);
        if (m_seriesList) m_seriesList->reloadData();
        return;
    }
    // Goes through all the study's series, including those already saved, so the same loop serves
    // a first download, a resume and adding the rest.
    for (const auto &series : m_study->series())
        manager.saveSeriesToDevice(series, m_study, m_patient, m_connection);
    if (m_seriesList) m_seriesList->reloadData();
    // Tested after the saving loop; the download screen opens only when images are still missing
    // from the device.
    if (!OrbiskImageManager::sharedInstance().studyIsFullyDownloaded(m_study, m_patient, m_connection)) {
        if (auto screen = pushSaveScreen()) screen->beginDownloadForStudy(m_study, m_patient, m_connection);
    }
    if (m_studyDownloadButton) m_studyDownloadButton->setSelected(true);
}

// ---- OrientationPatch -----------------------------------------------------------

namespace OrientationPatch
{

// Registers a function that reads the orientation each time it is called, not once at
// installation. The cast carries the device's number over unchanged, so code using the result must
// allow for values other than portrait and landscape.
void install()
{
    // The device's own value, so a device lying flat answers face up or down.
    UIViewController::setInterfaceOrientationProvider(
        [] { return static_cast<UIInterfaceOrientation>(UIDevice::currentDevice().orientation()); });
}

} // namespace OrientationPatch
