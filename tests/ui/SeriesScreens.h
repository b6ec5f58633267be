// What the series list and save-to-device tests share: a shell signed in to
// the test service with a fresh account, the first workstation in its roster
// with its published key, the series list pushed on the first tab as the
// study list pushes it, and waiting in real time while the manual clock of
// the test driver keeps pace.
#pragma once

#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/core/TextUtilities.h"
#include "Classes/core/XmppClientThread.h"
#include "Classes/screens/SeriesListView.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/UI/UITabBarController.h"
#include "ShellHarness.h"
#include "support/ServiceTest.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace SeriesScreens
{

const QString kPin = QStringLiteral("4711");
const QString kWorkstation = QStringLiteral("ws1@tavro.test");
const QString kUidRoot = QStringLiteral("1.2.826.0.1.3680043.9.7433.1.");
// The CT study of the first patient: the 300-slice chest series and a one-image scout.
const QString kCtStudyUid = kUidRoot + QStringLiteral("1.1");
const QString kCtSeriesUid = kUidRoot + QStringLiteral("1.1.1");
// The small CT study: one series of ten images.
const QString kSmallStudyUid = kUidRoot + QStringLiteral("1.3");

// Where a test's screenshot goes: $TAVRO_SHOT_DIR when set (to look at it), else a temporary folder.
inline QString shotPath(const QTemporaryDir &temporary, const QString &name)
{
    const QString keep = qEnvironmentVariable("TAVRO_SHOT_DIR");
    return keep.isEmpty() ? temporary.filePath(name) : keep + QLatin1Char('/') + name;
}

// A region of a screenshot that is not one flat colour.
inline bool regionHasContent(const QImage &shot, const QRect &region)
{
    const QRect inside = region.intersected(shot.rect());
    if (inside.isEmpty()) return false;
    const QRgb first = shot.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); y += 2)
        for (int x = inside.left(); x <= inside.right(); x += 2)
            if (shot.pixel(x, y) != first) return true;
    return false;
}

inline QRect windowRect(UIView *view)
{
    return view->convertRectToView(view->bounds(), nullptr).toAlignedRect();
}

class KeyFetch : public XmppReplyDelegate
{
public:
    XmlElement::Ptr answer;
    void xmppClientDidReceiveIQ(XmppClient *, const XmlElement::Ptr &iq) override { answer = iq; }
};

class SignedIn : public ServiceTest
{
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        shell = std::make_unique<ShellHarness>();
        ASSERT_TRUE(shell->launch());
        auto created = service->createAccount(QStringLiteral("series"));
        ASSERT_TRUE(created);
        account = *created;
        app()->saveLoginData(
            account.username, account.password, service->xmppHost(), service->botJid(), kPin);
        app()->loginSavedUserWithPin(kPin);
        app()->loadHomeView();
        shell->driver().settle();
        // The manager outlives a test: read this test's stores.
        OrbiskDownloadManager::sharedInstance().loadSavedStores();
        ASSERT_TRUE(waitFor([&] { return sessions() > 0; }, 20000)) << "signed in";
        ASSERT_TRUE(service->link(account.jid, kWorkstation, QStringLiteral("Radiology A")));
        workstation = workstationWithKey(kWorkstation);
        ASSERT_TRUE(workstation) << "the workstation's key";
    }

    void TearDown() override
    {
        if (service && !account.jid.isEmpty()) service->clearFaultModes(account.jid);
        if (shell) {
            if (auto nav = tabNavigation()) nav->popToRootViewControllerAnimated(false);
            shell->driver().settle();
            OrbiskDownloadManager::sharedInstance().stopAllDownloads();
        }
        shell.reset();
        ServiceTest::TearDown();
    }

    // A save runs as fast as the stream, and answering its alert runs every
    // waiting event: the workstation holds its answers to moves 2 s from now
    // on, so that the save screen can be looked at before the save has ended.
    bool holdTheMoves()
    {
        return service->setFaultMode(account.jid, kWorkstation, QStringLiteral("slow"),
            QJsonObject { { "kinds", "ack" }, { "seconds", 2.0 } });
    }

    TavroAppDelegate *app() const { return shell->delegate(); }
    int sessions() const
    {
        return app()->xmppClientThread() ? app()->xmppClientThread()->authenticationCount() : 0;
    }

    // Real time passes and the manual clock keeps pace with it, in steps of at
    // most 0.1 s: the screens' time-outs run on that clock, and a step that a
    // loaded machine runs slowly must not make the next step cover more frames.
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 clock = 0; // how far the manual clock moved, in ms
        auto step = [&] {
            const qint64 by = std::clamp<qint64>(timer.elapsed() - clock, 0, 100);
            shell->driver().advance(double(by) / 1000.0);
            clock += by;
        };
        while (!done()) {
            if (timer.elapsed() > timeoutMs) {
                // Both clocks have passed the whole wait before it gives up.
                while (clock < timeoutMs && !done())
                    step();
                return done();
            }
            QTest::qWait(20);
            step();
        }
        return true;
    }
    void pass(int ms)
    {
        waitFor([] { return false; }, ms);
    }

    std::shared_ptr<Connection> workstationWithKey(const QString &jid)
    {
        auto iq = XmlElement::parse(
            QString(
                "<iq type=\"get\" to=\"%1\" id=\"%2\"><pubsub xmlns=\"http://jabber.org/protocol/pubsub\">"
                "<items node=\"urn:xmpp:pubkey:%3\"></items></pubsub></iq>")
                .arg(service->pubsubHost(), *TextUtilities::createUniqueString(), jid.section('@', 0, 0)));
        auto fetch = std::make_shared<KeyFetch>();
        app()->sendMessage(iq, fetch);
        if (!waitFor([&] { return fetch->answer != nullptr; }, 10000)) return nullptr;
        auto key = fetch->answer->stringForXPath("//*[local-name()='keyinfo']");
        if (!key || key->isEmpty()) return nullptr;
        auto ws = std::make_shared<Connection>();
        ws->setJabberID(jid);
        ws->setConnectionName(QStringLiteral("Radiology A"));
        ws->setPublicKey(*key);
        ws->setIsOnline(true);
        return ws;
    }

    std::shared_ptr<UINavigationController> tabNavigation() const
    {
        auto tabs = app() ? app()->tabBarController() : nullptr;
        if (!tabs || tabs->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<UINavigationController>(tabs->viewControllers().front());
    }

    static std::shared_ptr<Patient> firstPatient()
    {
        auto patient = std::make_shared<Patient>();
        patient->setPatientId(QStringLiteral("PID-1001"));
        patient->setName(QStringLiteral("DOE^JOHN"));
        return patient;
    }
    static std::shared_ptr<Study> study(const QString &uid, const QString &description)
    {
        auto s = std::make_shared<Study>();
        s->setUid(uid);
        s->setDescription(description);
        return s;
    }

    // Pushes a new series list as the study list does and hands the study over.
    std::shared_ptr<SeriesListView> openSeriesList(
        const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient, bool getNew = true)
    {
        auto nav = tabNavigation();
        if (!nav) return nullptr;
        auto screen = std::make_shared<SeriesListView>();
        nav->pushViewController(screen, true);
        screen->loadSeriesForStudy(study, patient, workstation, getNew);
        shell->driver().settle();
        return screen;
    }

    std::shared_ptr<SeriesListView> openSeriesListAndWait(
        const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient, size_t expectedSeries)
    {
        auto screen = openSeriesList(study, patient);
        if (!screen || !waitFor([&] { return screen->series().size() == expectedSeries; }, 15000))
            return nullptr;
        return screen;
    }

    std::shared_ptr<AlertBaseView> newestAlert() const
    {
        auto alerts = shell->driver().openAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }
    bool waitForAlert(int timeoutMs = 15000)
    {
        return waitFor([&] { return newestAlert() != nullptr; }, timeoutMs);
    }

    qint32 cachedImages(const std::shared_ptr<Series> &series) const
    {
        return OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(
            *series->uid(), workstation, false);
    }

    std::unique_ptr<ShellHarness> shell;
    TestService::Account account;
    std::shared_ptr<Connection> workstation;
};

} // namespace SeriesScreens
