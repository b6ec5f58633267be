// The workstations tab: one row per saved workstation with its online state.
// Folds every roster snapshot into the saved list, fetches each workstation's
// public key, opens, adds and deletes workstations, and warns once when the
// workstation being browsed goes offline.
#pragma once

#include "AddConnectionViewDelegate.h"
#include "Classes/core/ConnectionsListLink.h"
#include "Classes/core/XmppMessage.h"
#include "Platform/UI/UIAlertViewDelegate.h"
#include "Platform/UI/UITableViewDataSource.h"
#include "Platform/UI/UITableViewDelegate.h"
#include "Platform/UI/UIViewController.h"

#include <QSet>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class Connection;
class UIActivityIndicatorView;
class UITableView;

class ConnectionsListView : public UIViewController,
                            public UITableViewDataSource,
                            public UITableViewDelegate,
                            public AddConnectionViewDelegate,
                            public XmppReplyDelegate,
                            public UIAlertViewDelegate,
                            public ConnectionsListLink
{
public:
    static constexpr double kRowHeight = 89.0;
    static constexpr double kFadeSeconds = 0.5;
    static constexpr double kWarningRearmSeconds = 10.0;

    ConnectionsListView();
    ~ConnectionsListView() override;

    // The list of the workstations tab; none before it exists.
    static std::shared_ptr<ConnectionsListView> getCurrentListView();
    // Makes this list the current one (the one the core reaches).
    void registerAsCurrent();

    // ConnectionsListLink: the life cycle and the roster road (main thread).
    void updateBuddyList(const std::vector<std::shared_ptr<Connection>> &list) override;
    void activateDisconnectWarning() override;
    void deactivateDisconnectWarning() override;
    void resetDisconnectWarning();
    void resetForNewAccount() override;
    bool canShowDisconnectWarning() const { return m_canShowDisconnectWarning; }

    std::shared_ptr<Connection> currentConnection() const { return m_currentConnection; }
    UITableView *connectionsTableView() const { return m_connectionsTableView.get(); }
    UIActivityIndicatorView *actIndicator() const { return m_actIndicator.get(); }
    UIView *addInfoView() const { return m_addInfoView.get(); }

    void addButtonTouched(UIObject *sender);
    void editButtonTouched(UIObject *sender);
    void getPublicKeyForConnection(const std::shared_ptr<Connection> &connection);
    void updateConnectionList();
    void reconfigureUI();

    void addConnectionViewSuccess(AddConnectionView *view) override;
    void xmppClientDidReceiveMessage(XmppClient *client, const XmlElement::Ptr &message) override;
    void xmppClientDidReceiveIQ(XmppClient *client, const XmlElement::Ptr &iq) override;
    void alertViewDidDismissWithButtonIndex(UIAlertView *alert, int index) override;

    int tableViewNumberOfRowsInSection(UITableView *tableView, int section) override;
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(
        UITableView *tableView, const NSIndexPath &indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(UITableView *, const NSIndexPath &) override;
    void tableViewDidSelectRowAtIndexPath(UITableView *tableView, const NSIndexPath &indexPath) override;
    void tableViewCommitEditingStyleForRowAtIndexPath(
        UITableView *tableView, UITableViewCellEditingStyle style, const NSIndexPath &indexPath) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) override { return true; }
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

    // Whether the internet is reachable; tests replace the query.
    static void setReachabilityQuery(std::function<bool()> query);
    // Key fetches awaiting their reply (tests).
    int pendingKeyFetches() const { return int(m_publicKeyIQs.size()); }

private:
    void fadeTable(bool showTable);
    std::shared_ptr<ConnectionsListView> self() { return sharedAs<ConnectionsListView>(); }

    std::shared_ptr<UITableView> m_connectionsTableView;
    std::shared_ptr<UIActivityIndicatorView> m_actIndicator;
    std::shared_ptr<UIView> m_addInfoView;
    std::shared_ptr<Connection> m_currentConnection;
    bool m_canShowDisconnectWarning = true;
    std::map<QString, std::shared_ptr<Connection>> m_publicKeyIQs;
    // Deleted in this run: the server's roster removal lags, so snapshots that
    // still hold one of these are not allowed to bring it back.
    QSet<QString> m_deletedJids;
};
