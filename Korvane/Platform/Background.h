#pragma once

#include "Korvane/Platform/CrashSignals.h"
#include "Korvane/Platform/OwnThreadWorks.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

// What a piece of work gave on another thread: its value or the exception it threw. `of` runs the work on the
// calling thread after preparing that thread like every thread of Korvane's own.
template<typename Result> struct BackgroundOutcome {
    std::optional<Result> value;
    std::exception_ptr error;

    template<typename Work> static BackgroundOutcome of(Work &work)
    {
        CrashSignals::prepareThread();
        BackgroundOutcome result;
        try {
            result.value.emplace(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    }
};

// Runs `work` on the shared thread pool and awaits it; the awaiting coroutine resumes on its own thread. An
// exception thrown by `work` is thrown again at the co_await (QFuture alone would only pass on QExceptions).
// Nothing but the future stands inside a co_await here: g++ 12 destroys temporaries of such expressions twice.
// The pool's threads are Qt's; the work prepares the one it runs on like every thread of Korvane's own, so that a
// crash there, even a stack overflow, leaves a report.
template<typename Work> auto runInBackground(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        auto guarded = [work = std::move(work)]() mutable {
            CrashSignals::prepareThread();
            try {
                work();
                return std::exception_ptr();
            } catch (...) {
                return std::current_exception();
            }
        };
        QFuture<std::exception_ptr> future = QtConcurrent::run(std::move(guarded));
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Outcome = BackgroundOutcome<Result>;
        auto guarded = [work = std::move(work)]() mutable { return BackgroundOutcome<Result>::of(work); };
        QFuture<Outcome> future = QtConcurrent::run(std::move(guarded));
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

// Runs `work`, which gives a value, on a thread of its own and awaits it like runInBackground(). For calls that may
// never return (a listing of a network mount that hangs): such a call holds no thread of the shared pool, which
// other work needs and which the application waits for when it quits; its thread simply ends with the process.
template<typename Work> auto runOnOwnThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    using Outcome = BackgroundOutcome<Result>;
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    ++OwnThreadWorks::awaited();
    std::thread([promise, work = std::move(work)]() mutable {
        promise->addResult(Outcome::of(work));
        promise->finish();
    }).detach();
    Outcome outcome = co_await future;
    --OwnThreadWorks::awaited();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
