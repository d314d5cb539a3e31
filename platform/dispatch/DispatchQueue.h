#pragma once

#include "platform/dispatch/Clock.h"

#include <functional>

namespace tavrel::dispatch {

// What the main queue and serial queues share, so a timer or a delayed block can target
// either. Blocks run one at a time, in submission order; delayed blocks run once their
// deadline has passed on the queue's clock, in deadline order.
class DispatchQueue {
public:
    using Job = std::function<void()>;

    virtual ~DispatchQueue() = default;

    // any thread
    virtual void async(Job job) = 0;
    // Runs `job` once clock().now() >= deadline. Any thread.
    virtual void asyncAt(double deadline, Job job) = 0;
    // any thread
    void asyncAfter(double seconds, Job job) { asyncAt(clock().now() + seconds, std::move(job)); }

    virtual Clock& clock() const = 0;
};

}  // namespace tavrel::dispatch
