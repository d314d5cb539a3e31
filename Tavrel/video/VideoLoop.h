#pragma once
// [SECTION] Settings: VideoMode, BurnBlend
// [SECTION] Grid arithmetic and colour
// [SECTION] VideoLoop: the tape, its time base, read-back and diagnostics
// [SECTION] VideoLoop: takes, burns and regrids
//
// The video tape: 360 picture slots at 24 slots per second of loop, locked to the audio
// playhead. Every write renders into a fresh image and swaps it in, so one image may sit in
// several slots and readers may hold a slot's image while it is replaced.
//
// Threads: the main thread (make, setSlotCount, clear, statsLine, image, beginTake, cells),
// the work queue "app.quorvane.tavrel.tape" (burns, regrids), the export queue (image,
// slotCount). The tape's lock guards the slots and counters and is held only for bookkeeping,
// never while an image renders; fields read outside it are atomics.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Liveness.h"
#include "platform/image/Image.h"

namespace tavrel::video {

// ---- [SECTION] Settings ----

enum class VideoMode { live, burn, mosaic };
enum class BurnBlend { imprint, lighten, darken, difference };

std::string_view rawValue(VideoMode mode);
std::string_view rawValue(BurnBlend blend);
// Stored text to a case; text that matches none is `live` / `imprint`.
VideoMode videoModeFrom(std::string_view raw);
BurnBlend burnBlendFrom(std::string_view raw);
image::BlendOp blendOp(BurnBlend blend);

// ---- [SECTION] Grid arithmetic and colour ----

// Where the old mosaic stays when the grid grows.
enum class Anchor { topRight, bottomLeft };

// A take's part of the picture: a unit rectangle (origin bottom-left), or the whole picture.
struct Cell {
    image::UnitRect rect;
    bool fullFrame = false;
    static Cell full() { return {{}, true}; }
    bool operator==(const Cell&) const = default;
};

// A grid growth queued by beginTake.
struct Regrid {
    Anchor anchor;
    double ratio;  // old side / new side
    bool operator==(const Regrid&) const = default;
};

struct GridCell {
    int column = 0, row = 0;  // column 0 at the left, row 0 at the top
    bool operator==(const GridCell&) const = default;
};

// Side of the mosaic grid for `takes` takes: 2 up to 4 takes, then the smallest square that
// holds them, at most 8.
int gridSide(int64_t takes);
// The grid's cells from the centre outwards in a spiral (up, right, down, left).
std::vector<GridCell> spiralCells(int side);
// The unit rectangle of the `index`-th cell of the spiral (negative counts as 0; wraps).
image::UnitRect cellRect(int64_t index, int side);

struct RGB {
    double r = 0, g = 0, b = 0;
};
// The standard HSV conversion. A hue that is not finite counts as 0 (it would be undefined
// behaviour in the sector's integer conversion); any finite hue works.
RGB hsvToRGB(double h, double s, double v);

// ---- [SECTION] VideoLoop ----

// One camera frame to layer into the tape.
struct BurnRequest {
    image::ImageRef image{};
    int64_t slot = 0;
    BurnBlend blend = BurnBlend::imprint;
    Cell cell = Cell::full();
    std::optional<double> hue{};  // duotone hue; none: no tint
    double opacity = 0.5;         // burn mode: how much of the blend goes over the prior picture
    bool reversed = false;        // the playhead runs backwards: backfill behind it the other way
    // The tape's generation when the burn was queued; a clear since then drops the burn.
    // None: whatever the generation is when it runs.
    std::optional<uint64_t> generation{};
};

enum class BurnOutcome {
    stored,      // the slot holds the new picture
    failed,      // counted in renderFailures; the slot keeps its picture
    outOfRange,  // slot outside 0…359: offered, nothing else
    stale,       // the tape was cleared since the burn was queued
};

class VideoLoop {
public:
    static constexpr int kSlots = 360;
    static constexpr int kSlotsPerSecond = 24;
    static constexpr int kHeight = 448;

    // A tape 448 high and as wide as `aspect` (width / height) makes it: rounded, made even,
    // at least 2; 252 when aspect is not a positive number.
    static std::shared_ptr<VideoLoop> make(double aspect, std::shared_ptr<dispatch::DispatchQueue> work = nullptr);
    static int widthFor(double aspect);

    // `work` runs burns and regrids; none: a serial queue "app.quorvane.tavrel.tape" of the
    // tape's own. Tests pass a queue they pump.
    VideoLoop(int width, int height, std::shared_ptr<dispatch::DispatchQueue> work = nullptr);
    // Runs what the tape's own queue holds first; blocks on a caller's queue that run later are
    // skipped. Must not run on the work queue.
    ~VideoLoop();
    VideoLoop(const VideoLoop&) = delete;
    VideoLoop& operator=(const VideoLoop&) = delete;

    const int width;
    const int height;

    // Audio frames per slot at `sampleRate`: trunc(rate / 24), at least 1.
    static int64_t slotStride(double sampleRate);
    // The slot of an audio playhead, 0…359. Any thread.
    static int slotIndex(int64_t playhead, double sampleRate);
    // The slots a loop of `loopFrames` uses, 1…360. Main thread.
    void setSlotCount(int64_t loopFrames, double sampleRate);

    // The picture for `slot`, or the nearest filled one before it in loop order (wrapping);
    // none when every slot looked at is empty, or `slot` is negative or beyond the tape.
    // Any thread.
    image::ImageRef image(int64_t slot) const;
    // Empties every slot and forgets the backfill cursor; burns and regrids queued or running
    // before it drop their results. Main thread.
    void clear();
    // "offered … · backfill …": the tape's diagnostics line. Any thread.
    std::string statsLine() const;

    // Read without the lock. Any thread.
    int64_t slotCount() const { return slotCount_.load(std::memory_order_relaxed); }
    bool hasContent() const { return hasContent_.load(std::memory_order_relaxed); }
    int64_t takeIndex() const { return takeIndex_.load(std::memory_order_relaxed); }
    // Bumped by clear(). Any thread.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

    struct Stats {
        int64_t framesOffered = 0, framesBurned = 0, renderFailures = 0, poolMisses = 0, backfilled = 0;
        double lastBurnMS = 0, peakBurnMS = 0;
        double sourceWidth = 0, sourceHeight = 0;
        int64_t lastBurnedSlot = -1;
    };
    Stats stats() const;  // any thread

    // ---- [SECTION] Takes, burns and regrids ----

    // Counts a new take; in mosaic mode, queues a regrid when the grid grows and returns it.
    // Main thread.
    std::optional<Regrid> beginTake(bool mosaic);
    // The reset after clear(): no takes, no backfill cursor, the full 360 slots. Main thread.
    void resetTakes();
    // The cell of the take in progress; the full frame before the first take. Any thread.
    Cell currentCell() const;
    // The preview frame: the cell being recorded, else the one the next take will get.
    image::UnitRect nextCell(bool recording) const;

    // Queues `job` on the work queue; it runs only while the tape lives. Any thread.
    void enqueue(std::function<void(VideoLoop&)> job);
    // The backfill cursor is forgotten (recording stopped). Work queue.
    void forgetLastBurnedSlot();

    // Layers one frame into its slot. Work queue.
    BurnOutcome burn(const BurnRequest& request);
    // Re-lays every picture into a grid `ratio` the size, held at `anchor`. Work queue.
    // `generation`: as for burns.
    void regrid(Anchor anchor, double ratio, std::optional<uint64_t> generation = std::nullopt);

    // The slots skipped between the last burned slot and `slot` that backfill fills, in the
    // direction of travel: at most 8 steps, across the loop's end (or start, reversed) too.
    static std::vector<int64_t> backfillSlots(int64_t last, int64_t slot, int64_t slotCount, bool reversed);

    // A picture placed on the tape: drawn with `at`, limited to `crop`.
    struct Placed {
        image::ImageRef image;
        image::Placement at;
        std::optional<image::PixelRect> crop;
    };
    // The duotone tint: dark shade of `hue`, light colour at hue + 0.45. Unchanged when the
    // tint cannot be made.
    static image::ImageRef tint(const image::ImageRef& image, double hue);
    // Scaled to cover the tape, centred; unchanged when the image has no size.
    Placed aspectFill(const image::ImageRef& image) const;
    // Scaled to cover the cell, centred on it, cropped to it.
    Placed placeInCell(const image::ImageRef& image, const image::UnitRect& cell) const;
    // A fresh tape-sized canvas: from the pool, else made directly (counted in poolMisses).
    // Work queue (or any thread that then owns the canvas).
    std::optional<image::Canvas> freshCanvas();

private:
    struct Snapshot;
    image::ImageRef slotAt(int64_t i) const;  // lock held
    void countFailure();

    // The steps of burn(), on the work queue.
    using GapRefresh = std::vector<std::pair<int64_t, image::ImageRef>>;  // a gap slot and its picture
    // Counts the offer and reads the slot's prior picture and the slot count; false when the
    // slot is out of range.
    bool offerBurn(const BurnRequest& r, image::ImageRef& prior, int64_t& slotCount);
    // The request's picture tinted, placed and drawn over (or blended with) `prior`.
    Placed composite(image::Canvas& canvas, const BurnRequest& r, const image::ImageRef& prior) const;
    // Stores `result` in the request's slot and backfills the gap behind it; the generation it
    // stored in, none when the tape was cleared since the burn was queued.
    std::optional<uint64_t> storeBurn(const BurnRequest& r, const image::ImageRef& result, int64_t slotCount,
                                      std::chrono::steady_clock::time_point started, GapRefresh& refresh,
                                      std::vector<image::ImageRef>& released);
    // Draws this take's cell onto the gap slots that held another take's, unless they changed meanwhile.
    void refreshGapSlots(const GapRefresh& refresh, const Placed& placed, uint64_t storedIn,
                         std::vector<image::ImageRef>& released);

    std::shared_ptr<dispatch::DispatchQueue> work_;
    image::SurfacePool pool_;

    mutable std::mutex lock_;
    std::array<image::ImageRef, kSlots> slots_;                                           // guarded by lock_
    int64_t lastBurnedSlot_ = -1;                                                         // guarded by lock_
    int64_t framesOffered_ = 0, framesBurned_ = 0, renderFailures_ = 0, backfilled_ = 0;  // guarded by lock_
    double lastBurnMS_ = 0, peakBurnMS_ = 0;                                              // guarded by lock_
    double sourceWidth_ = 0, sourceHeight_ = 0;                                           // guarded by lock_

    // Written under lock_ (poolMisses on the work queue), read anywhere.
    std::atomic<int64_t> slotCount_{kSlots};
    std::atomic<bool> hasContent_{false};
    std::atomic<int64_t> takeIndex_{0};
    std::atomic<uint64_t> generation_{0};
    std::atomic<int64_t> poolMisses_{0};

    dispatch::Liveness liveness_;  // last: queued blocks never find the tape half destroyed
};

}  // namespace tavrel::video
