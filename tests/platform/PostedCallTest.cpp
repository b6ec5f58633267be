// Calls posted between threads through Qt's event queue: what the posting
// thread wrote before is seen by the call (ThreadSanitizer checks this in its
// build), and a call whose receiver is gone is dropped with its captures.
#include "Platform/Foundation/PostedCall.h"

#include "Platform/Foundation/MainThread.h"

#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

TEST(PostedCall, AWorkersPlainWritesAreSeenByTheCallOnTheMainThread)
{
    std::vector<int> handed; // no lock: the post is the hand-over
    bool seen = false;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            handed.push_back(i);
        MainThread::post([&] { seen = handed.size() == 1000 && handed.back() == 999; });
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 5000));
}

TEST(PostedCall, ARoundTripThroughAnotherThreadSeesBothSidesWrites)
{
    QThread other;
    QObject context;
    context.moveToThread(&other);
    other.start();
    int question = 0;
    int answer = 0;
    bool done = false;
    for (int round = 1; round <= 50; ++round) {
        question = round;
        done = false;
        PostedCall::post(&context, [&] {
            answer = question * 2;
            MainThread::post([&] { done = true; });
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        EXPECT_EQ(answer, round * 2);
    }
    other.quit();
    other.wait();
}

TEST(PostedCall, ACallWhoseReceiverIsGoneIsDroppedWithItsCaptures)
{
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    bool ran = false;
    {
        QObject receiver;
        PostedCall::post(&receiver, [&ran, captured] { ran = *captured == 7; });
        captured.reset();
        EXPECT_FALSE(watch.expired()) << "held by the queued call";
    }
    QTest::qWait(50);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
    PostedCall::post(nullptr, [&ran] { ran = true; });
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}
