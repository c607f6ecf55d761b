// One call run on a thread of its own, its end and failure shared with the starting thread.
#include "base/background_call.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace kestrune {

// Runs one callable on a thread of its own and hands its end and any exception back through a
// state block that both sides own. The thread records the outcome under the mutex, wakes the
// waiters and then runs the optional callback. The owner can poll, wait with a limit, or join and
// have the exception rethrown.
struct BackgroundCall::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
};

BackgroundCall::BackgroundCall(std::function<void()> work, std::function<void()> finished)
    : _state(std::make_shared<State>()) {
    // The thread holds the state too, so an abandoned call never touches freed memory.
    _thread = std::thread([state = _state, work = std::move(work), finished = std::move(finished)] {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            // Failure and flag change under one lock, so whoever sees `done` set also finds the
            // failure in place.
            const std::lock_guard lock(state->mutex);
            state->failure = std::move(failure);
            state->done = true;
        }
        state->ended.notify_all();
        // This runs outside the try block, so the callback must not throw: an exception leaving a
        // thread function ends the program.
        if (finished) {
            finished();
        }
    });
}

BackgroundCall::~BackgroundCall() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

bool BackgroundCall::finished() const {
    const std::lock_guard lock(_state->mutex);
    return _state->done;
}

bool BackgroundCall::wait_for(std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_state->mutex);
    return _state->ended.wait_for(lock, timeout, [&] { return _state->done; });
}

void BackgroundCall::join() {
    if (_thread.joinable()) {
        _thread.join();
    }
    std::exception_ptr failure;
    {
        const std::lock_guard lock(_state->mutex);
        // Taking the failure out leaves null behind, so a second join() does not throw it again.
        failure = std::exchange(_state->failure, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void BackgroundCall::abandon() {
    if (_thread.joinable()) {
        _thread.detach();
    }
}

}  // namespace kestrune
