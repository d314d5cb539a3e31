/*
 * Tokens share one state with their Liveness: lock() adds the calling thread to holders while
 * alive is set, and the guard's destructor takes one entry out and signals. end() clears alive
 * first, so no new guard can start while it waits.
 */
#include "platform/dispatch/Liveness.h"

#include <algorithm>

namespace tavrel::dispatch {

WeakToken::Guard::~Guard() {
    // Moved-from and failed guards carry no state, so each entry is erased once.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    auto& holders = state_->holders;
    holders.erase(std::find(holders.begin(), holders.end(), holder_));
    state_->released.notify_all();
}

WeakToken::Guard WeakToken::lock() const {
    Guard guard;
    if (!state_) return guard;
    std::lock_guard lock(state_->mutex);
    if (!state_->alive) return guard;
    guard.holder_ = std::this_thread::get_id();
    state_->holders.push_back(guard.holder_);
    guard.state_ = state_;
    return guard;
}

bool WeakToken::alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

std::function<void()> WeakToken::wrap(std::function<void()> fn) const {
    return [token = *this, fn = std::move(fn)] {
        if (auto guard = token.lock()) fn();
    };
}

Liveness::Liveness() : state_(std::make_shared<detail::LivenessState>()) {}

Liveness::~Liveness() { end(); }

void Liveness::end() {
    std::unique_lock lock(state_->mutex);
    state_->alive = false;
    const auto self = std::this_thread::get_id();
    // The caller's own entries do not count; a block destroying its owner would otherwise wait for
    // itself.
    state_->released.wait(lock, [&] {
        return std::all_of(state_->holders.begin(), state_->holders.end(), [&](auto id) { return id == self; });
    });
}

}  // namespace tavrel::dispatch
