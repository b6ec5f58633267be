// A signed-in shell against the running test service, for the workstation
// screens: a fresh account, the first PIN of the run, the home tabs, and
// waits that run posted calls without moving the manual clock.
#pragma once

#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/ConnectionCell.h"
#include "Classes/screens/ConnectionsListView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UITabBarController.h"
#include "Platform/UI/UITableView.h"
#include "ShellHarness.h"
#include "support/ServiceTest.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

class WorkstationShell : public ServiceTest
{
protected:
    static constexpr const char *kPin = "4321";

    void SetUp() override
    {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto created = service->createAccount(QStringLiteral("ws"));
        ASSERT_TRUE(created);
        account = *created;
        shell = std::make_unique<ShellHarness>();
        TavroAppDelegate().saveLoginData(
            account.username, account.password, service->xmppHost(), service->botJid(), kPin);
        ASSERT_TRUE(shell->launch());
        app()->loginSavedUserWithPin(kPin);
        app()->loadHomeView();
        // The stores are process-wide: read this test's (empty) ones.
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
        pump();
        ASSERT_TRUE(waitFor([&] { return app()->xmppClientThread()->authenticationCount() == 1; }));
        ASSERT_TRUE(list());
    }

    void TearDown() override
    {
        shell.reset();
        ServiceTest::TearDown();
    }

    TavroAppDelegate *app() const { return shell->delegate(); }
    ConnectionsListView *list() const { return ConnectionsListView::getCurrentListView().get(); }
    const std::vector<std::shared_ptr<Connection>> &saved() const
    {
        return OrbiskDownloadManager::sharedInstance().getSavedConnections();
    }
    QString deviceJid() const { return account.jid; }

    // Runs what is posted and what is due now; the manual clock stays where it is.
    void pump() { shell->driver().advance(0); }
    bool waitFor(const std::function<bool()> &done, int ms = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                pump();
                return done();
            },
            ms);
    }

    // What row i shows: "name|Online" or "name|Offline".
    QString row(int i) const
    {
        UITableView *table = list()->connectionsTableView();
        table->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<ConnectionCell>(
            table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(i, 0)));
        if (!cell) return QStringLiteral("(no row %1)").arg(i);
        return cell->connectionName()->text() + "|" + cell->stateLabel()->text();
    }
    QStringList rows() const
    {
        QStringList shown;
        const int count = list()->tableViewNumberOfRowsInSection(list()->connectionsTableView(), 0);
        for (int i = 0; i < count; ++i)
            shown << row(i);
        return shown;
    }

    std::shared_ptr<AlertBaseView> newestAlert() const
    {
        auto alerts = shell->driver().openAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }

    TestService::Account account;
    std::unique_ptr<ShellHarness> shell;
};
