// The client thread's own life, without a server: calls posted to it while it
// ends are dropped, never delivered to its deleted context.
#include "Classes/core/XmppClientThread.h"

#include "support/TempDataDir.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

TEST(XmppClientThreadEnd, CleanUpRequestsWhileTheThreadEndsAreDropped)
{
    TempDataDir dir;
    RequestQueues queues;
    XmppClientThread thread(queues);
    // Nothing answers there in the test's network; the thread runs its slices anyway.
    XmppClientThread::Account account;
    account.host = QStringLiteral("127.0.0.1");
    account.jid = QStringLiteral("nobody@tavro.test/iphone");
    account.password = QStringLiteral("unused");
    thread.setTerminateWait(0);
    thread.start(account);
    QTest::qWait(300);
    // Given up at once: the thread still closes its stream, and every request
    // below races the end of its run.
    EXPECT_FALSE(thread.terminate());
    int posted = 0;
    QElapsedTimer waited;
    waited.start();
    while (thread.isRunning() && waited.elapsed() < 10000)
        if (thread.requestCleanUpDownloads()) ++posted;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_GT(posted, 0);
    EXPECT_TRUE(thread.terminate());
}
