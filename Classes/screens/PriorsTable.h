// The controller behind the priors list on every device: fetches the study
// and series tree of the viewer's patient (the priors query, or the saved copy
// while the workstation is offline), fills and sizes the rows, fetches missing
// thumbnails, handles taps and tells its host. Main thread only.
#pragma once

#include "Classes/core/XmppMessage.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UITableViewDataSource.h"
#include "Platform/UI/UITableViewDelegate.h"

#include <QColor>
#include <memory>

class OrbiskImage;
class OrbiskXMPQuery;
class Patient;
class PriorsCell;
class PriorsTableDelegate;
class Series;
class Study;
class UITableView;

class PriorsTable : public std::enable_shared_from_this<PriorsTable>,
                    public UITableViewDataSource,
                    public UITableViewDelegate,
                    public XmppReplyDelegate,
                    public OrbiskDownloadManagerDelegate
{
public:
    static constexpr double kStudyRowHeight = 44;
    static constexpr double kSeriesRowHeight = 85;
    static constexpr double kLastSeriesRowHeight = 90;
    static constexpr double kChoiceDelay = 0.1;
    static constexpr double kResetDelay = 0.2;
    static constexpr double kResumeDelay = 0.1;
    // How long a priors reply may take before the host stops waiting; a later
    // reply to the same query is still taken.
    static constexpr double kReplyWait = 10;
    static const QColor kTextGrey;

    PriorsTable();
    ~PriorsTable() override;

    const std::shared_ptr<OrbiskXMPQuery> &lastSeriesQuery() const { return m_lastSeriesQuery; }
    const std::shared_ptr<Patient> &seriesTree() const { return m_seriesTree; }
    void setSeriesTree(const std::shared_ptr<Patient> &tree) { m_seriesTree = tree; }
    const std::shared_ptr<UITableView> &seriesTable() const { return m_seriesTable; }
    void setSeriesTable(const std::shared_ptr<UITableView> &table) { m_seriesTable = table; }
    std::shared_ptr<PriorsTableDelegate> parent() const { return m_parent.lock(); }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }
    bool listBuilt() const { return m_listBuilt; }
    const std::shared_ptr<UITableViewCell> &lastSelectedCell() const { return m_lastSelectedCell; }
    bool downloadsStoppedOnShow() const { return m_downloadsStoppedOnShow; }
    // A priors query is out and its answer not yet in (nor given up on).
    bool isFetching() const { return m_replyWait != 0; }
    void setDownloadsStoppedOnShow(bool stopped) { m_downloadsStoppedOnShow = stopped; }

    // setTable:andParent:andConnection:
    void setTable(const std::shared_ptr<UITableView> &tableView,
        const std::shared_ptr<PriorsTableDelegate> &parent, const std::shared_ptr<Connection> &connection);
    void loadSeriesForPatient(
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;

    void buildList();
    void rebuildList();
    void loadThumbnails();
    bool hasThumbnailsToDownload() const;
    void resetLastSelectedCell();
    void selectedStudy(const std::shared_ptr<Study> &study);
    void selectedSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study);
    void findImageViewerImagesToDownload();
    void orbiskImageDownloaded(
        const std::shared_ptr<OrbiskImage> &image, qint32 index, qint32 remaining, qint32 total);

    int numberOfSectionsInTableView(UITableView *) override { return 1; }
    QString tableViewTitleForHeaderInSection(UITableView *, int) override { return QString(); }
    int tableViewNumberOfRowsInSection(UITableView *tableView, int section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath) override;
    void tableViewDidSelectRowAtIndexPath(UITableView *tableView, const NSIndexPath &indexPath) override;
    bool tableViewCanEditRowAtIndexPath(UITableView *, const NSIndexPath &) override { return false; }

    // What the host shows above the list: the patient's name and a blank,
    // followed by "(Offline)" while the workstation is offline.
    static QString hostTitle(
        const std::shared_ptr<Patient> &tree, const std::shared_ptr<Connection> &connection);

    // The reuse identifier of the empty row given for an index the tree no
    // longer reaches (the table view still counts the rows of an older tree).
    static const QString kPlaceholderIdentifier;

private:
    // Where a row index lands in the tree: a study's header row, one of its
    // series (the last one or not), or nothing.
    struct RowRef {
        std::shared_ptr<Study> study;
        std::shared_ptr<Series> series;
        bool lastOfStudy = false;
        bool reached() const { return study != nullptr; }
        bool isStudy() const { return study && !series; }
    };
    RowRef locate(int row) const;
    bool parentShowsRows() const;
    void fillSeriesRow(PriorsCell &cell, const RowRef &ref);
    // The cached thumbnail of a series, or none.
    std::shared_ptr<OrbiskImage> cachedThumbnail(const Series &series) const;
    bool showThumbnail(PriorsCell &cell) const;
    void requestThumbnail(const std::shared_ptr<Series> &series);
    void tellParentFetchComplete();
    void replyWaitEnded();
    void cancelReplyWait();
    void resumeViewerIfStopped();

    std::shared_ptr<OrbiskXMPQuery> m_lastSeriesQuery;
    std::shared_ptr<Patient> m_seriesTree;
    std::shared_ptr<UITableView> m_seriesTable;
    std::weak_ptr<PriorsTableDelegate> m_parent;
    std::shared_ptr<Connection> m_connection;
    bool m_listBuilt = false;
    std::shared_ptr<UITableViewCell> m_lastSelectedCell;
    bool m_downloadsStoppedOnShow = false;
    MainRunLoop::CallId m_replyWait = 0;
};
