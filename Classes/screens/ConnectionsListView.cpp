/*
 * Shows the saved workstations as table rows and keeps them in step with the server. Each roster
 * snapshot enters through updateBuddyList, which merges it into the saved store and requests every
 * merged workstation's public key; the replies come back to xmppClientDidReceiveIQ, matched to
 * their workstation by IQ id. The table keeps no list of its own: row numbers index the store
 * directly, so the store must change before the table is told. Deleting a row changes the store at
 * once and the server later, and m_deletedJids bridges the time between.
 */
#include "ConnectionsListView.h"

#include "AddConnectionView.h"
#include "CellFactory.h"
#include "Classes/core/Connection.h"
#include "Classes/core/Cryptography.h"
#include "Classes/core/IQMessage.h"
#include "Classes/core/OrbiskXMPConnectionRequest.h"
#include "Classes/core/TavroAppDelegate.h"
#include "Classes/core/TextUtilities.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "ConnectionCell.h"
#include "Platform/Foundation/Log.h"
#include "Platform/Foundation/Reachability.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Security/RsaKey.h"
#include "Platform/UI/MainRunLoop.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIClassRegistry.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITableView.h"
#include "Platform/Xmpp/Jid.h"
#include "StudiesListView.h"

namespace
{
const QString kPubsubNs = QStringLiteral("http://jabber.org/protocol/pubsub");

// Weak, so that being the current screen does not keep it alive; once the screen is destroyed,
// lock() gives null.
std::weak_ptr<ConnectionsListView> &currentListView()
{
    static std::weak_ptr<ConnectionsListView> list;
    return list;
}

std::function<bool()> &reachabilityQuery()
{
    static std::function<bool()> query;
    return query;
}

// An installed query decides alone; Reachability is asked only while there is none.
bool internetIsReachable()
{
    if (reachabilityQuery()) return reachabilityQuery()();
    return Reachability::internetIsReachable(ServiceConfig::current().registrationUrlAmerica);
}

OrbiskDownloadManager &savedStore()
{
    return OrbiskDownloadManager::sharedInstance();
}

// The key text of a reply, when it decodes to an RSA public key; anything
// else would replace a working key with one that seals nothing.
std::optional<QString> validKeyText(const QString &text)
{
    // The trimmed text is also what gets stored, so whitespace around the key in a stanza cannot
    // make an unchanged key look like a new one.
    const QString trimmed = text.trimmed();
    auto bits = Cryptography::decodeFromBase64(trimmed);
    if (!bits || bits->isEmpty() || !RsaKey::fromPublicPkcs1(*bits)) return std::nullopt;
    return trimmed;
}
} // namespace

ConnectionsListView::ConnectionsListView()
    : UIViewController(QStringLiteral("ConnectionsListView"))
{
    setClassName(QStringLiteral("ConnectionsListView"));
    auto back = UIBarButtonItem::withTitle(
        QStringLiteral("Back"), UIBarButtonItemStyleBordered, nullptr, QString());
    navigationItem()->setBackBarButtonItem(back);
}

ConnectionsListView::~ConnectionsListView() = default;

std::shared_ptr<ConnectionsListView> ConnectionsListView::getCurrentListView()
{
    return currentListView().lock();
}

// A newly loaded screen replaces the former one here and in ConnectionsListLink, which must name
// the same screen. Calling it again for the current screen changes nothing.
void ConnectionsListView::registerAsCurrent()
{
    auto me = self();
    if (!me || currentListView().lock() == me) return;
    currentListView() = me;
    ConnectionsListLink::setCurrent(me);
}

void ConnectionsListView::setReachabilityQuery(std::function<bool()> query)
{
    // An empty function brings back the Reachability check.
    reachabilityQuery() = std::move(query);
}

bool ConnectionsListView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "connectionsTableView", object, m_connectionsTableView)
        || bindOutlet(name, "actIndicator", object, m_actIndicator)
        || bindOutlet(name, "addInfoView", object, m_addInfoView)
        || UIViewController::setOutlet(name, object);
}

bool ConnectionsListView::performAction(const QString &selector, UIObject *sender)
{
    // These texts must match the selectors given to the bar buttons in viewDidLoad and
    // editButtonTouched; a selector not listed here goes to the base class.
    if (selector == QLatin1String("addButtonTouched:"))
        addButtonTouched(sender);
    else if (selector == QLatin1String("editButtonTouched:"))
        editButtonTouched(sender);
    else
        return UIViewController::performAction(selector, sender);
    return true;
}

void ConnectionsListView::viewDidLoad()
{
    UIViewController::viewDidLoad();
    registerAsCurrent();
    setTitle(QStringLiteral("Connections"));
    if (m_connectionsTableView) {
        m_connectionsTableView->setDataSource(self());
        m_connectionsTableView->setDelegate(self());
        // Table and info view start in the empty-list state, one transparent and the other opaque;
        // reconfigureUI below then fades the table in if the store has entries.
        m_connectionsTableView->setAlpha(0.0);
    }
    if (m_addInfoView) m_addInfoView->setAlpha(1.0);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::withSystemItem(
        UIBarButtonSystemItemAdd, self(), QStringLiteral("addButtonTouched:")));
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::withSystemItem(
        UIBarButtonSystemItemEdit, self(), QStringLiteral("editButtonTouched:")));
    reconfigureUI();
    updateConnectionList();
}

void ConnectionsListView::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Being back on the list means no workstation is open, so updateBuddyList has none to show the
    // disconnect warning for.
    m_currentConnection.reset();
    // The rows may have changed while another screen was on top.
    if (m_connectionsTableView) m_connectionsTableView->reloadData();
    reconfigureUI();
}

void ConnectionsListView::fadeTable(bool showTable)
{
    // Both alpha changes must stand between begin and commit to run as one cross-fade of
    // kFadeSeconds.
    UIView::beginAnimations();
    UIView::setAnimationDuration(kFadeSeconds);
    if (m_connectionsTableView) m_connectionsTableView->setAlpha(showTable ? 1.0 : 0.0);
    if (m_addInfoView) m_addInfoView->setAlpha(showTable ? 0.0 : 1.0);
    UIView::commitAnimations();
}

void ConnectionsListView::reconfigureUI()
{
    // Works in one direction only: it shows the table but never hides it. The way back to the info
    // view is taken by the delete handler and resetForNewAccount.
    if (!savedStore().getSavedConnections().empty()) fadeTable(true);
}

void ConnectionsListView::updateConnectionList()
{
    // Only starts the indicator and requests nothing. updateBuddyList stops it, and without a
    // network no snapshot would arrive to do so.
    if (m_actIndicator && internetIsReachable()) m_actIndicator->startAnimating();
}

// ---- Rows ----

int ConnectionsListView::tableViewNumberOfRowsInSection(UITableView *tableView, int)
{
    if (tableView) tableView->setSeparatorColor(QColor::fromRgbF(1.0, 1.0, 1.0, 0.1));
    return int(savedStore().getSavedConnections().size());
}

std::shared_ptr<UITableViewCell> ConnectionsListView::tableViewCellForRowAtIndexPath(
    UITableView *tableView, const NSIndexPath &indexPath)
{
    auto cell = CellFactory::createCellFromNIB(
        QStringLiteral("Cells"), QStringLiteral("ConnectionCell"), tableView);
    auto row = std::dynamic_pointer_cast<ConnectionCell>(cell);
    const auto &saved = savedStore().getSavedConnections();
    // Also guards the index: with 3 saved workstations, rows 0 to 2 are filled. Otherwise the cell
    // is returned as it came, which may be null.
    if (!row || indexPath.row < 0 || indexPath.row >= int(saved.size())) return cell;
    const auto &connection = saved[size_t(indexPath.row)];
    if (row->connectionName())
        row->connectionName()->setText(connection->connectionName().value_or(QString()));
    // The lamp needs a key as well as the online state, while opening a row needs only the latter.
    // A workstation that is online but has no key yet therefore shows as offline and still opens
    // when tapped.
    row->setState(connection->isOnline() && !connection->publicKey().value_or(QString()).isEmpty());
    return cell;
}

std::optional<double> ConnectionsListView::tableViewHeightForRowAtIndexPath(
    UITableView *, const NSIndexPath &)
{
    return kRowHeight;
}

void ConnectionsListView::tableViewDidSelectRowAtIndexPath(
    UITableView *tableView, const NSIndexPath &indexPath)
{
    if (tableView) tableView->deselectRowAtIndexPath(indexPath, true);
    const auto &saved = savedStore().getSavedConnections();
    if (indexPath.row < 0 || indexPath.row >= int(saved.size())) return;
    auto connection = saved[size_t(indexPath.row)];
    // Online alone decides: a workstation whose key is still on its way opens,
    // and its first command waits in the queue until the key is there.
    if (!connection->isOnline()) return;
    // Remembered while its studies are on top: updateBuddyList compares against this pointer to
    // decide whether a lost workstation is the one in use.
    m_currentConnection = connection;
    auto studies = std::make_shared<StudiesListView>();
    if (auto navigation = navigationController()) navigation->pushViewController(studies, true);
    studies->loadPatientsForConnection(connection);
}

void ConnectionsListView::tableViewCommitEditingStyleForRowAtIndexPath(
    UITableView *tableView, UITableViewCellEditingStyle style, const NSIndexPath &indexPath)
{
    if (style != UITableViewCellEditingStyleDelete) return;
    const auto &saved = savedStore().getSavedConnections();
    if (indexPath.row < 0 || indexPath.row >= int(saved.size())) return;
    // A shared pointer of its own, because the entry leaves the store on the next line and its JID
    // is still needed for both server requests.
    const std::shared_ptr<Connection> removed = saved[size_t(indexPath.row)];
    savedStore().removeSavedConnection(removed);
    // Comes after the store removal because the row count is read from the store: a table that
    // counts again during the deletion must already find one row fewer.
    if (tableView) tableView->deleteRowsAtIndexPaths({ indexPath }, UITableViewRowAnimationBottom);

    const QString jid = removed->jabberID().value_or(QString());
    // Recorded so that a snapshot still listing this workstation does not add the row again.
    m_deletedJids.insert(jid);
    auto app = TavroAppDelegate::sharedInstance();
    if (app) {
        auto deregister = std::make_shared<OrbiskXMPConnectionRequest>();
        deregister->setIsDeregister(true);
        // The deregister command names the workstation by its JID, carried in the nickname field.
        deregister->setNickname(jid);
        app->sendOrbiskXMPCommand(deregister, nullptr, self());

        // Strict servers refuse an IQ without an id, so the removal carries one.
        auto iq = XmlElement::create(QStringLiteral("iq"));
        iq->setAttribute(QStringLiteral("type"), QStringLiteral("set"));
        iq->setAttribute(QStringLiteral("id"), TextUtilities::createUniqueString().value_or(QString()));
        auto query = XmlElement::create(QStringLiteral("query"));
        query->setAttribute(QStringLiteral("xmlns"), QStringLiteral("jabber:iq:roster"));
        auto item = XmlElement::create(QStringLiteral("item"));
        // Roster items are keyed by bare JID, so a resource has to go: "ws@host/desk" becomes
        // "ws@host".
        item->setAttribute(QStringLiteral("jid"), Jid::bareOf(jid));
        item->setAttribute(QStringLiteral("subscription"), QStringLiteral("remove"));
        query->addChild(item);
        iq->addChild(query);
        app->sendMessage(iq, nullptr);
    }
    if (savedStore().getSavedConnections().empty()) fadeTable(false);
}

// ---- Buttons and the add screen ----

void ConnectionsListView::editButtonTouched(UIObject *)
{
    if (!m_connectionsTableView) return;
    // A toggle: the button put in place below carries the same selector, so Done comes back here
    // and ends editing.
    const bool editing = !m_connectionsTableView->isEditing();
    m_connectionsTableView->setEditing(editing, true);
    navigationItem()->setLeftBarButtonItem(
        UIBarButtonItem::withSystemItem(editing ? UIBarButtonSystemItemDone : UIBarButtonSystemItemEdit,
            self(), QStringLiteral("editButtonTouched:")));
}

void ConnectionsListView::addButtonTouched(UIObject *)
{
    // The registry may supply the class registered under this name; direct construction covers the
    // case where it gives nothing of that type.
    auto add = std::dynamic_pointer_cast<AddConnectionView>(
        UIClassRegistry::create(QStringLiteral("AddConnectionView")));
    if (!add) add = std::make_shared<AddConnectionView>();
    add->setDelegate(self());
    if (auto navigation = navigationController()) navigation->pushViewController(add, true);
}

void ConnectionsListView::addConnectionViewSuccess(AddConnectionView *)
{
    // The user asked for a workstation: none deleted earlier is held back any more.
    m_deletedJids.clear();
    updateConnectionList();
    if (auto app = TavroAppDelegate::sharedInstance()) app->fetchRoster();
}

// ---- Roster snapshots and keys ----

void ConnectionsListView::updateBuddyList(const std::vector<std::shared_ptr<Connection>> &list)
{
    // Example: A was deleted and the snapshot holds A and B. A stays held back and is skipped
    // below. When a later snapshot holds only B, A is forgotten here, and a snapshot after that
    // which lists A again adds it as new.
    QSet<QString> inSnapshot;
    for (const auto &entry : list)
        inSnapshot.insert(entry->jabberID().value_or(QString()));
    // A deleted workstation is held back until the server's roster no longer has it.
    for (auto it = m_deletedJids.begin(); it != m_deletedJids.end();)
        it = inSnapshot.contains(*it) ? std::next(it) : m_deletedJids.erase(it);

    // Known workstations are matched by JID and take over only the online state. The saved object
    // stays the same one, with its name and key, so m_currentConnection and the pending key
    // requests still point to it. A saved workstation that the snapshot lacks is left as it is.
    for (const auto &entry : list) {
        const QString jid = entry->jabberID().value_or(QString());
        if (m_deletedJids.contains(jid)) continue;
        std::shared_ptr<Connection> saved;
        for (const auto &candidate : savedStore().getSavedConnections())
            if (candidate->jabberID() == entry->jabberID()) {
                saved = candidate;
                break;
            }
        if (!saved) {
            savedStore().addSavedConnection(entry);
            getPublicKeyForConnection(entry);
            continue;
        }
        saved->setIsOnline(entry->isOnline());
        // Tests the state, not the change to it, so every snapshot that finds the open workstation
        // offline qualifies. The flag is what prevents a new alert each time: it goes off before
        // the alert is shown and returns kWarningRearmSeconds after the alert is dismissed.
        if (!saved->isOnline() && saved == m_currentConnection && m_canShowDisconnectWarning) {
            deactivateDisconnectWarning();
            UIAlertView::make(QStringLiteral("Sorry"),
                QStringLiteral("The connection to this workstation has closed.\n\nPlease check your internet "
                               "connection and try again later."),
                self(), QStringLiteral("OK"))
                ->show();
        }
        // Asked again at every snapshot, even when a key is already saved, so that a newly
        // published key is picked up.
        getPublicKeyForConnection(saved);
    }
    if (m_connectionsTableView) m_connectionsTableView->reloadData();
    if (m_actIndicator) m_actIndicator->stopAnimating();
    reconfigureUI();
}

void ConnectionsListView::resetForNewAccount()
{
    m_currentConnection.reset();
    // Replies to the old account's key requests now find no entry and are ignored.
    m_publicKeyIQs.clear();
    m_deletedJids.clear();
    if (m_connectionsTableView) {
        // editButtonTouched toggles, so it may be called only while editing is on; it also puts
        // the Edit button back.
        if (m_connectionsTableView->isEditing()) editButtonTouched(nullptr);
        m_connectionsTableView->reloadData();
        m_connectionsTableView->setAlpha(0.0);
    }
    if (m_addInfoView) m_addInfoView->setAlpha(1.0);
    // The new account's roster is on its way.
    updateConnectionList();
}

void ConnectionsListView::getPublicKeyForConnection(const std::shared_ptr<Connection> &connection)
{
    auto app = TavroAppDelegate::sharedInstance();
    // A null connection is treated as an empty JID text instead of being dereferenced.
    auto jid = Jid::parse(connection ? connection->jabberID().value_or(QString()) : QString());
    if (!app || !jid) return;
    const QString id = TextUtilities::createUniqueString().value_or(QString());
    // The id is the only link from a reply to its workstation, so without one no request is sent.
    if (id.isEmpty()) return;
    m_publicKeyIQs[id] = connection;
    auto iq = IQMessage::iqMessageWithType(
        QStringLiteral("get"), app->getClientJabberId(), ServiceConfig::current().pubsubHost, id);
    auto pubsub = XmlElement::create(QStringLiteral("pubsub"));
    pubsub->setAttribute(QStringLiteral("xmlns"), kPubsubNs);
    auto items = XmlElement::create(QStringLiteral("items"));
    // The node name has the form publishPublicKey uses, with only the part before the "@":
    // "ws1@host/desk" gives "urn:xmpp:pubkey:ws1".
    items->setAttribute(QStringLiteral("node"), QStringLiteral("urn:xmpp:pubkey:") + jid->node());
    pubsub->addChild(items);
    iq->getElement()->addChild(pubsub);
    app->sendMessage(iq->getElement(), self());
}

void ConnectionsListView::xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq)
{
    if (!iq || m_publicKeyIQs.empty()) return;
    auto id = iq->attribute(QStringLiteral("id"));
    if (!id) return;
    auto found = m_publicKeyIQs.find(*id);
    if (found == m_publicKeyIQs.end()) return;
    const std::shared_ptr<Connection> connection = found->second;
    // Removed before the reply is read, so an error reply uses up the entry too and a repeated
    // reply finds none.
    m_publicKeyIQs.erase(found);
    XmlElement::Ptr element = iq;
    // Follows the nesting publishPublicKey writes. A reply lacking any level, such as one without
    // an item, ends here and the saved key stays.
    for (const char *name : { "pubsub", "items", "item", "keyinfo" }) {
        element = element->elementForName(QLatin1String(name));
        if (!element) return;
    }
    auto key = validKeyText(element->stringValue());
    const QString jid = connection->jabberID().value_or(QString());
    if (!key) {
        Log::line(
            QStringLiteral("The key published for %1 is not an RSA public key; the old key stays.").arg(jid));
        return;
    }
    const auto old = connection->publicKey();
    // Logged only when one key replaces another; a first key is stored without a line.
    if (old && !old->isEmpty() && *old != *key)
        Log::line(QStringLiteral("The key of %1 has changed.").arg(jid));
    if (old != key) connection->setPublicKey(*key);
    savedStore().commitSavedConnections();
    // The new key can turn the lamp on for a workstation that is already online.
    if (m_connectionsTableView) m_connectionsTableView->reloadData();
}

void ConnectionsListView::xmppClientDidReceiveMessage(XmppClient *, const XmlElement::Ptr &message)
{
    auto root = message ? message->elementForName(QStringLiteral("OrbiskXMP")) : nullptr;
    auto response = root ? root->elementForName(QStringLiteral("registerResponse")) : nullptr;
    if (!response) return;
    auto app = TavroAppDelegate::sharedInstance();
    if (!app) return;
    // Any registerResponse ends the wait, whatever its status; only a success is followed by
    // fetching the roster.
    app->unregisterTimeoutNotification();
    if (response->attribute(QStringLiteral("status")) == QStringLiteral("SUCCESS")) app->fetchRoster();
}

// ---- Disconnect warning ----

void ConnectionsListView::deactivateDisconnectWarning()
{
    m_canShowDisconnectWarning = false;
}

void ConnectionsListView::activateDisconnectWarning()
{
    // Never cancelled: each activation turns the warning on when its own time is up.
    std::weak_ptr<ConnectionsListView> weak = self();
    // The delayed call holds a weak pointer, so it neither keeps a closed screen alive nor touches
    // a destroyed one.
    MainRunLoop::main().performAfterDelay(kWarningRearmSeconds, [weak] {
        if (auto list = weak.lock()) list->resetDisconnectWarning();
    });
}

void ConnectionsListView::resetDisconnectWarning()
{
    m_canShowDisconnectWarning = true;
}

void ConnectionsListView::alertViewDidDismissWithButtonIndex(UIAlertView *, int)
{
    // The delay counts from the dismissal, so the warning stays off for as long as the alert is
    // open.
    activateDisconnectWarning();
}
