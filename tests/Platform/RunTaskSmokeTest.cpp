/*
 * Checks that runTask drives a coroutine to completion from plain test code, returning its value
 * after a timer wait and rethrowing what it throws.
 */
#include "support/RunTask.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

namespace {
QCoro::Task<int> delayedAnswer()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(5);
    co_await timer;
    co_return 42;
}
QCoro::Task<void> failing()
{
    co_await delayedAnswer();
    throw std::logic_error("boom");
}
} // namespace

TEST(RunTask, ReturnsValuesAndRethrows)
{
    EXPECT_EQ(runTask(delayedAnswer()), 42);
    EXPECT_THROW(runTask(failing()), std::logic_error);
}
