#include "platform/dispatch/Reclaimer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavrel::dispatch {

Reclaimer::Reclaimer(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

Reclaimer::~Reclaimer() {
    std::vector<Retired> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(retired_);
    }
}

// [SECTION] Passes (render thread)

// Acquire: pairs with mark(), so what was unpublished before the mark is not seen here.
void Reclaimer::beginPass() noexcept { sequence_.fetch_add(1, std::memory_order_acq_rel); }

// Release: pairs with passed(), so every read of this pass happens before a free. A plain
// store, not a locked add: passes never overlap, so the render thread alone changes the count
// (mark() writes back what it read), and nothing after the pass's end needs ordering.
void Reclaimer::endPass() noexcept {
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// [SECTION] Marks

Reclaimer::Mark Reclaimer::mark() noexcept { return sequence_.fetch_add(0, std::memory_order_acq_rel); }

bool Reclaimer::passed(Mark mark) const noexcept {
    // Even: no pass was running at the mark, and every later pass begins after it.
    return mark % 2 == 0 || sequence_.load(std::memory_order_acquire) > mark;
}

bool Reclaimer::waitPassed(Mark mark, double seconds) const {
    if (passed(mark)) return true;
    const double deadline = clock_->now() + std::max(seconds, 0.0);
    // A pass lasts one audio period, usually a few milliseconds; sleeps grow to 1 ms.
    auto step = std::chrono::microseconds(50);
    for (;;) {
        if (passed(mark)) return true;
        if (clock_->now() >= deadline) return false;
        std::this_thread::sleep_for(step);
        step = std::min(step * 2, std::chrono::microseconds(1000));
    }
}

// [SECTION] Retiring

void Reclaimer::retireHolder(std::unique_ptr<Holder> object, Mark mark) {
    if (passed(mark)) {
        object.reset();
        collect();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        retired_.push_back({std::move(object), mark});
    }
    collect();
}

std::size_t Reclaimer::collect() {
    std::vector<Retired> due;
    std::size_t left = 0;
    {
        std::lock_guard lock(mutex_);
        // Marks only grow, so what is due is a prefix.
        auto firstKept =
            std::find_if(retired_.begin(), retired_.end(), [this](const Retired& r) { return !passed(r.mark); });
        due.assign(std::make_move_iterator(retired_.begin()), std::make_move_iterator(firstKept));
        retired_.erase(retired_.begin(), firstKept);
        left = retired_.size();
    }
    // Destroyed outside the lock: a destructor may retire something else.
    due.clear();
    return left;
}

std::size_t Reclaimer::collectWithin(double seconds) {
    Mark last = 0;
    {
        std::lock_guard lock(mutex_);
        if (retired_.empty()) return 0;
        last = retired_.back().mark;
    }
    waitPassed(last, seconds);
    return collect();
}

std::size_t Reclaimer::pending() const {
    std::lock_guard lock(mutex_);
    return retired_.size();
}

}  // namespace tavrel::dispatch
