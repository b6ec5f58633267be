// What the road benchmarks share: signing in to the running test service as
// the tests do (a fresh data folder, the PIN, the device's key pair, an
// account linked to a workstation, the client thread carrying the download
// manager, the workstation's published key), and running the main loop until
// a condition holds without sleeping in it.
#pragma once

#include "Classes/core/RequestQueues.h"
#include "Classes/core/XmppClientThread.h"
#include "support/TestService.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

class Connection;

class BenchSession
{
public:
    // Null, after a line saying why, when the service does not run (see
    // serviceIsRunning) or the sign-in fails. The extra client delegates are
    // called after the download manager, on the client thread.
    static std::unique_ptr<BenchSession> signIn(
        const QString &workstationName, const std::vector<XmppClientDelegate *> &extraClientDelegates = {});
    static bool serviceIsRunning() { return TestService::load().has_value(); }
    ~BenchSession();

    const TestService &service() const { return m_service; }
    const TestService::Account &account() const { return m_account; }
    const QString &deviceJid() const { return m_deviceJid; }
    const QString &workstationJid() const { return m_workstationJid; }
    RequestQueues &queues() { return m_queues; }
    XmppClientThread &thread() { return m_thread; }
    // The workstation with its key, online.
    const std::shared_ptr<Connection> &workstation() const { return m_workstation; }

private:
    explicit BenchSession(const TestService &service);

    TestService m_service;
    QTemporaryDir m_dataDir;
    TestService::Account m_account;
    QString m_deviceJid, m_workstationJid;
    RequestQueues m_queues;
    XmppClientThread m_thread;
    std::shared_ptr<Connection> m_workstation;
};

// Runs the main event loop (never sleeping outside it) until the condition
// holds, checking it every checkMs; false on the time-out.
bool runMainLoopUntil(const std::function<bool()> &condition, int timeoutMs, int checkMs = 20);
// Runs the main event loop for a while.
void runMainLoopFor(int milliseconds);
