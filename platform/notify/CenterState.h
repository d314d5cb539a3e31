#pragma once

#include "platform/notify/Notification.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavrel::notify::detail {

struct Observer {
    std::string name;
    const void* object = nullptr;
    std::function<void(const Notification&)> block;
    // Held while the block runs, so removal from another thread waits; recursive so the
    // block may remove itself.
    std::recursive_mutex running;
    bool removed = false;  // guarded by running
};

struct CenterState {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers;  // guarded by mutex
    std::uint64_t nextId = 1;                                      // guarded by mutex
};

}  // namespace tavrel::notify::detail
