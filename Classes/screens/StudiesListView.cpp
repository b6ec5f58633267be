/*
 * Lists patients with their studies, either page by page from a workstation or, when only
 * favorites are shown, from the patients saved on the device. A query is remembered as it is sent;
 * its reply is recognised by message id, added to the rows, merged by patient id and shown. The
 * offset counts the records received so far and must be right before the next query goes out.
 * Touching a study opens its series screen. A reply is still taken in while another screen covers
 * this one, but is withdrawn once this one leaves the navigation stack.
 */
#include "StudiesListView.h"

#include "CellFactory.h"
#include "Classes/core/Connection.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITableView.h"
#include "SeriesListView.h"

#include <QHash>
#include <algorithm>
#include <limits>

namespace
{
// Both halves are kept as the hexadecimal text handed to the query. They point to string literals,
// so nothing has to free them.
struct Key {
    const char *group;
    const char *element;
};
// The study list asks for these; the search for the first nine.
const Key kStudyKeys[] = { { "0x0020", "0x000d" }, { "0x0008", "0x0020" }, { "0x0010", "0x0010" },
    { "0x0010", "0x0020" }, { "0x0008", "0x0061" }, { "0x0008", "0x1030" }, { "0x0020", "0x1206" },
    { "0x0008", "0x0050" }, { "0x0010", "0x0040" }, { "0x0010", "0x0030" } };
// Counted from the front of kStudyKeys, so the order there matters: the last pair, 0x0010 and
// 0x0030, is asked for by the study list alone. A key inserted before it would push another pair
// out of the search.
constexpr int kSearchKeyCount = 9;
} // namespace

StudiesListView::StudiesListView()
    : UIViewController(QStringLiteral("StudiesListView"))
{
    setClassName(QStringLiteral("StudiesListView"));
    // Runs here and once more in awakeFromNib, so a screen made in code and one made from a layout
    // both get their bar buttons.
    initView();
}

StudiesListView::~StudiesListView() = default;

void StudiesListView::awakeFromNib()
{
    UIViewController::awakeFromNib();
    initView();
}

// Empties the list, returns to offset 0 and makes new bar buttons, so rows loaded before a second
// run would be lost.
void StudiesListView::initView()
{
    m_currentOffset = 0;
    m_patients.clear();
    // Bar buttons target the screen weakly, so they can be made before it is shared.
    auto self = weak_from_this().lock();
    if (!m_showFavoritesOnly)
        navigationItem()->setLeftBarButtonItem(
            UIBarButtonItem::withSystemItem(UIBarButtonSystemItemReply, self, QStringLiteral("goBack")));
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::withSystemItem(
        UIBarButtonSystemItemSearch, self, QStringLiteral("searchButtonTouched:")));
}

bool StudiesListView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "studiesList", object, m_studiesList)
        || bindOutlet(name, "showMoreButton", object, m_showMoreButton)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "noRecordsLabel", object, m_noRecordsLabel)
        || bindOutlet(name, "footerView", object, m_footerView) || UIViewController::setOutlet(name, object);
}

// The back button made in initView sends goBack without a colon; the spelling with one is accepted
// as well.
bool StudiesListView::performAction(const QString &selector, UIObject *sender)
{
    if (selector == QLatin1String("showMoreButtonTouched:"))
        showMoreButtonTouched(sender);
    else if (selector == QLatin1String("searchButtonTouched:"))
        searchButtonTouched(sender);
    else if (selector == QLatin1String("goBack") || selector == QLatin1String("goBack:"))
        goBack();
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void StudiesListView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // The items made before the screen was shared had no target yet.
    auto self = sharedAs<UIObject>();
    if (auto left = navigationItem()->leftBarButtonItem()) left->setTarget(self);
    if (auto right = navigationItem()->rightBarButtonItem()) right->setTarget(self);
    // Made transparent rather than hidden, because rebuildList fades the label in and out through
    // its alpha.
    if (m_noRecordsLabel) m_noRecordsLabel->setAlpha(0);
    if (m_studiesList) {
        m_studiesList->setRowHeight(kRowHeight);
        m_studiesList->setDataSource(sharedAs<UITableViewDataSource>());
        m_studiesList->setDelegate(sharedAs<UITableViewDelegate>());
        // setFooterVisible reaches the footer through the table, so it has no effect on it before
        // this step.
        if (m_footerView) m_studiesList->setTableFooterView(m_footerView);
    }
}

void StudiesListView::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Saved patients are read again at each appearance, so changes made to them on another screen
    // show on return.
    if (m_showFavoritesOnly) loadFavorites();
    updateStudyThumbnailSizes(false);
}

void StudiesListView::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    // Only the timeout ends here. The query itself stays out, since its reply is still wanted when
    // the list is merely covered.
    if (auto app = TavroAppDelegate::sharedInstance()) app->unregisterTimeoutNotification();
}

void StudiesListView::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
    // Covered by the search form or a series list it stays; taken off its
    // stack it is gone, and no reply may reach it any more.
    auto nav = navigationController();
    // Without a navigation controller the screen counts as off the stack.
    const bool onStack = nav
        && std::any_of(nav->viewControllers().begin(), nav->viewControllers().end(),
            [this](const auto &controller) { return controller.get() == this; });
    if (!onStack) withdrawCommands();
}

void StudiesListView::withdrawCommands()
{
    // The flag is set when a query is sent and is not cleared by its reply, so it tells that
    // something was sent, not that an answer is still due.
    if (!m_commandsQueued) return;
    m_commandsQueued = false;
    if (auto app = TavroAppDelegate::sharedInstance()) app->removeMessagesWithDelegate(this);
    if (m_actIndicator) m_actIndicator->stopAnimating();
}

void StudiesListView::didRotateFromInterfaceOrientation(UIInterfaceOrientation from)
{
    UIViewController::didRotateFromInterfaceOrientation(from);
    updateStudyThumbnailSizes(true);
}

void StudiesListView::loadPatientsForConnection(const std::shared_ptr<Connection> &connection)
{
    m_connection = connection;
    // A null connection counts as offline. Then the title becomes, for example, "Ward (Offline)",
    // the offset returns to 0 and nothing is asked.
    const bool online = connection && connection->isOnline();
    setTitle(
        QStringLiteral("%1 %2").arg(connection ? connection->connectionName().value_or(QString()) : QString(),
            online ? QString() : QStringLiteral("(Offline)")));
    m_currentOffset = 0;
    if (!online) return;
    auto query = std::make_shared<OrbiskXMPQuery>();
    // All ten keys go in without a value, unlike in a search, where some carry one to match.
    for (const Key &key : kStudyKeys)
        query->addQueryParameter(
            nullptr, QLatin1String(key.group), QLatin1String(key.element), std::nullopt, true, false);
    loadOrbiskXMPQuery(query);
}

// Sends the query for one page. The caller has m_currentOffset ready: 0 for a new list, the number
// of records received so far for the next page.
void StudiesListView::loadOrbiskXMPQuery(const std::shared_ptr<OrbiskXMPQuery> &query)
{
    // Loads the layout if that has not happened yet; until then the outlets used below are null.
    view();
    // Hidden while a query is out, so the next page can't be asked for before this one is in. The
    // reply shows it again only if it held records.
    if (m_showMoreButton) m_showMoreButton->setHidden(true);
    if (m_actIndicator) m_actIndicator->startAnimating();
    // Set before sending, because the reply is recognised by this query's message id.
    m_lastQuery = query;
    query->setOffset(m_currentOffset);
    query->setCount(kPageSize);
    auto app = TavroAppDelegate::sharedInstance();
    if (!app) return;
    app->sendOrbiskXMPCommand(query, m_connection, sharedAs<XmppReplyDelegate>());
    m_commandsQueued = true;
    // The matching reply, or leaving the screen, takes the timeout off again.
    app->registerTimeoutNotification(kReplyTimeout);
}

void StudiesListView::showMoreButtonTouched(UIObject *)
{
    loadCurrentPatientPage();
}

void StudiesListView::loadCurrentPatientPage()
{
    // Null until a first query has gone out. After that the same query is sent again with its keys
    // and values, so a search's filters also hold for its later pages.
    if (!m_lastQuery) return;
    m_lastQuery->setOffset(m_currentOffset);
    loadOrbiskXMPQuery(m_lastQuery);
}

void StudiesListView::setFooterVisible(bool visible)
{
    if (m_studiesList && m_studiesList->tableFooterView())
        m_studiesList->tableFooterView()->setHidden(!visible);
}

void StudiesListView::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    // A reply with another id, such as one for a query since replaced by a new search, is dropped,
    // so its records don't mix with the new rows.
    if (!message || !m_lastQuery
        || !OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(*message, m_lastQuery->messageId()))
        return;
    auto app = TavroAppDelegate::sharedInstance();
    if (app) app->unregisterTimeoutNotification();
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*message, m_connection.get());
    auto records = Patient::patientsWithOrbiskXMPElement(root.get());
    if (records.size() > size_t(kMaxRecordsPerReply)) {
        Log::line(QStringLiteral("A reply held %1 records; the first %2 are listed.")
                      .arg(records.size())
                      .arg(kMaxRecordsPerReply));
        // Cut before the records are counted, so the offset moves by those kept and the next page
        // starts at the first one dropped.
        records.resize(size_t(kMaxRecordsPerReply));
    }
    const qint32 n = qint32(records.size());
    view();
    if (n > 0) {
        // Moves by records, not by rows: 20 records merged into 15 rows still take it from 0 to
        // 20. The sum is made in 64 bits and capped, so it can't overflow into a negative offset.
        m_currentOffset
            = qint32(std::min<qint64>(qint64(m_currentOffset) + n, std::numeric_limits<qint32>::max()));
        if (m_showMoreButton) m_showMoreButton->setHidden(false);
        setFooterVisible(true);
    } else {
        // An empty page marks the end. The more button was hidden when the query was sent and
        // stays so.
        setFooterVisible(false);
    }
    // Appended first and merged afterwards, so a patient whose records are spread over two pages
    // still ends up in one row.
    m_patients.insert(m_patients.end(), records.begin(), records.end());
    combinePatientRecords();
    for (auto &patient : m_patients)
        patient->setConnection(m_connection);
    rebuildList();
    if (m_actIndicator) m_actIndicator->stopAnimating();
}

void StudiesListView::combinePatientRecords()
{
    // One row per patient id, at the place of its first record, carrying the
    // studies of all its records in order of arrival. Records without an id
    // stay rows of their own.
    std::vector<std::shared_ptr<Patient>> rows;
    rows.reserve(m_patients.size());
    // Gives the index in rows for each patient id; the indexes stay right because rows only grows
    // at its end. Records with the ids A, B, A give the rows A and B, the first holding the
    // studies of both A records.
    QHash<QString, size_t> rowOfId;
    for (auto &record : m_patients) {
        if (!record->patientId()) {
            rows.push_back(record);
            continue;
        }
        auto found = rowOfId.constFind(*record->patientId());
        if (found == rowOfId.constEnd()) {
            rowOfId.insert(*record->patientId(), rows.size());
            rows.push_back(record);
            continue;
        }
        auto &row = rows[*found];
        // The same object listed twice would otherwise get its own studies appended to itself.
        if (row == record) continue;
        auto studies = row->studies();
        studies.insert(studies.end(), record->studies().begin(), record->studies().end());
        // This alters the first record's own object, so whoever else holds that patient sees the
        // added studies too.
        row->setStudies(studies);
    }
    m_patients = std::move(rows);
}

void StudiesListView::rebuildList()
{
    // The label fades over half a second, in for an empty list and out otherwise. The table
    // reloads outside the animation.
    UIView::beginAnimations();
    UIView::setAnimationDuration(0.5);
    if (m_noRecordsLabel) m_noRecordsLabel->setAlpha(m_patients.empty() ? 1.0 : 0.0);
    UIView::commitAnimations();
    if (m_studiesList) m_studiesList->reloadData();
}

void StudiesListView::loadPatients(const std::vector<std::shared_ptr<Patient>> &patients)
{
    // The rows are taken as given: unlike those of a reply they are not merged by patient id, and
    // the offset stays as it was.
    m_patients = patients;
    rebuildList();
}

void StudiesListView::loadFavorites()
{
    view(); // the footer exists once the layout is loaded
    setFooterVisible(false);
    m_patients = OrbiskDownloadManager::sharedInstance().getSavedPatients();
    // The search asks a workstation, which the saved list does not do, so its button is taken
    // away.
    navigationItem()->setRightBarButtonItem(nullptr);
    rebuildList();
}

void StudiesListView::updateStudyThumbnailSizes(bool animated)
{
    if (!m_studiesList) return;
    if (animated) {
        UIView::beginAnimations();
        UIView::setAnimationDuration(0.1);
    }
    // Only the cells now in sight are resized, and one of another type than PatientCell is passed
    // over.
    for (auto &cell : m_studiesList->visibleCells())
        if (auto row = std::dynamic_pointer_cast<PatientCell>(cell)) row->updateStudyThumbnailSizes();
    if (animated) UIView::commitAnimations();
}

int StudiesListView::tableViewNumberOfRowsInSection(UITableView *, int)
{
    return int(m_patients.size());
}

std::shared_ptr<UITableViewCell> StudiesListView::tableViewCellForRowAtIndexPath(
    UITableView *tableView, const NSIndexPath &indexPath)
{
    auto cell
        = CellFactory::createCellFromNIB(QStringLiteral("Cells"), QStringLiteral("PatientCell"), tableView);
    auto row = std::dynamic_pointer_cast<PatientCell>(cell);
    // The table gets a cell in any case: a blank one if loading failed, or the loaded one left
    // unfilled if it is of another type.
    if (!row) return cell ? cell : std::make_shared<UITableViewCell>();
    row->setDelegate(sharedAs<PatientCellDelegate>());
    const int index = indexPath.row;
    // An index outside the rows leaves the cell without a patient instead of reading past the
    // vector.
    if (index >= 0 && index < int(m_patients.size())) row->loadPatient(m_patients[size_t(index)]);
    return row;
}

void StudiesListView::searchButtonTouched(UIObject *)
{
    auto nav = navigationController();
    if (!nav) return;
    auto search = std::make_shared<StudySearchView>();
    // The form hands its values back through this delegate, which then starts the new query.
    search->setDelegate(sharedAs<StudySearchViewDelegate>());
    nav->pushViewController(search, true);
}

void StudiesListView::studySearchViewPatientNameAccessionNumberModalityStartDate(StudySearchView *,
    const QString &patientName, const QString &accessionNumber, const std::optional<QString> &modality,
    const std::optional<QDateTime> &startDate)
{
    // Without this reset the search would begin at the old list's offset and its records would be
    // added below the old rows.
    m_currentOffset = 0;
    m_patients.clear();
    rebuildList();
    auto query = std::make_shared<OrbiskXMPQuery>();
    for (int i = 0; i < kSearchKeyCount; ++i) {
        const QString group = QLatin1String(kStudyKeys[i].group);
        const QString element = QLatin1String(kStudyKeys[i].element);
        std::optional<QString> value;
        // The start is written in local time down to the second, then a hyphen leaves the range
        // open at its later end, as in DICOM range matching: a start at 14:30:00 ends in 143000-.
        if (group == QLatin1String("0x0008") && element == QLatin1String("0x0020") && startDate)
            value = startDate->toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('-');
        else if (group == QLatin1String("0x0010") && element == QLatin1String("0x0010")
            && !patientName.isEmpty())
            value = patientName;
        else if (group == QLatin1String("0x0008") && element == QLatin1String("0x0061") && modality
            && !modality->isEmpty())
            value = modality;
        else if (group == QLatin1String("0x0008") && element == QLatin1String("0x0050")
            && !accessionNumber.isEmpty())
            value = accessionNumber;
        // A field left empty still adds its key, without a value and with false at the end, so it
        // is asked for but not matched on.
        query->addQueryParameter(nullptr, group, element, value, true, value.has_value());
    }
    loadOrbiskXMPQuery(query);
}

void StudiesListView::patientCellDidSelectStudy(PatientCell *cell, const std::shared_ptr<Study> &study)
{
    auto nav = navigationController();
    if (!nav || !cell || !study) return;
    // This may be null; a saved study is then opened with a null connection instead of one read
    // from the patient.
    auto patient = cell->patient();
    auto screen = std::make_shared<SeriesListView>();
    nav->pushViewController(screen, true);
    // A saved study shows the series saved with it, on its saved workstation record.
    if (m_showFavoritesOnly)
        screen->loadSeriesForStudy(study, patient, patient ? patient->connection() : nullptr, false);
    else
        screen->loadSeriesForStudy(study, patient, m_connection, true);
}

void StudiesListView::goBack()
{
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
