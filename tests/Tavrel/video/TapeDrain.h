#pragma once
// Waits until every block queued on a tape's own queue so far has run.
#include <condition_variable>
#include <mutex>

#include "Tavrel/video/VideoLoop.h"

namespace tavrel::testing {

inline void drainTape(video::VideoLoop& tape) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    tape.enqueue([&](video::VideoLoop&) {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace tavrel::testing
