#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A one-shot continuation: one coroutine awaits it, and the first `resume` delivers the value; later calls are
// refused, so a callback that fires twice (a failed launch and a finished process, a decision and a teardown)
// resumes the waiter exactly once. Copies share the same state. `resume` resumes the waiter on the spot, inside
// the caller: when the caller is a Qt signal of an object that the waiter will destroy, call it through a queued
// connection.
template<typename T> class OneShot {
public:
    // True when this call delivered the value, false when one was delivered before.
    bool resume(T value)
    {
        // The waiter may destroy the object this was called on; the state must outlive the call.
        const std::shared_ptr<State> state = m_state;
        if (state->delivered)
            return false;
        state->delivered = true;
        state->value.emplace(std::move(value));
        if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
            waiter.resume();
        return true;
    }

    bool await_ready() const noexcept { return m_state->delivered; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
    T await_resume() { return std::move(*m_state->value); }

private:
    struct State {
        bool delivered = false;
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
