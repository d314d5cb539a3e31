#pragma once
// Notification layer: in-process notifications by name.
//   [x] observers by name (empty: every name) and an optional object to match
//   [x] delivery on the main queue, never on the posting thread
//   [x] removal that waits for a running observer

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/Notification.h"
#include "platform/notify/ObserverToken.h"

#include <functional>
#include <memory>
#include <string>

namespace tavrel::notify {

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    // Delivers on `queue`, which must outlive the center.
    explicit NotificationCenter(dispatch::MainQueue& queue);

    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's center, delivering on dispatch::mainQueue().
    static NotificationCenter& defaultCenter();

    // `block` runs on the main queue for every notification named `name` (an empty name: any
    // notification) whose object is `object` (nullptr: any object). Any thread.
    [[nodiscard]] ObserverToken addObserver(std::string name, const void* object, Block block);
    // The observers registered now receive the notification when the main queue next runs,
    // unless removed before that. Any thread.
    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

private:
    dispatch::MainQueue& queue_;
    std::shared_ptr<detail::CenterState> state_;
};

}  // namespace tavrel::notify
