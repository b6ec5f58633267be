// What the patient-list tests share: a signed-in shell against the test
// service with "Radiology A" in its roster and its key fetched, the list
// pushed on the Connections tab, and waiting for the list's pages.
#pragma once

#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/RequestQueues.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/StudiesListView.h"
#include "Platform/UI/UIActivityIndicatorView.h"
#include "Platform/UI/UITabBarController.h"
#include "ScreenshotCheck.h"
#include "ShellHarness.h"
#include "support/ServiceTest.h"
#include "support/WorkstationKey.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace StudiesScreens
{

const QString kPin = QStringLiteral("2468");

// Writes a screenshot and checks that a view that is no label (a tab strip)
// shows drawing that stands out from its background.
inline void expectDrawn(UIWindow *window, const QString &name, UIView *view)
{
    const QString path = ScreenshotCheck::folder() + name;
    ASSERT_TRUE(TestDriver::screenshot(window, path)) << path.toStdString();
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(view);
    const QRect area = view->convertRectToView(view->bounds(), nullptr).toAlignedRect() & image.rect();
    ASSERT_FALSE(area.isEmpty()) << name.toStdString();
    EXPECT_GE(ScreenshotCheck::pixelsStandingOut(image, area), 20) << name.toStdString() << ": nothing drawn";
}

class StudiesTest : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto created = service->createAccount();
        ASSERT_TRUE(created);
        account = *created;
        wsJid = QStringLiteral("ws1@") + service->domain();
        ASSERT_TRUE(service->link(account.jid, wsJid, QStringLiteral("Radiology A")));
        shell = std::make_unique<ShellHarness>();
        {
            TavroAppDelegate store;
            store.saveLoginData(
                account.username, account.password, service->xmppHost(), service->botJid(), kPin);
        }
        ASSERT_TRUE(shell->launch());
        app()->loginSavedUserWithPin(kPin);
        app()->loadHomeView();
        shell->driver().settle();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app()->xmppClientThread()->authenticationCount() > 0; }, 20000));
        workstation = workstationWithKey(wsJid, QStringLiteral("Radiology A"));
        ASSERT_TRUE(workstation);
    }

    void TearDown() override
    {
        if (service && !account.jid.isEmpty()) service->clearFaultModes(account.jid);
        list.reset();
        shell.reset();
        ServiceTest::TearDown();
    }

public:
    TavroAppDelegate *app() const { return shell->delegate(); }

    std::shared_ptr<Connection> workstationWithKey(const QString &jid, const QString &name)
    {
        auto ws = ::workstationWithKey(
            *app()->requestQueues(), app()->getClientJabberId(), service->pubsubHost(), jid);
        if (!ws) return nullptr;
        ws->setConnectionName(name);
        ws->setIsOnline(true);
        return ws;
    }

    UINavigationController *connectionsTab() const
    {
        auto tabs = app()->tabBarController();
        return dynamic_cast<UINavigationController *>(tabs->viewControllers().front().get());
    }

    // The list pushed as the workstation list pushes it, then handed the workstation.
    void openList()
    {
        list = std::make_shared<StudiesListView>();
        connectionsTab()->pushViewController(list, true);
        shell->driver().settle();
        list->loadPatientsForConnection(workstation);
    }

    // Waits until the page asked for has come (the spinner stops).
    bool waitForPage(int timeoutMs = 15000)
    {
        bool done = QTest::qWaitFor([&] { return !list->actIndicator()->isAnimating(); }, timeoutMs);
        shell->driver().settle();
        return done;
    }

    int studyCount() const
    {
        int n = 0;
        for (auto &p : list->patients())
            n += int(p->studies().size());
        return n;
    }

    TestService::Account account;
    QString wsJid;
    std::unique_ptr<ShellHarness> shell;
    std::shared_ptr<Connection> workstation;
    std::shared_ptr<StudiesListView> list;
};

} // namespace StudiesScreens
