// The workstation list on a signed-in shell whose client never connects: the
// stanzas it queues are taken from the queues by a stand-in client, and the
// answers are handed back the way the client thread hands them over.
#include "Classes/core/Cryptography.h"
#include "Classes/core/RequestQueues.h"
#include "Classes/core/UIUtilities.h"
#include "Classes/screens/ConnectionCell.h"
#include "Classes/screens/ConnectionsListView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Security/RsaKey.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIAlertView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "ShellHarness.h"

#include <gtest/gtest.h>

namespace
{

// Takes the place of the network end: it calls itself connected and stores the stanzas it is told
// to send, so a test can look at them and answer them by hand.
class StandInClient : public XmppClient
{
public:
    std::vector<XmlElement::Ptr> sent;
    bool isConnected() const override { return true; }
    void authenticate() override { }
    // The stanza comes by reference, so a copy is kept that stays valid whatever the sender does
    // with its own afterwards.
    void sendElement(const XmlElement &stanza) override { sent.push_back(stanza.copy()); }
    std::vector<RosterEntry> sortedRosterEntries() const override { return {}; }
};

// The record has no public key. Keys reach the saved list through answered fetches, so a
// workstation made online here still shows as offline until its fetch is answered.
std::shared_ptr<Connection> workstation(const QString &jid, const QString &name, bool online)
{
    auto c = std::make_shared<Connection>();
    c->setJabberID(jid);
    c->setConnectionName(name);
    c->setIsOnline(online);
    return c;
}

// Makes a new key pair on each call, so a test that compares the saved key later has to keep the
// returned text.
QString newKeyText()
{
    return Cryptography::base64StringFromData(RsaKey::generate(1024)->publicPkcs1());
}

class ConnectionsListTest : public ::testing::Test
{
protected:
    // The order matters: the account must be stored before the launch and opened with the same
    // PIN, and the home view is loaded after the login. A fatal failure in here makes GoogleTest
    // skip the test body, so the tests may use list() without checking it.
    void SetUp() override
    {
        // The query is static and outlives the fixture. It is answered with a fixed yes so that
        // the result does not depend on the machine's network, and TearDown takes it away again
        // for the tests that follow.
        ConnectionsListView::setReachabilityQuery([] { return true; });
        shell.storeAccount(QStringLiteral("1234"));
        ASSERT_TRUE(shell.launch());
        shell.delegate()->loginSavedUserWithPin(QStringLiteral("1234"));
        shell.delegate()->loadHomeView();
        // The stores are process-wide: read this test's (empty) ones.
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
        pump();
        ASSERT_TRUE(list());
        ASSERT_TRUE(list()->isViewLoaded());
    }
    void TearDown() override { ConnectionsListView::setReachabilityQuery(nullptr); }

    // Moves the driver's clock by nothing: work that was handed over gets its turn, while timed
    // steps such as the 10 s re-arming come no nearer.
    void pump() { shell.driver().advance(0); }
    ConnectionsListView *list() const { return ConnectionsListView::getCurrentListView().get(); }
    RequestQueues *queues() const { return shell.delegate()->requestQueues(); }
    const std::vector<std::shared_ptr<Connection>> &saved() const
    {
        // A reference, so each call shows the list as it is now. The tests rely on its order being
        // that of the table rows.
        return OrbiskDownloadManager::sharedInstance().getSavedConnections();
    }

    // Everything queued since the last call, as the client thread would send it.
    std::vector<XmlElement::Ptr> takeSent()
    {
        // A fixed number of turns, far above the few stanzas that a test queues between two calls.
        for (int i = 0; i < 64; ++i)
            queues()->sendNextMessage(client);
        // A moved-from vector is valid but its content is unspecified; the clear() makes sure that
        // the next call starts from nothing.
        auto taken = std::move(client.sent);
        client.sent.clear();
        return taken;
    }

    // The key fetches among stanzas, by the node they ask for.
    static std::map<QString, XmlElement::Ptr> keyFetches(const std::vector<XmlElement::Ptr> &stanzas)
    {
        // Stanzas without a pubsub element are passed over, so a mixed batch may be given. Two
        // fetches for the same node leave the later one in the map. A pubsub element is expected
        // to have an items child.
        std::map<QString, XmlElement::Ptr> fetches;
        for (const auto &s : stanzas)
            if (auto pubsub = s->elementForName("pubsub"))
                fetches[pubsub->elementForName("items")->attribute("node").value_or(QString())] = s;
        return fetches;
    }

    // The pubsub host's answer to a fetch, carrying keyinfo text (none: an error reply).
    void answerKeyFetch(const XmlElement::Ptr &fetch, const std::optional<QString> &keyinfo)
    {
        QString body = keyinfo ? QStringLiteral("<pubsub xmlns='http://jabber.org/protocol/pubsub'><items "
                                                "node='n'><item id='x'><keyinfo>%1</keyinfo></item></items>"
                                                "</pubsub>")
                                     .arg(*keyinfo)
                               : QStringLiteral("<error type='cancel'/>");
        // The reply repeats the id of the fetch, which ties the two together, and names the pubsub
        // host as its sender. All four texts go in with a single arg() call, so a percent sign
        // inside one of them is not taken for a placeholder.
        auto iq
            = XmlElement::parse(QStringLiteral("<iq type='%1' from='%2' id='%3'>%4</iq>")
                                    .arg(keyinfo ? "result" : "error", ServiceConfig::current().pubsubHost,
                                        fetch->attribute("id").value_or(QString()), body));
        // The reply enters through the queues, as a received one would, and the pump then lets the
        // list act on it before the caller checks anything.
        queues()->clientDidReceiveIQ(&client, iq);
        pump();
    }

    QString shownRow(int i)
    {
        // The layout comes first so that the table has made its cells after a change. Name and
        // state are joined into one text, as in "Archive C|Offline"; a missing or foreign cell
        // gives "(none)", which fails the comparison readably instead of crashing.
        UITableView *table = list()->connectionsTableView();
        table->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<ConnectionCell>(
            table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(i, 0)));
        if (!cell) return QStringLiteral("(none)");
        return cell->connectionName()->text() + "|" + cell->stateLabel()->text();
    }

    ShellHarness shell;
    StandInClient client;
};

TEST_F(ConnectionsListTest, ASnapshotIsFoldedIntoTheSavedListAndEveryEntryHasItsKeyFetched)
{
    EXPECT_TRUE(list()->actIndicator()->isAnimating()) << "a roster is awaited";
    EXPECT_EQ(list()->connectionsTableView()->alpha(), 0.0);
    EXPECT_EQ(list()->addInfoView()->alpha(), 1.0);

    // An empty snapshot is an answer too: it ends the waiting although there is nothing to show.
    list()->updateBuddyList({});
    EXPECT_TRUE(saved().empty());
    EXPECT_FALSE(list()->actIndicator()->isAnimating());
    EXPECT_EQ(list()->addInfoView()->alpha(), 1.0) << "nothing saved: the info view stays";

    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true),
        workstation("ws3@x.example", "Archive C", false) });
    // Both workstations get a fetch, the offline one included, so a key can be there before the
    // workstation comes online.
    auto fetches = keyFetches(takeSent());
    ASSERT_EQ(fetches.size(), 2u);
    const auto fetch = fetches["urn:xmpp:pubkey:ws1"];
    // Indexing the map with a missing node inserts an empty pointer, so this has to stop the test
    // before the pointer is used.
    ASSERT_TRUE(fetch);
    EXPECT_EQ(fetch->attribute("type"), QString("get"));
    EXPECT_EQ(fetch->attribute("from"), shell.delegate()->getClientJabberId());
    EXPECT_EQ(fetch->attribute("to"), ServiceConfig::current().pubsubHost);
    EXPECT_EQ(
        fetch->elementForName("pubsub")->attribute("xmlns"), QString("http://jabber.org/protocol/pubsub"));
    EXPECT_EQ(list()->connectionsTableView()->alpha(), 1.0);
    EXPECT_EQ(shownRow(0), "Radiology A|Offline") << "online, but no key yet";
    EXPECT_EQ(shownRow(1), "Archive C|Offline");

    // Keys: a text that is no RSA key leaves the row without one; a real key makes it online.
    answerKeyFetch(fetch, QStringLiteral("bm90IGEga2V5"));
    EXPECT_FALSE(saved()[0]->publicKey());
    // Two fetches went out and one was answered, which leaves the one for ws3: 2 - 1 = 1.
    EXPECT_EQ(list()->pendingKeyFetches(), 1) << "the answered fetch is forgotten either way";
    // A new snapshot makes the list ask for the key again, which gives the test a fresh fetch to
    // answer. The changed name goes along to show that it does not replace the saved one.
    list()->updateBuddyList({ workstation("ws1@x.example", "Renamed", true) });
    const QString key = newKeyText();
    answerKeyFetch(keyFetches(takeSent())["urn:xmpp:pubkey:ws1"], key);
    EXPECT_EQ(saved()[0]->publicKey(), key);
    EXPECT_EQ(shownRow(0), "Radiology A|Online") << "the saved name stays; online with its key";
    auto cell = std::dynamic_pointer_cast<ConnectionCell>(
        list()->connectionsTableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)));
    EXPECT_EQ(cell->stateImage()->image(), UIImage::imageNamed("led-green-on.png"));

    // An error reply and a bad key keep the key that works.
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true) });
    // The fetch is taken from the queue again after each snapshot, because an answer has to carry
    // the id of a fetch that is still pending.
    answerKeyFetch(keyFetches(takeSent())["urn:xmpp:pubkey:ws1"], std::nullopt);
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true) });
    answerKeyFetch(keyFetches(takeSent())["urn:xmpp:pubkey:ws1"], QStringLiteral("AAAA"));
    // One check serves both replies: had either of them cleared or replaced the key, it would
    // differ here.
    EXPECT_EQ(saved()[0]->publicKey(), key);

    // A snapshot without a saved workstation leaves its row as it was.
    list()->updateBuddyList({ workstation("ws2@x.example", "Cardiology B", true) });
    // The snapshot named one workstation, yet there are three: ws1 and ws3 were kept and ws2 was
    // added behind them.
    ASSERT_EQ(saved().size(), 3u);
    EXPECT_TRUE(saved()[0]->isOnline());
    EXPECT_EQ(shownRow(2), "Cardiology B|Offline") << "a new workstation is the last row";

    // What was folded in is what the store reads back.
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    // The count is still three, so reading the store back does not add to what was in memory.
    ASSERT_EQ(saved().size(), 3u);
    EXPECT_EQ(saved()[0]->publicKey(), key);
    EXPECT_EQ(saved()[2]->connectionName(), QString("Cardiology B"));
}

TEST_F(ConnectionsListTest, TheOpenedWorkstationGoingOfflineWarnsOnceUntilTheWarningIsRearmed)
{
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true),
        workstation("ws2@x.example", "Cardiology B", true) });
    // The key fetches are dropped unanswered, so both workstations stay without a key for the
    // whole test.
    takeSent();
    UITableView *table = list()->connectionsTableView();
    // The delegate method is called directly, without a touch; the way through a real tap is taken
    // by the test of the offline row.
    list()->tableViewDidSelectRowAtIndexPath(table, NSIndexPath::indexPathForRow(0, 0));
    pump();
    ASSERT_EQ(list()->currentConnection(), saved()[0]) << "online without a key still opens";
    EXPECT_NE(list()->navigationController()->topViewController().get(), list());
    // Each call is a snapshot with one offline workstation in it. The pump gives a warning the
    // chance to appear before the caller counts the open alerts.
    auto offline = [&](const char *jid) {
        list()->updateBuddyList({ workstation(jid, "", false) });
        pump();
    };
    // The activation at launch re-arms 10 s later: let that pass first.
    shell.driver().advance(11.0);
    const QString warning = "The connection to this workstation has closed.\n\nPlease check your internet "
                            "connection and try again later.";

    // The other workstation goes first, while the warning is armed: a silent result here then
    // speaks for the choice of workstation and not for a warning that was held back.
    offline("ws2@x.example");
    EXPECT_TRUE(shell.driver().openAlerts().empty()) << "another workstation never warns";
    ASSERT_EQ(list()->currentConnection(), saved()[0]);
    // Confirms that the snapshot above did not use up the warning, which the next step needs.
    ASSERT_TRUE(list()->canShowDisconnectWarning());
    offline("ws1@x.example");
    ASSERT_EQ(shell.driver().openAlerts().size(), 1u);
    EXPECT_EQ(shell.driver().openAlerts().back()->title(), QString("Sorry"));
    EXPECT_EQ(shell.driver().openAlerts().back()->message(), warning);
    offline("ws1@x.example");
    EXPECT_EQ(shell.driver().openAlerts().size(), 1u) << "not while the warning is on screen";

    // The dismissal starts the 10 s wait, so the times below count from here.
    ASSERT_TRUE(shell.driver().pressAlertButton(0));
    shell.driver().advance(9.0);
    offline("ws1@x.example");
    EXPECT_TRUE(shell.driver().openAlerts().empty()) << "not within 10 s of the dismissal";
    // 9 + 1.5 = 10.5 s since the dismissal. The snapshot at 9 s, which raised no alert, did not
    // start the wait over.
    shell.driver().advance(1.5);
    offline("ws1@x.example");
    EXPECT_EQ(shell.driver().openAlerts().size(), 1u) << "armed again 10 s after the dismissal";
    shell.driver().pressAlertButton(0);

    // Resigning disarms at once; becoming active re-arms after 10 s, whatever came between.
    shell.driver().advance(11.0);
    // The 11 s above let the wait after the last dismissal run out, so it is the resigning alone
    // that keeps the warning back.
    shell.driver().resignActive();
    offline("ws1@x.example");
    EXPECT_TRUE(shell.driver().openAlerts().empty());
}

TEST_F(ConnectionsListTest, TappingAnOfflineRowOnlyDeselectsIt)
{
    list()->updateBuddyList({ workstation("ws3@x.example", "Archive C", false) });
    UITableView *table = list()->connectionsTableView();
    // The cell must exist before it can be tapped, and a table makes its cells during layout.
    table->layoutIfNeeded();
    shell.driver().tap(table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0)).get());
    pump();
    // Three things must hold together: no workstation was opened, no screen was pushed over the
    // list, and the row did not stay selected.
    EXPECT_FALSE(list()->currentConnection());
    EXPECT_EQ(list()->navigationController()->topViewController().get(), list());
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(ConnectionsListTest, DeletingSendsTheDeregisterAndTheRosterRemovalAndHoldsTheRowBack)
{
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true),
        workstation("ws2@x.example", "Cardiology B", true) });
    // Clears away the key fetches that the snapshot caused, so that the two stanzas counted
    // further down are those of the deletion.
    takeSent();
    UITableView *table = list()->connectionsTableView();

    list()->navigationItem()->leftBarButtonItem()->trigger();
    EXPECT_TRUE(table->isEditing());
    EXPECT_EQ(list()->navigationItem()->leftBarButtonItem()->systemItem(), UIBarButtonSystemItemDone);
    {
        // The red control a user touches is drawn over the row's background.
        table->layoutIfNeeded();
        auto row = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(0, 0));
        // The row is drawn into an image and one pixel of it is looked at, since a control hidden
        // behind the background would still report its rectangle. The rectangle is in points and
        // used as a pixel position, which needs a rendering at one pixel a point. The wide limits
        // accept any strong red.
        const QImage drawn = UIUtilities::renderViewToImage(row.get())->qimage();
        const QColor control(drawn.pixel(row->deleteControlRect().center().toPoint() + QPoint(-6, 0)));
        EXPECT_GT(control.red(), 150);
        EXPECT_LT(control.green(), 90);
    }
    list()->tableViewCommitEditingStyleForRowAtIndexPath(
        table, UITableViewCellEditingStyleInsert, NSIndexPath::indexPathForRow(0, 0));
    EXPECT_EQ(saved().size(), 2u) << "only the delete style deletes";
    list()->tableViewCommitEditingStyleForRowAtIndexPath(
        table, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
    ASSERT_EQ(saved().size(), 1u);
    // The second workstation has moved up into row 0; it shows as offline because its key was
    // never delivered.
    EXPECT_EQ(shownRow(0), "Cardiology B|Offline");

    // The order is part of the check: first the message to the bot, then the change of the roster.
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]->attribute("to"), shell.delegate()->getBotName()) << "the deregister goes to the bot";
    auto root = sent[0]->elementForName("OrbiskXMP");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->elementForName("deregister")->stringValue(), QString("ws1@x.example"));
    const XmlElement::Ptr removal = sent[1];
    const QString id = removal->attribute("id").value_or(QString());
    EXPECT_FALSE(id.isEmpty()) << "strict servers refuse an IQ without an id";
    // The whole text is compared, so the order of the attributes counts as well. The id differs
    // between runs and is therefore taken from the stanza itself.
    EXPECT_EQ(removal->compactXMLString().toStdString(),
        QString("<iq type=\"set\" id=\"%1\"><query xmlns=\"jabber:iq:roster\"><item jid=\"ws1@x.example\" "
                "subscription=\"remove\"></item></query></iq>")
            .arg(id)
            .toStdString());

    // The server's roster still has it for a moment: such a snapshot does not bring it back.
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true),
        workstation("ws2@x.example", "Cardiology B", true) });
    EXPECT_EQ(saved().size(), 1u);
    // Once a snapshot comes without it, it is an ordinary workstation again.
    list()->updateBuddyList({ workstation("ws2@x.example", "Cardiology B", true) });
    // Two snapshots are needed: the one above, without ws1, ends the holding back, and this one
    // adds it again as a new row.
    list()->updateBuddyList({ workstation("ws1@x.example", "Radiology A", true) });
    EXPECT_EQ(saved().size(), 2u);

    // Deleting the last rows fades the info view back in; the store reads back what is left.
    takeSent();
    // Row 0 is deleted twice, because the remaining row moves up to that place after the first
    // deletion.
    list()->tableViewCommitEditingStyleForRowAtIndexPath(
        table, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
    list()->tableViewCommitEditingStyleForRowAtIndexPath(
        table, UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
    EXPECT_EQ(table->alpha(), 0.0);
    EXPECT_EQ(list()->addInfoView()->alpha(), 1.0);
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    // The stores were read again just before, so this shows that the deletions were written and
    // not just made in memory.
    EXPECT_TRUE(saved().empty());
}

} // namespace
