/*
 * Matches a posted notification against the registered observers on the posting thread, then runs
 * the matching blocks from the main queue. Posting takes a snapshot under the registry's lock.
 * Delivery relies on each observer's own lock and removed flag instead, which a token sets when it
 * is removed.
 */
#include "platform/notify/NotificationCenter.h"

#include "platform/notify/CenterState.h"

#include <vector>

namespace tavrel::notify {

NotificationCenter::NotificationCenter(dispatch::MainQueue& queue)
    : queue_(queue), state_(std::make_shared<detail::CenterState>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center{dispatch::mainQueue()};
    return center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* object, Block block) {
    auto observer = std::make_shared<detail::Observer>();
    observer->name = std::move(name);
    observer->object = object;
    observer->block = std::move(block);
    std::lock_guard lock(state_->mutex);
    // Ids count up from 1, so 0 can mean no observer in a token, and the map's order is the order
    // of registration.
    const std::uint64_t id = state_->nextId++;
    state_->observers.emplace(id, std::move(observer));
    return ObserverToken(state_, id);
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    std::vector<std::shared_ptr<detail::Observer>> matched;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, observer] : state_->observers) {
            if (!observer->name.empty() && observer->name != name) continue;
            if (observer->object && observer->object != object) continue;
            matched.push_back(observer);
        }
    }
    if (matched.empty()) return;
    auto notification =
        std::make_shared<const Notification>(Notification{std::move(name), object, std::move(userInfo)});
    queue_.post([matched = std::move(matched), notification] {
        for (const auto& observer : matched) {
            // The registry's lock is not held here, so a block may post or add observers. A
            // removal completed since the snapshot has set the flag, and that block is skipped.
            std::lock_guard running(observer->running);
            if (!observer->removed) observer->block(*notification);
        }
    });
}

}  // namespace tavrel::notify
