/*
 * Tests ProgressThrottler, which hands reported fractions to a callback on a receiver object's
 * thread, passing some at once and holding others. Recorder supplies the receiver, collects the
 * values and drives a fake clock. Its take() runs pending events so queued deliveries land, then
 * empties the list.
 */
#include "Korvane/SFTP/Engine/ProgressThrottler.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Recorder {
    QObject receiver;
    std::vector<double> delivered;
    // The fake clock's reading, which moves only when a test adds to it.
    nanoseconds now{1'000'000'000};

    std::unique_ptr<ProgressThrottler> make()
    {
        return std::make_unique<ProgressThrottler>(
            ProgressThrottler::defaultInterval, ProgressThrottler::defaultMinimumDelta, &receiver,
            [this](double value) {
                // Even when reports come from the test thread, delivery must happen on the
                // receiver's thread.
                EXPECT_EQ(QThread::currentThread(), receiver.thread());
                delivered.push_back(value);
            },
            [this] { return now; });
    }

    std::vector<double> take()
    {
        QCoreApplication::processEvents();
        return std::exchange(delivered, {});
    }
};

} // namespace

TEST(ProgressThrottler, PassesBigStepsPausesAndTheEnds)
{
    Recorder recorder;
    const auto throttler = recorder.make();

    throttler->report(0.001);
    EXPECT_EQ(recorder.take(), std::vector<double>{0.001});

    throttler->report(0.100);
    throttler->report(0.102);
    throttler->report(0.104);
    // 0.102 and 0.104 are held because the clock has not moved and each is a small step from
    // 0.100.
    EXPECT_EQ(recorder.take(), std::vector<double>{0.100});
    throttler->flush();
    // The first flush delivers only the last held value, 0.104. The second finds nothing held and
    // adds nothing.
    throttler->flush();
    EXPECT_EQ(recorder.take(), std::vector<double>{0.104});

    throttler->report(0.106);
    throttler->report(0.110);
    // Only 0.110 arrives; the held 0.106 is never delivered on its own.
    EXPECT_EQ(recorder.take(), std::vector<double>{0.110});

    // 0 and 1 always pass, and so do values clamped to them.
    throttler->report(1.7);
    throttler->report(1.0);
    throttler->report(-0.2);
    throttler->report(0.0);
    EXPECT_EQ(recorder.take(), (std::vector<double>{1.0, 1.0, 0.0, 0.0}));

    // After the interval even an unchanged value passes; just before it, it is held back.
    throttler->report(0.5);
    recorder.now += milliseconds(32);
    throttler->report(0.5);
    recorder.now += milliseconds(1);
    throttler->report(0.5);
    EXPECT_EQ(recorder.take(), (std::vector<double>{0.5, 0.5}));
    // The 0.5 held at 32 ms was superseded by the one delivered at 33 ms, so flush has nothing to
    // add.
    throttler->flush();
    EXPECT_TRUE(recorder.take().empty());
}

TEST(ProgressThrottler, ManyThreadsDeliverInOrderAndNothingAfterTheReceiverIsGone)
{
    auto recorder = std::make_unique<Recorder>();
    std::unique_ptr<ProgressThrottler> throttler = std::make_unique<ProgressThrottler>(
        milliseconds(0), 0.0, &recorder->receiver, [&](double value) { recorder->delivered.push_back(value); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= 200; ++i)
                throttler->report((t * 200 + i) / 1000.0);
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(recorder->take().size(), 800u);

    // One thread's values arrive in the order reported.
    for (int i = 1; i <= 100; ++i)
        throttler->report(i / 100.0);
    const std::vector<double> ordered = recorder->take();
    ASSERT_EQ(ordered.size(), 100u);
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));

    bool ranLate = false;
    auto lateThrottler =
        std::make_unique<ProgressThrottler>(milliseconds(0), 0.0, &recorder->receiver, [&](double) { ranLate = true; });
    lateThrottler->report(0.4);
    // Destroying the recorder destroys the receiver while the 0.4 delivery may still be queued.
    // Processing events afterwards must not run the callback.
    recorder.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ranLate);
}
