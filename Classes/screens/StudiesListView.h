// The patients of one workstation, one row per patient with its studies as
// pages: asked for 25 records at a time, searched, and combined by patient id.
// The same screen lists the patients saved on the device in the Downloaded tab.
#pragma once

#include "Classes/core/XmppMessage.h"
#include "Classes/screens/PatientCell.h"
#include "Classes/screens/StudySearchView.h"
#include "Platform/UI/UITableViewDataSource.h"
#include "Platform/UI/UITableViewDelegate.h"
#include "Platform/UI/UIViewController.h"

#include <QDateTime>
#include <memory>
#include <optional>
#include <vector>

class Connection;
class OrbiskXMPQuery;
class Patient;
class Study;
class UIActivityIndicatorView;
class UIButton;
class UILabel;
class UITableView;

class StudiesListView : public UIViewController,
                        public UITableViewDataSource,
                        public UITableViewDelegate,
                        public PatientCellDelegate,
                        public StudySearchViewDelegate,
                        public XmppReplyDelegate
{
public:
    static constexpr qint32 kPageSize = 25;
    static constexpr double kRowHeight = 131.0;
    static constexpr float kReplyTimeout = 10.0f;
    // More records than this in one reply are not taken: a page is 25.
    static constexpr int kMaxRecordsPerReply = 1000;

    StudiesListView(); // layout from the interface file "StudiesListView"
    ~StudiesListView() override;

    // Starts the list for a workstation (the workstation list calls it after the push).
    void loadPatientsForConnection(const std::shared_ptr<Connection> &connection);
    // Replaces the rows with the given records and rebuilds the table.
    void loadPatients(const std::vector<std::shared_ptr<Patient>> &patients);

    bool showFavoritesOnly() const { return m_showFavoritesOnly; }
    void setShowFavoritesOnly(bool on) { m_showFavoritesOnly = on; }
    std::shared_ptr<Connection> connection() const { return m_connection; }
    void setConnection(const std::shared_ptr<Connection> &connection) { m_connection = connection; }
    std::shared_ptr<OrbiskXMPQuery> lastQuery() const { return m_lastQuery; }
    void setLastQuery(const std::shared_ptr<OrbiskXMPQuery> &query) { m_lastQuery = query; }
    qint32 currentOffset() const { return m_currentOffset; }
    const std::vector<std::shared_ptr<Patient>> &patients() const { return m_patients; }

    UITableView *studiesList() const { return m_studiesList.get(); }
    UIButton *showMoreButton() const { return m_showMoreButton.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    UILabel *noRecordsLabel() const { return m_noRecordsLabel.get(); }
    UIView *footerView() const { return m_footerView.get(); }

    // Actions.
    void showMoreButtonTouched(UIObject *sender);
    void searchButtonTouched(UIObject *sender);
    void goBack();

    // The search form's values; empty texts and no value are no criterion.
    void studySearchViewPatientNameAccessionNumberModalityStartDate(StudySearchView *searchView,
        const QString &patientName, const QString &accessionNumber, const std::optional<QString> &modality,
        const std::optional<QDateTime> &startDate) override;
    void patientCellDidSelectStudy(PatientCell *cell, const std::shared_ptr<Study> &study) override;
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;

    int tableViewNumberOfRowsInSection(UITableView *tableView, int section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &) override
    {
        return kRowHeight;
    }

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation(UIInterfaceOrientation from) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    void initView();
    void loadOrbiskXMPQuery(const std::shared_ptr<OrbiskXMPQuery> &query);
    void loadCurrentPatientPage();
    void combinePatientRecords();
    void rebuildList();
    void loadFavorites();
    void updateStudyThumbnailSizes(bool animated);
    void setFooterVisible(bool visible);
    void withdrawCommands();

    std::shared_ptr<UITableView> m_studiesList;
    std::shared_ptr<UIButton> m_showMoreButton;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UILabel> m_noRecordsLabel;
    std::shared_ptr<UIView> m_footerView;
    std::vector<std::shared_ptr<Patient>> m_patients;
    std::shared_ptr<Connection> m_connection;
    bool m_showFavoritesOnly = false;
    std::shared_ptr<OrbiskXMPQuery> m_lastQuery;
    qint32 m_currentOffset = 0;
    bool m_commandsQueued = false;
};
