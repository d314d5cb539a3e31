/*
 * Ends an observer's registration when its token is removed, assigned over or destroyed. Removal
 * first takes the observer out of the registry under the center's lock, then marks it removed
 * under the observer's own lock, which also stops deliveries already queued.
 */
#include "platform/notify/ObserverToken.h"

#include "platform/notify/CenterState.h"

#include <utility>

namespace tavrel::notify {

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_)), id_(std::exchange(other.id_, 0)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        // Overwriting the id first would leave the old observer registered with no token to remove
        // it.
        remove();
        center_ = std::move(other.center_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ObserverToken::~ObserverToken() { remove(); }

void ObserverToken::remove() {
    const auto center = center_.lock();
    center_.reset();
    if (!center || id_ == 0) return;
    // Holds the observer past the erase, so the center's lock is released before the wait for a
    // running block, which may need that lock itself.
    std::shared_ptr<detail::Observer> observer;
    {
        std::lock_guard lock(center->mutex);
        auto it = center->observers.find(id_);
        if (it == center->observers.end()) return;
        observer = std::move(it->second);
        center->observers.erase(it);
    }
    id_ = 0;
    // The block itself dies with the last delivery that still holds the observer.
    std::lock_guard running(observer->running);
    observer->removed = true;
}

bool ObserverToken::active() const {
    const auto center = center_.lock();
    if (!center || id_ == 0) return false;
    std::lock_guard lock(center->mutex);
    return center->observers.count(id_) != 0;
}

}  // namespace tavrel::notify
