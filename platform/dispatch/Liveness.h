#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::dispatch {

namespace detail {
struct LivenessState {
    std::mutex mutex;
    std::condition_variable released;
    bool alive = true;                     // cleared by Liveness::end()
    std::vector<std::thread::id> holders;  // one per live guard, added by WeakToken::lock()
};
}  // namespace detail

// What a delayed block, timer handler or observer captures instead of a raw `this`: it asks
// the token whether its owner still exists before touching it.
//
//   dispatch::mainQueue().postAfter(0.3, liveness_.token().wrap([this] { start(); }));
class WeakToken {
public:
    // Holds the owner alive for as long as the guard exists: the owner's Liveness::end() on
    // another thread waits for it. Check the guard before touching the owner. A block that
    // destroys its own owner (end() on the guard's thread) must not touch it afterwards.
    // Guards nest: a block may take another guard of the same owner on its own thread.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)), holder_(other.holder_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class WeakToken;
        Guard() = default;
        std::shared_ptr<detail::LivenessState> state_;  // set while the owner is held
        std::thread::id holder_;                        // the thread that took the guard
    };

    WeakToken() = default;

    // any thread
    Guard lock() const;
    // A snapshot; for a block on the thread that destroys the owner it stays true for the
    // block's run. Any thread.
    bool alive() const;
    // A block that runs `fn` under lock() only while the owner is alive.
    std::function<void()> wrap(std::function<void()> fn) const;

private:
    friend class Liveness;
    explicit WeakToken(std::shared_ptr<detail::LivenessState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::LivenessState> state_;
};

// Owned by the object whose blocks may outlive it. Declare it as the owner's last member (so
// it ends first) or call end() at the top of the owner's destructor: blocks must not find
// the owner half destroyed.
class Liveness {
public:
    Liveness();
    ~Liveness();

    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    WeakToken token() const { return WeakToken(state_); }
    // Marks the owner gone; waits for guards held on other threads. Idempotent. Any thread.
    void end();

private:
    std::shared_ptr<detail::LivenessState> state_;
};

}  // namespace tavrel::dispatch
