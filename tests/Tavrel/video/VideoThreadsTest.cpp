/*
 * Runs the tape and the wave painter from two threads at once, so that a data race or a use after
 * destruction can show up. Burns go onto the tape's own queue while the main thread reads, clears
 * and resizes the same tape. The queued closures hold references to the test's locals, so a test
 * has to wait for all of them before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Tavrel/video/ScrubHeat.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WavePainter.h"
#include "platform/image/Image.h"

namespace tavrel::video {
namespace {

// Counts finished work and lets a thread wait for a number of it.
class Countdown {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        // Notified with the mutex held: a waiter needs that mutex to return from waitFor, so it
        // cannot destroy the Countdown during this call.
        changed_.notify_all();
    }
    void waitFor(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(VideoThreads, MainThreadReadsWhileBurnsRunOnTheTapeQueue) {
    const auto tape = std::make_shared<VideoLoop>(16, 16);  // its own serial queue
    const auto frame = image::Image::filled(16, 16, {1, 0, 0, 1});
    constexpr int kBurns = 200;
    Countdown done;
    for (int i = 0; i < kBurns; ++i) {
        const uint64_t generation = tape->generation();
        tape->enqueue([&, i, generation](VideoLoop& t) {
            t.burn({.image = frame,
                    .slot = i % 50,
                    .cell = i % 3 ? Cell{cellRect(i, 2), false} : Cell::full(),
                    .generation = generation});
            if (i % 40 == 0) t.regrid(Anchor::topRight, 2.0 / 3);
            done.add();
        });
    }
    int seen = 0;
    for (int i = 0; i < 400; ++i) {
        seen += tape->hasContent();
        if (auto img = tape->image(i % 60)) seen += img->pixel(0, 0).a > 0;
        (void)tape->statsLine();
        (void)tape->slotCount();
        (void)tape->takeIndex();
        // Queued burns may run before or after this clear, so the test expects no fixed number of
        // stored pictures; framesOffered must reach 200 either way.
        if (i == 200) tape->clear();
        if (i % 50 == 0) tape->setSlotCount(60 * 2000, 48000);
    }
    done.waitFor(kBurns);
    EXPECT_GE(seen, 0);
    EXPECT_EQ(tape->stats().framesOffered, kBurns);
}

TEST(VideoThreads, TapeRunsItsQueuedWorkBeforeItDies) {
    // The camera's handler may hold the last reference: the tape then dies on the camera's
    // thread, after the burns it queued have run against a whole tape.
    auto tape = std::make_shared<VideoLoop>(8, 8);
    const auto frame = image::Image::filled(8, 8, {0, 1, 0, 1});
    std::atomic<int> ran{0};
    for (int slot = 0; slot < 20; ++slot)
        tape->enqueue(
            [&, slot](VideoLoop& t) { ran += t.burn({.image = frame, .slot = slot}) == BurnOutcome::stored; });
    // The move leaves the test without a reference, so the reset on the camera thread is what lets
    // the tape go. All 20 burns must have run by the time the join returns.
    std::thread camera([held = std::move(tape)]() mutable { held.reset(); });
    camera.join();
    EXPECT_EQ(ran.load(), 20);
}

// The wave is shared but only read, and each call has its own heat and canvas, so a race would
// have to come from state hidden behind the calls. Seed 7 takes the last argument of update up to
// 26 / 20 = 1.3, past 1.
TEST(VideoThreads, TwoPaintersAtOnce) {
    std::vector<std::pair<float, float>> wave(180);
    for (int i = 0; i < 180; ++i) wave[i] = {0.01f * (i % 50), 0.008f * (i % 70)};
    auto paintMany = [&](int seed) {
        ScrubHeat heat;
        for (int frame = 0; frame < 20; ++frame) {
            heat.update(180, true, true, ScrubHeat::Instant(std::chrono::duration<double>(frame / 30.0)),
                        (frame + seed) / 20.0);
            auto canvas = *image::Canvas::make(360, 120);
            WavePainter::draw(canvas, wave, heat, true, {0, 0, 360, 120});
            (void)std::move(canvas).finish();
        }
    };
    std::thread other(paintMany, 7);
    paintMany(0);
    other.join();
}

}  // namespace
}  // namespace tavrel::video
