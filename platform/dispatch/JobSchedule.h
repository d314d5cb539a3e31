#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace tavrel::dispatch {

// The ready and delayed blocks of one queue. Not synchronised: its queue locks around it.
class JobSchedule {
public:
    using Job = std::function<void()>;

    void push(Job job);
    void pushAt(double deadline, Job job);
    // Moves every delayed block due at `now` behind the ready ones, earliest deadline first.
    void promoteDue(double now);

    bool hasReady() const { return !ready_.empty(); }
    std::size_t readyCount() const { return ready_.size(); }
    Job popReady();
    std::optional<double> earliestDeadline() const;

private:
    std::deque<Job> ready_;
    std::multimap<double, Job> delayed_;  // equal deadlines keep submission order
};

}  // namespace tavrel::dispatch
