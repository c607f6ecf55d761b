// One call run on a thread of its own, with its end and its failure carried back to the
// thread that started it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kestrune {

// The thread is joined when the call is destroyed, unless it was abandoned: then it runs on
// by itself, touching only the state it shares with this object, and what it does after that
// is up to `work` alone.
class BackgroundCall {
public:
    // Starts `work` at once. `finished`, when given, runs on the new thread after `work` has
    // ended and its outcome is recorded (to wake an event loop, say). Throws
    // std::system_error when no thread can be started.
    explicit BackgroundCall(std::function<void()> work, std::function<void()> finished = {});
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // Whether `work` has ended (returned or thrown).
    bool finished() const;
    // Waits at most `timeout` for the end; true when `work` has ended.
    bool wait_for(std::chrono::steady_clock::duration timeout) const;
    // Waits for the end, joins the thread and rethrows what `work` threw.
    void join();
    // Stops caring about the call: the thread is detached and its failure dropped.
    void abandon();

private:
    struct State;
    std::shared_ptr<State> _state;
    std::thread _thread;
};

}  // namespace kestrune
