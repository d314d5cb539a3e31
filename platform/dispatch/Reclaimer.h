#pragma once
// Freeing what a real-time thread may still be using, without making it wait.
//   [x] passes: the render thread brackets each pass with beginPass() / endPass()
//   [x] marks: "every pass that had begun by now has ended", checked or waited for with a bound
//   [x] retire: an object is destroyed once every pass that began before its retirement ended
//   [x] a clock the test sets, so a bounded wait is proved without timing
//
// The render thread unpublishes nothing and frees nothing: the owner swaps a published pointer
// out, retires what it pointed to, and the reclaimer destroys it once the render has provably
// moved on. A pass stalled inside a plug-in only keeps its objects alive; no caller waits for
// it beyond the bound it gives.
//
// Passes are serial: one render thread at a time, each pass ended before the next begins.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace tavrel::dispatch {

class Reclaimer {
public:
    // A point in the sequence of passes, taken after unpublishing something.
    using Mark = std::uint64_t;

    explicit Reclaimer(std::shared_ptr<Clock> clock = systemClock());
    // Destroys everything still retired: the owner guarantees no pass runs any more.
    ~Reclaimer();
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // ---- render thread only: no allocation, lock or system call ----
    void beginPass() noexcept;
    void endPass() noexcept;
    // Brackets one pass for the scope's life.
    class Pass {
    public:
        explicit Pass(Reclaimer& reclaimer) noexcept : reclaimer_(reclaimer) { reclaimer_.beginPass(); }
        ~Pass() { reclaimer_.endPass(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        Reclaimer& reclaimer_;
    };

    // ---- any thread but the render thread ----
    // Call after unpublishing: a pass that begins after the mark sees every write made before
    // it (the mark and beginPass() are read-modify-writes of one counter, so they order).
    Mark mark() noexcept;
    // True once every pass that had begun at `mark` has ended.
    bool passed(Mark mark) const noexcept;
    // Waits until passed(mark), in short sleeps, for at most `seconds` of the reclaimer's
    // clock; false when the bound ran out first (a pass stalled).
    bool waitPassed(Mark mark, double seconds) const;

    // Destroys `object` now when no pass that may hold it is running, else keeps it until a
    // later collect() finds that pass ended. `object` is any movable value whose destructor
    // releases what the render used (a unique_ptr, a shared_ptr, a struct of them).
    template <typename T>
    void retire(T object) {
        retireHolder(std::make_unique<Held<T>>(std::move(object)), mark());
    }
    // Destroys every retired object whose passes have ended; returns how many remain.
    std::size_t collect();
    // collect(), waiting at most `seconds` for the passes holding retired objects; returns
    // how many remain (0 unless a pass stalled).
    std::size_t collectWithin(double seconds);
    std::size_t pending() const;

    Clock& clock() const { return *clock_; }

private:
    struct Holder {
        virtual ~Holder() = default;
    };
    template <typename T>
    struct Held final : Holder {
        explicit Held(T v) : value(std::move(v)) {}
        T value;
    };
    struct Retired {
        std::unique_ptr<Holder> object;
        Mark mark;
    };
    void retireHolder(std::unique_ptr<Holder> object, Mark mark);

    const std::shared_ptr<Clock> clock_;
    // Odd while a pass is running; +1 at each begin and each end. Written by the render thread
    // (mark() adds 0 to it, which orders the main thread's writes before the next pass).
    std::atomic<std::uint64_t> sequence_{0};
    mutable std::mutex mutex_;      // guards retired_; never taken by the render thread
    std::vector<Retired> retired_;  // in retirement order
};

}  // namespace tavrel::dispatch
