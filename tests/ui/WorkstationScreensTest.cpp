// Adding and deleting workstations through the screens, against the real
// bot, roster and publish-subscribe host of the test service.
#include "Classes/core/Cryptography.h"
#include "Classes/screens/AddConnectionView.h"
#include "Platform/Security/RsaKey.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UIBarButtonItem.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UITextField.h"
#include "ScreenshotCheck.h"
#include "WorkstationShell.h"

namespace
{

// Drives the workstation list and its add form as a user would, and compares the rows, alerts and
// saved connections with what the service answers. A test opens and fills the form, submits it,
// then waits until the form has closed and the expected row is shown. Answers arrive in real time
// while the interface follows a manual clock, so waitFor keeps running posted calls without
// advancing that clock. Faults and links are set on the service before the step that meets them.
class WorkstationScreensTest : public WorkstationShell
{
protected:
    UINavigationController *tab() const { return list()->navigationController(); }
    AddConnectionView *form() const
    {
        // Null whenever another screen is on top, which is how the tests see that the form has
        // closed. The plain pointer keeps nothing alive, so it must not be used after that.
        return dynamic_cast<AddConnectionView *>(tab()->topViewController().get());
    }

    // Opens the form with the Add button and fills it as a user does.
    AddConnectionView *openForm(const QString &name, const QString &code)
    {
        list()->navigationItem()->rightBarButtonItem()->trigger();
        pump();
        AddConnectionView *add = form();
        if (!add) return nullptr;
        shell->driver().type(name, add->txtName());
        shell->driver().type(code, add->txtCode());
        return add;
    }

    void create(AddConnectionView *add)
    {
        shell->driver().tap(add->createButton());
        pump();
    }

    // Adds a workstation through the form and waits for its row to show state.
    bool addThroughForm(const QString &name, const QString &code, const QString &shownRow)
    {
        AddConnectionView *add = openForm(name, code);
        if (!add) return false;
        create(add);
        // Waits for both, since a closed form alone doesn't show that the row already has its
        // state, such as "Archive C|Offline".
        return waitFor([&] { return !form() && rows().contains(shownRow); });
    }

    void screenshot(const QString &name, const QString &label)
    {
        shell->driver().advance(1.0); // the slides and fades end
        ScreenshotCheck::expectScreenshotShowing(shell->window(), name, label);
    }
};

TEST_F(WorkstationScreensTest, AWorkstationIsAddedWithItsCodeAndABadCodeShowsTheBotsText)
{
    screenshot("workstations-empty.png", "No workstations yet");

    AddConnectionView *add = openForm("Radiology A", "9999-0000");
    ASSERT_TRUE(add);
    EXPECT_EQ(add->title(), QString("Add Connection"));
    // The button's action without running the main loop, so the bot's answer
    // cannot have come yet however loaded the machine is.
    add->createButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    EXPECT_FALSE(add->createButton()->isEnabled()) << "pending until the bot answers";
    EXPECT_TRUE(add->actIndicator()->isAnimating());
    // The answer is delivered here, as waitFor runs the event loop and the posted calls.
    ASSERT_TRUE(waitFor([&] { return newestAlert() != nullptr; }));
    EXPECT_EQ(newestAlert()->title(), QString("Connection Error"));
    EXPECT_EQ(newestAlert()->message(), QString("The connection code is not valid."));
    EXPECT_TRUE(add->createButton()->isEnabled()) << "the user can correct the code";
    EXPECT_FALSE(add->actIndicator()->isAnimating());
    screenshot("add-workstation-error.png", "The connection code is not valid.");
    // The alert has to go, because the test later expects that none is open.
    shell->driver().pressAlertButton(0);
    pump();

    // Only the code is replaced; the name typed earlier stays in the form and appears in the row
    // below.
    add->txtCode()->setText(QString());
    shell->driver().type("1111-2222", add->txtCode());
    create(add);
    // Comparing the whole list also shows that the rejected attempt left no row behind.
    ASSERT_TRUE(waitFor([&] { return !form() && rows() == QStringList { "Radiology A|Online" }; }))
        << rows().join(", ").toStdString();
    EXPECT_TRUE(shell->driver().openAlerts().empty());
    // The stored text must decode from Base64 and then parse as a PKCS#1 public key; its exact
    // value isn't compared.
    auto key = Cryptography::decodeFromBase64(saved()[0]->publicKey().value_or(QString()));
    ASSERT_TRUE(key);
    EXPECT_TRUE(RsaKey::fromPublicPkcs1(*key)) << "the key fetched from the pubsub host is stored";
    // With a workstation present the table is fully visible and the hint for an empty list is
    // hidden.
    EXPECT_EQ(list()->connectionsTableView()->alpha(), 1.0);
    EXPECT_EQ(list()->addInfoView()->alpha(), 0.0);

    ASSERT_TRUE(addThroughForm("Cardiology B", "3333-4444", "Cardiology B|Online"));
    // An offline workstation can be added too; only its state text differs.
    ASSERT_TRUE(addThroughForm("Archive C", "5555-6666", "Archive C|Offline"));
    EXPECT_EQ(rows().size(), 3);
    screenshot("workstations-three.png", "Archive C");
}

TEST_F(WorkstationScreensTest, AReplyWithoutStatusIsAnUnknownErrorAndASlowBotGetsTheTimeOutAlert)
{
    ASSERT_TRUE(service->setFaultMode(deviceJid(), service->botJid(), "no-status"));
    AddConnectionView *add = openForm("Cardiology B", "3333-4444");
    ASSERT_TRUE(add);
    create(add);
    ASSERT_TRUE(waitFor([&] { return newestAlert() != nullptr; }));
    EXPECT_EQ(newestAlert()->title(), QString("Unknown Error"));
    EXPECT_EQ(newestAlert()->message(), QString("Unable to add connection. Please try again later."));
    EXPECT_TRUE(add->createButton()->isEnabled());
    // The same form is still open, so the second half of the test can refill it.
    EXPECT_EQ(form(), add);
    shell->driver().pressAlertButton(0);
    pump();

    // The first fault is removed so that only the delay applies to the next request.
    ASSERT_TRUE(service->clearFaultModes(deviceJid()));
    ASSERT_TRUE(service->setFaultMode(deviceJid(), service->botJid(), "slow", { { "seconds", 12 } }));
    add->txtName()->setText(QString());
    shell->driver().type("Radiology A", add->txtName());
    add->txtCode()->setText(QString());
    shell->driver().type("1111-2222", add->txtCode());
    create(add);
    // The bot answers after 12 seconds and this wait ends at 11.5, so the alert must come from the
    // time-out and not from the reply. The earlier alert had to be closed first, or the wait would
    // end at once.
    ASSERT_TRUE(waitFor([&] { return newestAlert() != nullptr; }, 11500));
    EXPECT_EQ(newestAlert()->title(), QString("Sorry"));
    EXPECT_TRUE(newestAlert()->message().startsWith("This workstation didn't respond in a timely manner."));
    // Unlike the reply without status, which enabled the button again, a time-out leaves the
    // request open for a late answer.
    EXPECT_FALSE(add->createButton()->isEnabled()) << "still pending after the time-out";
    shell->driver().pressAlertButton(0);
    ASSERT_TRUE(waitFor([&] { return !form() && rows().contains("Radiology A|Online"); }))
        << "the late success still adds it: " << rows().join(", ").toStdString();
}

TEST_F(WorkstationScreensTest, ADeletedWorkstationLeavesTheServersRosterAndDoesNotComeBack)
{
    // The links are made directly on the service, so the application learns of them only by
    // fetching the roster.
    ASSERT_TRUE(service->link(deviceJid(), "ws2@" + service->domain(), "Cardiology B"));
    ASSERT_TRUE(service->link(deviceJid(), "ws1@" + service->domain(), "Radiology A"));
    app()->fetchRoster();
    ASSERT_TRUE(waitFor([&] {
        return rows() == QStringList { "Cardiology B|Online", "Radiology A|Online" };
    })) << rows().join(", ").toStdString();

    list()->navigationItem()->leftBarButtonItem()->trigger();
    // Row 0 is "Cardiology B", as the wait above has established. The table's delete callback is
    // called directly.
    list()->tableViewCommitEditingStyleForRowAtIndexPath(list()->connectionsTableView(),
        UITableViewCellEditingStyleDelete, NSIndexPath::indexPathForRow(0, 0));
    // Checked without any wait: the row goes at once, before the bot has answered.
    EXPECT_EQ(rows(), QStringList { "Radiology A|Online" });
    // The bot's answer fetches the roster again; the server no longer has it.
    QTest::qWait(1500);
    app()->fetchRoster();
    // A row that stays away gives no event to wait for, so a fixed time is allowed for the roster
    // to arrive; pump then runs what it posted.
    QTest::qWait(1000);
    pump();
    EXPECT_EQ(rows(), QStringList { "Radiology A|Online" });
    // Loading the stores again makes the last checks read what was saved, not what the list still
    // held in memory.
    OrbiskDownloadManager::sharedInstance().loadSavedStores();
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0]->connectionName(), QString("Radiology A"));
}

} // namespace
