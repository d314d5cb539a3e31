/*
 * Keeps ready blocks in a FIFO and delayed ones in a map sorted by deadline; a delayed block
 * becomes runnable only once promoteDue() has moved it across.
 */
#include "platform/dispatch/JobSchedule.h"

namespace tavrel::dispatch {

void JobSchedule::push(Job job) { ready_.push_back(std::move(job)); }

void JobSchedule::pushAt(double deadline, Job job) { delayed_.emplace(deadline, std::move(job)); }

void JobSchedule::promoteDue(double now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
}

// Call only when hasReady() holds: front() on an empty deque is undefined.
JobSchedule::Job JobSchedule::popReady() {
    Job job = std::move(ready_.front());
    ready_.pop_front();
    return job;
}

std::optional<double> JobSchedule::earliestDeadline() const {
    if (delayed_.empty()) return std::nullopt;
    return delayed_.begin()->first;
}

}  // namespace tavrel::dispatch
