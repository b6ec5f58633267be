/*
 * Fetches a patient's studies and series and serves them as one flat table section, each study as
 * a header row followed by its series. An online connection gets a query whose reply arrives as a
 * message; otherwise the tree comes from the saved data at once. Either way it lands in
 * m_seriesTree before the parent is told, and the parent decides when the table is loaded. Row
 * count, height, cell and tap all read that tree, through locate where a single row is meant.
 * Thumbnails come from the disk cache or are requested, and orbiskImageDownloaded puts arriving
 * ones into the visible rows.
 */
#include "PriorsTable.h"

#include "CellFactory.h"
#include "Classes/core/DateUtilities.h"
#include "Classes/core/OrbiskXMPQuery.h"
#include "Classes/core/OrbiskXMPUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/Log.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITableView.h"
#include "PriorBottom.h"
#include "PriorTop.h"
#include "PriorsCell.h"
#include "PriorsTableDelegate.h"
#include "PriorsViewerLink.h"

const QColor PriorsTable::kTextGrey = QColor::fromRgbF(0.223, 0.223, 0.223, 1.0);
const QString PriorsTable::kPlaceholderIdentifier = QStringLiteral("PriorsPlaceholder");

namespace
{
const QString kCells = QStringLiteral("Cells");
const QString kPriorTop = QStringLiteral("PriorTop");
const QString kPriorsCell = QStringLiteral("PriorsCell");
const QString kPriorBottom = QStringLiteral("PriorBottom");

// The priors query: the patient id as the search key, then every value of
// the patient, its studies and their series.
struct QueryKey {
    const char *group;
    const char *element;
};
const QueryKey kReturnKeys[] = {
    { "0x0010", "0x0010" }, // Patient's Name
    { "0x0008", "0x0020" }, // Study Date
    { "0x0020", "0x000d" }, // Study Instance UID
    { "0x0008", "0x1030" }, // Study Description
    { "0x0008", "0x0050" }, // Accession Number
    { "0x0020", "0x000e" }, // Series Instance UID
    { "0x0008", "0x0021" }, // Series Date
    { "0x0008", "0x0060" }, // Modality
    { "0x0008", "0x103e" }, // Series Description
    { "0x0020", "0x1209" }, // Number of Series Related Instances
    { "0x0008", "0x0080" }, // Institution Name
    { "0x0010", "0x0030" }, // Patient's Birth Date
};

QString orEmpty(const std::optional<QString> &text)
{
    return text.value_or(QString());
}

QString jidOf(const std::shared_ptr<Connection> &connection)
{
    return connection ? orEmpty(connection->jabberID()) : QString();
}

// A reply whose envelope did not open keeps its root but loses every child
// element; a reply with no root at all did not open either.
bool replyOpened(const XmlElement::Ptr &root)
{
    return root && root->childCount() > 0;
}
} // namespace

PriorsTable::PriorsTable() = default;

QString PriorsTable::hostTitle(
    const std::shared_ptr<Patient> &tree, const std::shared_ptr<Connection> &connection)
{
    // A null tree still gives a title, and a null connection counts as offline. Both parts go into
    // one arg call, so a percent sign in a name is not taken for a placeholder.
    const QString name = tree ? orEmpty(tree->name()) : QStringLiteral("No studies found");
    const bool online = connection && connection->isOnline();
    return QStringLiteral("%1 %2").arg(name, online ? QString() : QStringLiteral("(Offline)"));
}

PriorsTable::~PriorsTable()
{
    cancelReplyWait();
    // The manager exists only once the PIN of the run is known; before that
    // nothing can have been registered.
    if (PinProvider::userPin()) OrbiskDownloadManager::sharedInstance().removeDelegate(this);
}

void PriorsTable::setTable(const std::shared_ptr<UITableView> &tableView,
    const std::shared_ptr<PriorsTableDelegate> &parent, const std::shared_ptr<Connection> &connection)
{
    // Replies are decoded and thumbnails fetched with this connection; loadSeriesForPatient uses
    // its own argument for the query and does not change this one. The connection and parent are
    // stored even when there is no table view.
    m_connection = connection;
    m_parent = parent;
    m_seriesTable = tableView;
    if (!m_seriesTable) return;
    // shared_from_this needs the controller to be owned by a shared_ptr already, so this cannot be
    // called while it is being constructed.
    m_seriesTable->setDataSource(shared_from_this());
    m_seriesTable->setDelegate(shared_from_this());
}

void PriorsTable::loadSeriesForPatient(
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    if (!patient) return;
    // Ends the wait of an earlier query, whose timer would otherwise report a failure while the
    // new one is still under way.
    cancelReplyWait();
    if (connection && connection->isOnline()) {
        auto query = std::make_shared<OrbiskXMPQuery>();
        query->addQueryParameter(
            nullptr, QStringLiteral("0x0010"), QStringLiteral("0x0020"), patient->patientId(), true, true);
        for (const auto &key : kReturnKeys)
            query->addQueryParameter(nullptr, QString::fromLatin1(key.group),
                QString::fromLatin1(key.element), std::nullopt, true, false);
        // Only the latest query is kept, so a reply to an earlier one no longer matches and is
        // ignored.
        m_lastSeriesQuery = query;
        // Without an app delegate nothing is sent, but the wait below still starts, so the parent
        // hears of a failure instead of waiting for good.
        if (auto app = TavroAppDelegate::sharedInstance())
            app->sendOrbiskXMPCommand(query, connection, shared_from_this());
        // The pending wait does not keep the table alive.
        std::weak_ptr<PriorsTable> weak = weak_from_this();
        m_replyWait = MainRunLoop::main().performAfterDelay(kReplyWait, [weak] {
            if (auto self = weak.lock()) self->replyWaitEnded();
        });
        return;
    }
    // Offline the parent is told before this method returns, so it has to be ready for the result
    // when it makes the call.
    m_seriesTree = OrbiskDownloadManager::sharedInstance().getSavedPatient(patient, connection);
    tellParentFetchComplete();
}

void PriorsTable::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    // Messages that do not answer the latest query are passed over. The query is not cleared when
    // the wait runs out, so a late reply is still accepted and fills the list.
    if (!message || !m_lastSeriesQuery
        || !OrbiskXMPUtilities::xmppMessageMatchesOrbiskXMPMessageID(
            *message, m_lastSeriesQuery->messageId()))
        return;
    cancelReplyWait();
    auto root = OrbiskXMPBase::getOrbiskXMPElementFromXMPPMessage(*message, m_connection.get());
    if (!replyOpened(root)) {
        Log::line(QStringLiteral("The priors reply could not be read"));
        // An unreadable reply takes the same path as a missing one; a tree from an earlier fetch
        // stays in place.
        replyWaitEnded();
        return;
    }
    m_seriesTree = Patient::seriesTreeWithOrbiskXMPElement(root.get());
    tellParentFetchComplete();
}

void PriorsTable::tellParentFetchComplete()
{
    auto host = parent();
    if (!host) return;
    try {
        // The host may reload the table from inside this call, and the rows are read from
        // m_seriesTree, so the tree has to be stored before this.
        host->priorsFetchComplete(m_seriesTree);
    } catch (...) {
        // The tree is stored; what the host fails at is its own matter.
    }
}

void PriorsTable::replyWaitEnded()
{
    // The timer has fired or been cancelled, so its handle is dropped first; zero stands for no
    // wait pending.
    m_replyWait = 0;
    if (auto host = parent()) host->priorsFetchFailed();
    resumeViewerIfStopped();
}

void PriorsTable::cancelReplyWait()
{
    if (m_replyWait) MainRunLoop::main().cancel(m_replyWait);
    m_replyWait = 0;
}

void PriorsTable::resumeViewerIfStopped()
{
    if (m_downloadsStoppedOnShow) findImageViewerImagesToDownload();
}

void PriorsTable::buildList()
{
    // Lets the end of the slide ask for the list without reloading one that is already there. A
    // new tree needs rebuildList, which reloads each time.
    if (m_listBuilt) return;
    rebuildList();
}

void PriorsTable::rebuildList()
{
    if (m_seriesTable) m_seriesTable->reloadData();
    m_listBuilt = true;
}

std::shared_ptr<OrbiskImage> PriorsTable::cachedThumbnail(const Series &series) const
{
    // A series without a uid has no cache entry to look up, so it counts as having no thumbnail.
    if (!series.uid()) return nullptr;
    return OrbiskImageManager::sharedInstance().getOrbiskImageFromDiskCache(
        0, *series.uid(), jidOf(m_connection), true);
}

void PriorsTable::loadThumbnails()
{
    if (!m_seriesTree) return;
    for (const auto &study : m_seriesTree->studies())
        for (const auto &series : study->series())
            if (!cachedThumbnail(*series) && m_connection && m_connection->isOnline())
                requestThumbnail(series);
}

bool PriorsTable::hasThumbnailsToDownload() const
{
    // No tree means nothing is left to wait for. Otherwise the first series without a cached
    // thumbnail settles the answer, whether or not its row is on screen.
    if (!m_seriesTree) return false;
    const QString jid = jidOf(m_connection);
    for (const auto &study : m_seriesTree->studies())
        for (const auto &series : study->series())
            if (!OrbiskImageManager::sharedInstance().orbiskImageIsCached(
                    0, orEmpty(series->uid()), jid, true))
                return true;
    return false;
}

void PriorsTable::requestThumbnail(const std::shared_ptr<Series> &series)
{
    // The table passes itself as the delegate, and the finished image comes back through
    // orbiskImageDownloaded.
    OrbiskDownloadManager::sharedInstance().beginImageDownload(
        0, 0, series, m_connection, true, shared_from_this());
}

bool PriorsTable::parentShowsRows() const
{
    auto host = parent();
    // A parent that no longer exists counts as hidden, which leaves the table empty.
    return host && host->priorsVisible();
}

PriorsTable::RowRef PriorsTable::locate(int row) const
{
    if (!m_seriesTree || row < 0) return {};
    int first = 0;
    for (const auto &study : m_seriesTree->studies()) {
        const auto &series = study->series();
        // Each study takes one header row plus one per series, so one without series still has a
        // row. With studies of 3 and 2 series, rows 0 to 3 belong to the first and 4 to 6 to the
        // second. Row 5 has offset 1 in the second study, its first series; row 6 has offset 2,
        // its last, and gets the closing row. Row 7 falls through to the empty result.
        const int rows = int(series.size()) + 1;
        if (row < first + rows) {
            const int offset = row - first;
            if (offset == 0) return { study, nullptr, false };
            return { study, series[size_t(offset - 1)], offset == int(series.size()) };
        }
        first += rows;
    }
    return {};
}

int PriorsTable::tableViewNumberOfRowsInSection(UITableView *, int)
{
    if (!parentShowsRows() || !m_seriesTree) return 0;
    int rows = 0;
    // Has to count as locate does, header included: studies of 3 and 2 series give 4 + 3 = 7 rows.
    for (const auto &study : m_seriesTree->studies())
        rows += int(study->series().size()) + 1;
    return rows;
}

std::optional<double> PriorsTable::tableViewHeightForRowAtIndexPath(
    UITableView *, const NSIndexPath &indexPath)
{
    const RowRef ref = locate(indexPath.row);
    // A row that the tree does not have takes no height, matching the placeholder cell made for
    // it.
    if (!ref.reached()) return 0.0;
    if (ref.isStudy()) return kStudyRowHeight;
    return ref.lastOfStudy ? kLastSeriesRowHeight : kSeriesRowHeight;
}

std::shared_ptr<UITableViewCell> PriorsTable::tableViewCellForRowAtIndexPath(
    UITableView *tableView, const NSIndexPath &indexPath)
{
    const RowRef ref = locate(indexPath.row);
    if (!ref.reached()) {
        auto placeholder
            = tableView ? tableView->dequeueReusableCellWithIdentifier(kPlaceholderIdentifier) : nullptr;
        if (!placeholder)
            placeholder
                = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kPlaceholderIdentifier);
        // The placeholder stands for no study or series, so it shows no selection.
        placeholder->setSelectionStyle(UITableViewCellSelectionStyleNone);
        return placeholder;
    }
    if (ref.isStudy()) {
        auto cell = CellFactory::createCellFromNIB(kCells, kPriorTop, tableView);
        if (auto top = std::dynamic_pointer_cast<PriorTop>(cell); top && top->studyDesc()) {
            top->studyDesc()->setText(orEmpty(ref.study->description()));
            // The colour is set along with the text so that a reused row does not keep the white
            // of an earlier tap.
            top->studyDesc()->setTextColor(kTextGrey);
        }
        return cell;
    }
    auto cell
        = CellFactory::createCellFromNIB(kCells, ref.lastOfStudy ? kPriorBottom : kPriorsCell, tableView);
    // PriorBottom derives from PriorsCell, so this cast covers both kinds of series row.
    if (auto row = std::dynamic_pointer_cast<PriorsCell>(cell)) fillSeriesRow(*row, ref);
    return cell;
}

void PriorsTable::fillSeriesRow(PriorsCell &cell, const RowRef &ref)
{
    // The caller has already handled headers and rows not found, the cases in which ref.series is
    // null.
    const Series &series = *ref.series;
    if (cell.seriesDesc()) cell.seriesDesc()->setText(orEmpty(series.description()));
    if (cell.modality()) cell.modality()->setText(orEmpty(series.modality()));
    if (cell.date()) cell.date()->setText(orEmpty(DateUtilities::getFriendlyDateString(series.date())));
    if (cell.seriesDesc()) cell.seriesDesc()->setTextColor(kTextGrey);
    // The series has to be on the cell before showThumbnail, which reads it from there;
    // orbiskImageDownloaded also uses it to find the row for an image.
    cell.setSeries(ref.series);
    if (cell.numberOfImages()) {
        const qint32 cached = OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(
            orEmpty(series.uid()), m_connection, false);
        const qint32 count = series.imageCount();
        // With 3 of 20 stored this reads "3 of 20 images cached"; only a count of exactly 1 gives
        // "image", so 0 reads "images".
        cell.numberOfImages()->setText(
            QStringLiteral("%1 of %2 %3 cached")
                .arg(cached)
                .arg(count)
                .arg(count == 1 ? QStringLiteral("image") : QStringLiteral("images")));
    }
    StyledImageView *thumbnail = cell.thumbnailImage();
    if (!thumbnail) return;
    thumbnail->setRoundedRectangleStyle(5.0);
    thumbnail->setSizesToImage(false);
    thumbnail->setClipsToBounds(true);
    // While the panel is hidden, no thumbnail is read from disk or requested.
    if (!parentShowsRows()) {
        thumbnail->setImage(nullptr);
        thumbnail->setHidden(true);
        return;
    }
    // A cached file that gives no displayable image also counts as missing here, so it is
    // requested again.
    if (!showThumbnail(cell) && series.uid() && m_connection && m_connection->isOnline())
        requestThumbnail(ref.series);
}

// Shows the series' cached thumbnail in the row; false (and the view hidden)
// when it cannot be read.
bool PriorsTable::showThumbnail(PriorsCell &cell) const
{
    // The pointer is used unchecked below, so callers have to make sure the cell has a thumbnail
    // view.
    StyledImageView *thumbnail = cell.thumbnailImage();
    auto image = cell.series() ? cachedThumbnail(*cell.series()) : nullptr;
    std::optional<QImage> levelled = image ? image->getWindowLevelImage() : std::nullopt;
    if (!levelled) {
        thumbnail->setImage(nullptr);
        thumbnail->setHidden(true);
        return false;
    }
    thumbnail->setImage(UIImage::imageWithQImage(*levelled));
    thumbnail->setHidden(false);
    return true;
}

void PriorsTable::tableViewDidSelectRowAtIndexPath(UITableView *tableView, const NSIndexPath &indexPath)
{
    const RowRef ref = locate(indexPath.row);
    // The timers below hold the table, study and series by shared pointer, so a choice is still
    // delivered if the tree is replaced or the panel dropped in the meantime.
    auto self = shared_from_this();
    // The cell may be null or of another type; then only the white highlight is left out, and the
    // choice still goes to the parent.
    auto onScreen = tableView ? tableView->cellForRowAtIndexPath(indexPath) : nullptr;
    if (ref.isStudy()) {
        if (auto top = std::dynamic_pointer_cast<PriorTop>(onScreen); top && top->studyDesc())
            top->studyDesc()->setTextColor(Qt::white);
        auto study = ref.study;
        MainRunLoop::main().performAfterDelay(kChoiceDelay, [self, study] { self->selectedStudy(study); });
        m_lastSelectedCell = onScreen;
    } else if (ref.reached()) {
        if (auto row = std::dynamic_pointer_cast<PriorsCell>(onScreen); row && row->seriesDesc())
            row->seriesDesc()->setTextColor(Qt::white);
        m_lastSelectedCell = onScreen;
        auto series = ref.series;
        auto study = ref.study;
        MainRunLoop::main().performAfterDelay(
            kChoiceDelay, [self, series, study] { self->selectedSeries(series, study); });
    }
    // Runs for each tap, even on a row without a study or series, and turns the text grey again.
    MainRunLoop::main().performAfterDelay(kResetDelay, [self] { self->resetLastSelectedCell(); });
}

void PriorsTable::resetLastSelectedCell()
{
    if (!m_seriesTable) return;
    // Goes through all visible rows rather than just the last one tapped, so several quick taps
    // leave none white. Rows off screen get their grey when they are next filled.
    for (const auto &cell : m_seriesTable->visibleCells()) {
        if (auto row = std::dynamic_pointer_cast<PriorsCell>(cell)) {
            if (row->seriesDesc()) row->seriesDesc()->setTextColor(kTextGrey);
        } else if (auto top = std::dynamic_pointer_cast<PriorTop>(cell)) {
            if (top->studyDesc()) top->studyDesc()->setTextColor(kTextGrey);
        }
    }
}

void PriorsTable::selectedStudy(const std::shared_ptr<Study> &study)
{
    // The choice is dropped if the parent went away during the delay.
    if (auto host = parent()) host->selectedStudy(study);
}

void PriorsTable::selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study)
{
    if (auto host = parent()) host->selectedSeries(series, study);
}

void PriorsTable::findImageViewerImagesToDownload()
{
    if (auto viewer = PriorsViewerLink::current()) viewer->findImagesToDownload();
}

void PriorsTable::orbiskImageDownloaded(const std::shared_ptr<OrbiskImage> &image, qint32, qint32, qint32)
{
    if (!image || !image->seriesId()) return;
    if (m_seriesTable) {
        for (const auto &cell : m_seriesTable->visibleCells()) {
            auto row = std::dynamic_pointer_cast<PriorsCell>(cell);
            // The image is known to have a series id, so a series without a uid never matches it.
            if (!row || !row->series() || row->series()->uid() != image->seriesId() || !row->thumbnailImage())
                continue;
            // The row takes its picture from the disk cache, not from the image passed in, and
            // stays as it is when the cache yields nothing usable.
            auto cached = cachedThumbnail(*row->series());
            auto levelled = cached ? cached->getWindowLevelImage() : std::nullopt;
            if (!levelled) continue;
            StyledImageView *thumbnail = row->thumbnailImage();
            thumbnail->setRoundedRectangleStyle(5.0);
            thumbnail->setImage(UIImage::imageWithQImage(*levelled));
            thumbnail->setSizesToImage(false);
            thumbnail->setClipsToBounds(true);
            thumbnail->setHidden(false);
        }
    }
    // The viewer goes back to its own downloads only when each series in the tree has its
    // thumbnail, including those scrolled out of view.
    if (hasThumbnailsToDownload()) return;
    auto self = shared_from_this();
    MainRunLoop::main().performAfterDelay(kResumeDelay, [self] { self->findImageViewerImagesToDownload(); });
}
