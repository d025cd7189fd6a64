/*
 * Both overloads wrap the task in a coroutine that stores its result or exception and then sets a
 * local done flag. spinUntil runs a nested event loop until that flag is seen. A 1 ms poll timer
 * quits the loop once done is true, and a single-shot guard quits it at the timeout, which then
 * throws std::runtime_error.
 */
#pragma once

// Runs a coroutine to completion inside a test, spinning a Qt event loop until it is done. An exception thrown
// by the coroutine is thrown again here.
#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <optional>
#include <stdexcept>

namespace detail {

template<typename Wrapper> void spinUntil(const bool &done, int timeoutMs)
{
    // A task that already finished when it was started needs no event loop.
    if (done)
        return;
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(timeoutMs);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    if (!done)
        throw std::runtime_error("coroutine did not finish in time");
}

} // namespace detail

template<typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(inner));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    // Holding the wrapper task in running keeps it alive while the event loop drives it to done;
    // the lambda reaches result, error and done by reference.
    auto running = wrapper(std::move(task));
    detail::spinUntil<void>(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    // Safe to dereference: with no error, the wrapper always emplaced the result before setting
    // done.
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 60000)
{
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&](QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = wrapper(std::move(task));
    detail::spinUntil<void>(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}
