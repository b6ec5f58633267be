// Calls posted between threads through Qt's event queue: what the posting
// thread wrote before is seen by the call (ThreadSanitizer checks this in its
// build), a call whose receiver is gone is dropped with its captures, and a
// call can wait behind the events already queued.
#include "Platform/Foundation/PostedCall.h"

#include "Platform/Foundation/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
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

// A paint request waits in Qt's queue at low priority, where a call at normal
// priority passes it: the call posted behind the waiting events comes after
// it, and after a worker's writes.
TEST(PostedCall, ACallBehindTheWaitingEventsComesAfterAWaitingPaintRequest)
{
    class Painted : public QObject
    {
    public:
        std::vector<QString> *order = nullptr;
        bool event(QEvent *event) override
        {
            if (event->type() != QEvent::UpdateRequest) return QObject::event(event);
            order->push_back(QStringLiteral("paint"));
            return true;
        }
    };
    std::vector<QString> order;
    Painted widget;
    widget.order = &order;
    QCoreApplication::postEvent(&widget, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    MainThread::postBehindWaitingEvents([&] { order.push_back(QStringLiteral("behind")); });
    MainThread::post([&] { order.push_back(QStringLiteral("normal")); });
    std::vector<int> handed;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            handed.push_back(i);
        MainThread::postBehindWaitingEvents([&] {
            order.push_back(handed.size() == 1000 ? QStringLiteral("worker") : QStringLiteral("torn"));
        });
    });
    // Joined only afterwards: the call itself must hand the worker's writes over.
    const bool arrived = QTest::qWaitFor([&] { return order.size() == 4; }, 5000);
    worker.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(order, (std::vector<QString> { "normal", "paint", "behind", "worker" }));
}
