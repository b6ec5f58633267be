/*
 * Builds a signed-in session against the running test service and gives the benchmarks two ways to
 * turn the main event loop while they wait. Sign-in first points the process-wide settings, key
 * store and PIN at throwaway values, then creates and links an account, starts the client thread
 * and waits for it to authenticate before fetching the workstation's key. The shared download
 * manager outlives a session, so the destructor gives it back the application's road.
 */
#include "BenchSession.h"

#include "Classes/core/Connection.h"
#include "Classes/core/CryptoUtilities.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/PinProvider.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/ServiceConfig.h"
#include "Platform/Foundation/SettingsStore.h"
#include "Platform/Security/KeyStore.h"
#include "support/DownloadRoad.h"
#include "support/WorkstationKey.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

// The thread is built from the queues, which the class declares before it, so they exist first and
// are destroyed after it.
BenchSession::BenchSession(const TestService &service)
    : m_service(service)
    , m_thread(m_queues)
{
}

std::unique_ptr<BenchSession> BenchSession::signIn(
    const QString &workstationName, const std::vector<XmppClientDelegate *> &extraClientDelegates)
{
    auto service = TestService::load();
    if (!service) {
        std::printf(
            "The test service is not running (tests/service/start --dir DIR; TAVRO_SERVICE_DIR=DIR).\n");
        return nullptr;
    }
    std::unique_ptr<BenchSession> session(new BenchSession(*service));
    AppPaths::setDataDirectory(session->m_dataDir.path());
    // Throwaway keys stay out of the desktop's keyring (no session bus here).
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", session->m_dataDir.path().toUtf8());
    KeyStore::resetShared();
    SettingsStore::resetStandard();
    ServiceConfig::loadOverride(service->serviceConfig());
    PinProvider::setReader([] { return std::optional<QString>(QStringLiteral("1234")); });
    CryptoUtilities::generateRSAKeyPair("Tavro");
    auto account = service->createAccount(QStringLiteral("bench"));
    if (!account) {
        std::printf("No account on the test service.\n");
        return nullptr;
    }
    session->m_account = *account;
    session->m_deviceJid = account->username + "@" + service->domain() + "/iphone";
    session->m_workstationJid = "ws1@" + service->domain();
    service->link(account->jid, session->m_workstationJid, workstationName);

    // The callbacks below stay in use after this function returns, so they capture the heap
    // object's address; a reference to the local unique_ptr would dangle once it is moved out.
    BenchSession *s = session.get();
    s->m_queues.botName = [s] { return s->m_service.botJid(); };
    connectDownloadRoad(s->m_queues, s->m_thread, [s] { return s->m_deviceJid; });
    for (XmppClientDelegate *delegate : extraClientDelegates)
        s->m_thread.addClientDelegate(delegate);
    s->m_thread.start(
        XmppClientThread::accountWithDefaults(service->xmppHost(), s->m_deviceJid, account->password));
    // From here on an early return destroys the session, and its destructor stops the thread that
    // was just started.
    if (!runMainLoopUntil([s] { return s->m_thread.authenticationCount() > 0; }, 20000)) {
        std::printf("Sign-in failed.\n");
        return nullptr;
    }
    s->m_workstation
        = workstationWithKey(s->m_queues, s->m_deviceJid, service->pubsubHost(), s->m_workstationJid);
    if (!s->m_workstation) {
        std::printf("No workstation key.\n");
        return nullptr;
    }
    s->m_workstation->setIsOnline(true);
    return session;
}

BenchSession::~BenchSession()
{
    OrbiskDownloadManager::sharedInstance().stopAllDownloads();
    m_thread.terminate();
    OrbiskDownloadManager::sharedInstance().setRoad(OrbiskDownloadManager::applicationRoad());
}

// The condition is tested before the clock on each tick, so one that comes true on the last tick
// still counts as met. The time-out is noticed only on a tick: with 50 ms and a check every 20 ms,
// the wait ends at about 60 ms.
bool runMainLoopUntil(const std::function<bool()> &condition, int timeoutMs, int checkMs)
{
    if (condition()) return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || clock.elapsed() >= timeoutMs) loop.quit();
    });
    check.start(checkMs);
    loop.exec();
    return met;
}

void runMainLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
