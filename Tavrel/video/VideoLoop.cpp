/*
 * Holds a loop's pictures in a fixed row of time slots and layers new frames onto them, over the
 * whole frame or into one cell of a grid that grows with the takes. A burn reads the slot's prior
 * picture under lock_, composites without the lock, then takes it again to store the result and
 * fill slots the playhead skipped. When a take needs a larger grid, a queued regrid shrinks the
 * stored pictures to make room. Both compare a generation number before storing, since clear may
 * empty the tape while they draw.
 */
#include "Tavrel/video/VideoLoop.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "platform/dispatch/SerialQueue.h"

namespace tavrel::video {

// [SECTION] Settings
// [SECTION] Grid arithmetic and colour
// [SECTION] The tape
// [SECTION] Takes and cells
// [SECTION] Picture placement
// [SECTION] Burn and backfill
// [SECTION] Regrid

namespace {

constexpr std::size_t kPoolFree = 8;  // recycled surfaces kept; a burn frees about one
constexpr int kMaxWidth = 8192;       // a wider tape would not fit a texture

}  // namespace

// ---- [SECTION] Settings ----

std::string_view rawValue(VideoMode mode) {
    switch (mode) {
        case VideoMode::live: return "live";
        case VideoMode::burn: return "burn";
        case VideoMode::mosaic: return "mosaic";
    }
    // Reached only by a value outside the enumerators; videoModeFrom falls back to the same mode.
    return "live";
}

std::string_view rawValue(BurnBlend blend) {
    switch (blend) {
        case BurnBlend::imprint: return "imprint";
        case BurnBlend::lighten: return "lighten";
        case BurnBlend::darken: return "darken";
        case BurnBlend::difference: return "difference";
    }
    return "imprint";
}

// Matches the exact, case-sensitive names that rawValue gives; unknown or empty text means live.
VideoMode videoModeFrom(std::string_view raw) {
    for (VideoMode m : {VideoMode::live, VideoMode::burn, VideoMode::mosaic})
        if (raw == rawValue(m)) return m;
    return VideoMode::live;
}

BurnBlend burnBlendFrom(std::string_view raw) {
    for (BurnBlend b : {BurnBlend::imprint, BurnBlend::lighten, BurnBlend::darken, BurnBlend::difference})
        if (raw == rawValue(b)) return b;
    return BurnBlend::imprint;
}

// Imprint is plain source-over, so its mixing with the prior comes from the opacity step in
// composite and not from the blend itself.
image::BlendOp blendOp(BurnBlend blend) {
    switch (blend) {
        case BurnBlend::imprint: return image::BlendOp::sourceOver;
        case BurnBlend::lighten: return image::BlendOp::lighten;
        case BurnBlend::darken: return image::BlendOp::darken;
        case BurnBlend::difference: return image::BlendOp::difference;
    }
    return image::BlendOp::sourceOver;
}

// ---- [SECTION] Grid arithmetic and colour ----

int gridSide(int64_t takes) {
    // The smallest side from 2 to 8 whose square holds the takes: 4 gives 2, 5 and 9 give 3, 10
    // gives 4. Past 64 takes the side stays 8 and cellRect starts over at the first cell.
    if (takes <= 4) return 2;
    for (int k = 3; k < 8; ++k)
        if (int64_t{k} * k >= takes) return k;
    return 8;
}

// Lists the grid's cells from the middle outwards, rows counted from the top. Side 2 gives (0,1),
// (0,0), (1,0), (1,1) as column, row. The first cells of a larger side repeat the whole path of
// the side below, only shifted; regrid depends on this, because old takes then keep their cell
// numbers after shrinking.
std::vector<GridCell> spiralCells(int side) {
    const int n = std::max(side, 1);
    const std::size_t want = static_cast<std::size_t>(n) * n;
    std::vector<GridCell> cells;
    cells.reserve(want);
    GridCell at{n % 2 == 0 ? n / 2 - 1 : n / 2, n / 2};
    cells.push_back(at);
    static constexpr GridCell kSteps[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};  // up, right, down, left
    int direction = 0;
    // Each run length serves two directions: 1 up, 1 right, 2 down, 2 left, 3 up and so on. The
    // bound on run ends the walk even if the count were never reached.
    for (int run = 1; cells.size() < want && run <= 2 * n + 2; ++run) {
        for (int pass = 0; pass < 2; ++pass, direction = (direction + 1) % 4) {
            for (int step = 0; step < run; ++step) {
                at.column += kSteps[direction].column;
                at.row += kSteps[direction].row;
                // The position moves on outside the grid too, without being listed; stopping at
                // the edge would bend the spiral.
                if (at.column >= 0 && at.column < n && at.row >= 0 && at.row < n) cells.push_back(at);
            }
        }
    }
    return cells;
}

image::UnitRect cellRect(int64_t index, int side) {
    const int n = std::max(side, 1);
    const std::vector<GridCell> cells = spiralCells(n);
    // The index wraps, so at side 8 index 64 lands on cell 0 again; a negative index counts as 0.
    const GridCell c = cells[static_cast<std::size_t>(std::max<int64_t>(index, 0) % (int64_t{n} * n))];
    const double s = 1.0 / n;
    // Rows count from the top but the unit rectangle's y runs upwards, hence the flip: row 1 of
    // side 2 gives y = 0, the bottom half.
    return {s * c.column, 1.0 - s * (c.row + 1), s, s};
}

// Hue is in turns, not degrees: 0.5 gives x = 3 and f = 0, so sector 3 returns {p, v, v}, a cyan.
// Positive whole turns drop out in the fmod, and a hue that is not finite counts as 0.
RGB hsvToRGB(double h, double s, double v) {
    if (!std::isfinite(h)) h = 0;
    const double x = 6 * h;
    const double i = std::trunc(x);
    const double f = x - i;
    const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    // The sector in double: a huge hue would overflow an integer conversion.
    switch (static_cast<int>(std::fmod(i, 6.0))) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

// ---- [SECTION] The tape ----

int VideoLoop::widthFor(double aspect) {
    // Written as a negation so that NaN takes the default width along with zero and negative
    // aspects.
    if (!(aspect > 0)) return 252;
    // Limited while still a double, because an infinite or huge aspect could not be converted to
    // int.
    const double n = std::min(std::round(aspect * kHeight), double{kMaxWidth});
    const int w = static_cast<int>(n);
    // Odd widths lose one pixel, 253 becoming 252, and the result never drops below 2.
    return std::max(w - w % 2, 2);
}

std::shared_ptr<VideoLoop> VideoLoop::make(double aspect, std::shared_ptr<dispatch::DispatchQueue> work) {
    return std::make_shared<VideoLoop>(widthFor(aspect), kHeight, std::move(work));
}

VideoLoop::VideoLoop(int w, int h, std::shared_ptr<dispatch::DispatchQueue> work)
    : width(w),
      height(h),
      work_(work ? std::move(work) : std::make_shared<dispatch::SerialQueue>("app.quorvane.tavrel.tape")),
      pool_(w, h, kPoolFree) {
    assert(w > 0 && h > 0 && "a tape needs a positive size");
}

VideoLoop::~VideoLoop() {
    // Our own queue runs what it holds while every member still exists; a caller's queue
    // skips the tape's blocks from here on.
    work_.reset();
    // The order matters: enqueue wraps each job in this liveness's token, so ending it first would
    // also skip jobs still waiting in our own queue.
    liveness_.end();
}

// Audio frames per slot, with the fraction dropped: a quotient of 1837.5 gives 1837. It is at
// least 1, also for a zero, negative or NaN rate, so callers can divide by it. The upper limit
// keeps an infinite rate convertible.
int64_t VideoLoop::slotStride(double sampleRate) {
    const double q = std::trunc(sampleRate / kSlotsPerSecond);
    if (!(q >= 1)) return 1;
    return static_cast<int64_t>(std::min(q, 1e15));
}

// Limited by the tape's capacity, not by the loop's slot count: a playhead past the loop can give
// a slot that burn then refuses.
int VideoLoop::slotIndex(int64_t playhead, double sampleRate) {
    return static_cast<int>(std::clamp<int64_t>(playhead / slotStride(sampleRate), 0, kSlots - 1));
}

void VideoLoop::setSlotCount(int64_t loopFrames, double sampleRate) {
    const int64_t stride = slotStride(sampleRate);
    // 10 frames at a stride of 4 give 2 + 1 = 3 slots, the last one partly used. An empty loop
    // still counts one slot. Pictures beyond a smaller count stay in place.
    const int64_t count = loopFrames / stride + (loopFrames % stride > 0 ? 1 : 0);  // ceiling, no overflow
    std::lock_guard lock(lock_);
    slotCount_.store(std::clamp<int64_t>(count, 1, kSlots), std::memory_order_relaxed);
}

// Neither locks nor checks the range; the caller holds lock_ and has checked the index.
image::ImageRef VideoLoop::slotAt(int64_t i) const { return slots_[static_cast<std::size_t>(i)]; }

image::ImageRef VideoLoop::image(int64_t slot) const {
    if (slot < 0 || slot >= kSlots) return nullptr;
    std::lock_guard lock(lock_);
    const int64_t n = std::max<int64_t>(std::min<int64_t>(kSlots, slotCount()), 1);
    // Backwards in loop order: before 0 comes n − 1.
    int64_t i = slot;
    // Holds the latest earlier picture over an empty slot: with n = 4 and only slot 2 filled,
    // asking for 0 tries 0, 3, 2.
    for (int64_t k = 0; k < n; ++k) {
        if (auto img = slotAt(i)) return img;
        i = i == 0 ? n - 1 : i - 1;
    }
    // Forwards, for a slot beyond a loop that got shorter: after n − 1 comes 0.
    i = slot;
    // With n = 4 and slot 9 the first walk tries 9, 8, 7, 6, which may hold pictures of the longer
    // loop; this one tries 9, 0, 1, 2.
    for (int64_t k = 0; k < n; ++k) {
        if (auto img = slotAt(i)) return img;
        i = i + 1 < n ? i + 1 : 0;
    }
    return nullptr;
}

void VideoLoop::clear() {
    std::array<image::ImageRef, kSlots> old;  // released after the lock: surfaces go to the pool
    std::lock_guard lock(lock_);
    // Makes work begun earlier recognisable: a burn carrying the old number is refused as stale,
    // and a regrid or gap refresh under way drops its pictures.
    generation_.fetch_add(1, std::memory_order_acq_rel);
    lastBurnedSlot_ = -1;
    old.swap(slots_);
    hasContent_.store(false, std::memory_order_relaxed);
}

VideoLoop::Stats VideoLoop::stats() const {
    // One lock for all fields, so the counters fit together. poolMisses_ is atomic because
    // freshCanvas counts it without the lock.
    std::lock_guard lock(lock_);
    return {.framesOffered = framesOffered_,
            .framesBurned = framesBurned_,
            .renderFailures = renderFailures_,
            .poolMisses = poolMisses_.load(std::memory_order_relaxed),
            .backfilled = backfilled_,
            .lastBurnMS = lastBurnMS_,
            .peakBurnMS = peakBurnMS_,
            .sourceWidth = sourceWidth_,
            .sourceHeight = sourceHeight_,
            .lastBurnedSlot = lastBurnedSlot_};
}

std::string VideoLoop::statsLine() const {
    const Stats s = stats();
    char line[512];
    std::snprintf(line, sizeof line,
                  "offered %" PRId64 " · burned %" PRId64 " · failed %" PRId64
                  " · last %.1fms · peak %.1fms · src %.0f×%.0f · slots %" PRId64 "/%d · %d×%d · poolMiss %" PRId64
                  " · backfill %" PRId64,
                  s.framesOffered, s.framesBurned, s.renderFailures, s.lastBurnMS, s.peakBurnMS, s.sourceWidth,
                  s.sourceHeight, slotCount(), kSlots, width, height, s.poolMisses, s.backfilled);
    // snprintf cuts an overlong line to the buffer. The slot count is read after the snapshot and
    // may be newer than the counters.
    return line;
}

void VideoLoop::enqueue(std::function<void(VideoLoop&)> job) {
    // The job captures a bare this; the liveness token is what keeps it from running on a tape
    // that is gone.
    work_->async(liveness_.token().wrap([this, job = std::move(job)] { job(*this); }));
}

// After this the next burn fills no gap, since backfillSlots returns nothing for a negative last
// slot. Use it where the next position does not continue the previous one.
void VideoLoop::forgetLastBurnedSlot() {
    std::lock_guard lock(lock_);
    lastBurnedSlot_ = -1;
}

void VideoLoop::countFailure() {
    std::lock_guard lock(lock_);
    ++renderFailures_;
}

// A recycled canvas may still show an old picture, so each caller clears it or copies a full
// picture in before drawing. None when the pool is empty and a new canvas cannot be made.
std::optional<image::Canvas> VideoLoop::freshCanvas() {
    if (auto canvas = pool_.acquire()) return canvas;
    poolMisses_.fetch_add(1, std::memory_order_relaxed);
    return image::Canvas::make(width, height);
}

// ---- [SECTION] Takes and cells ----

std::optional<Regrid> VideoLoop::beginTake(bool mosaic) {
    int64_t old = 0;
    {
        // The count is atomic for readers, but the read and the store must be one step against
        // resetTakes.
        std::lock_guard lock(lock_);
        old = takeIndex_.load(std::memory_order_relaxed);
        takeIndex_.store(old + 1, std::memory_order_relaxed);
    }
    const int64_t taken = old + 1;
    if (taken == 1 || !mosaic || taken <= 4) return std::nullopt;
    // Take 5 goes from side 2 to 3, a ratio of 2/3 held at the top right; take 10 goes from 3 to
    // 4, a ratio of 3/4 at the bottom left. The corner follows from where spiralCells starts for
    // even and odd sides.
    const int oldSide = gridSide(old), newSide = gridSide(taken);
    if (oldSide >= newSide) return std::nullopt;
    const Regrid r{newSide % 2 == 0 ? Anchor::bottomLeft : Anchor::topRight, double(oldSide) / newSide};
    // Read before queueing: if clear runs before the job does, the numbers differ and regrid
    // leaves the new pictures alone.
    const uint64_t queuedIn = generation();
    enqueue([r, queuedIn](VideoLoop& tape) { tape.regrid(r.anchor, r.ratio, queuedIn); });
    return r;
}

// Only the counting starts over; the pictures and the generation stay, and clear is what removes
// them.
void VideoLoop::resetTakes() {
    std::lock_guard lock(lock_);
    takeIndex_.store(0, std::memory_order_relaxed);
    lastBurnedSlot_ = -1;
    // A new first take may be longer than the old loop: its frames must find their slots.
    slotCount_.store(kSlots, std::memory_order_relaxed);
}

Cell VideoLoop::currentCell() const {
    const int64_t t = takeIndex();
    if (t < 1) return Cell::full();
    // Takes count from 1 and cells from 0: take 5 uses cell 4 of a grid of side 3.
    return {cellRect(t - 1, gridSide(t)), false};
}

image::UnitRect VideoLoop::nextCell(bool recording) const {
    const int64_t t = takeIndex();
    if (recording && t >= 1) return cellRect(t - 1, gridSide(t));
    // The cell of the take to come, in the grid it will have: after 4 takes that is cell 4 at side
    // 3, the bottom-right corner, though the pictures still lie in a grid of side 2.
    return cellRect(t, gridSide(t + 1));
}

// ---- [SECTION] Picture placement ----

image::ImageRef VideoLoop::tint(const image::ImageRef& img, double hue) {
    if (!img) return img;
    const double h2 = std::fmod(hue + 0.45, 1.0);  // keeps the sign, like dropping the integer part
    const RGB dark = hsvToRGB(hue, 0.85, 0.1), light = hsvToRGB(h2, 0.7, 1.0);
    auto tinted = image::falseColor(*img, {dark.r, dark.g, dark.b, 1}, {light.r, light.g, light.b, 1});
    // A failed tint costs the colour, not the frame.
    return tinted ? tinted : img;
}

VideoLoop::Placed VideoLoop::aspectFill(const image::ImageRef& img) const {
    if (!img || img->width() <= 0 || img->height() <= 0) return {img, {}, std::nullopt};
    const double w = img->width(), h = img->height();
    // The larger ratio fills both directions and the surplus hangs over evenly: a 400×200 picture
    // on a 200×200 tape gets scale 1 and x = −100.
    const double s = std::max(width / w, height / h);
    return {img, {s, (width - w * s) / 2, (height - h * s) / 2}, std::nullopt};
}

VideoLoop::Placed VideoLoop::placeInCell(const image::ImageRef& img, const image::UnitRect& cell) const {
    const image::PixelRect px = image::toPixels(cell, width, height);
    if (!img || img->width() <= 0 || img->height() <= 0) return {img, {}, px};
    const double w = img->width(), h = img->height();
    const double s = std::max(px.width / w, px.height / h);
    const double cx = px.x + px.width / 2, cy = px.y + px.height / 2;
    // The cell goes along as the crop, because a filling picture overhangs it: 400×200 in a
    // 100×100 cell is drawn 200 wide and would paint over its neighbours.
    return {img, {s, cx - w * s / 2, cy - h * s / 2}, px};
}

// ---- [SECTION] Burn and backfill ----

std::vector<int64_t> VideoLoop::backfillSlots(int64_t last, int64_t slot, int64_t sc, bool reversed) {
    // Longer steps count as a jump and fill nothing. From 10 to 14 the gap is 11, 12, 13; from 10
    // to 19 it is left alone.
    constexpr int64_t kMaxStep = 8;
    std::vector<int64_t> out;
    if (last < 0 || last == slot) return out;
    if (!reversed) {
        if (slot > last) {
            if (slot - last <= kMaxStep)
                for (int64_t i = last + 1; i < slot; ++i) out.push_back(i);
        } else if (last < sc) {  // across the loop's end
            // Counts the skipped slots on both sides of the seam: with sc = 60, last = 58 and slot
            // = 1 it is 1 + 1, filling 59 and 0. Neighbours such as 59 and 0 give 0.
            const int64_t g = (sc - 1 - last) + slot;
            if (g >= 1 && g <= kMaxStep) {
                for (int64_t i = last + 1; i < sc; ++i) out.push_back(i);
                for (int64_t i = 0; i < slot; ++i) out.push_back(i);
            }
        }
    } else {
        // The mirror image: travel runs downwards, across the loop's start to its end.
        if (slot < last) {
            if (last - slot <= kMaxStep)
                for (int64_t i = last - 1; i > slot; --i) out.push_back(i);
        } else if (slot < sc) {
            // With sc = 60, last = 1 and slot = 58 this is 1 + 1, filling 0 and then 59.
            const int64_t g = last + (sc - 1 - slot);
            if (g >= 1 && g <= kMaxStep) {
                for (int64_t i = last - 1; i >= 0; --i) out.push_back(i);
                for (int64_t i = sc - 1; i > slot; --i) out.push_back(i);
            }
        }
    }
    return out;
}

// Runs on the calling thread and draws without the lock, so readers wait only for the short reads
// and stores. Burns and regrids have to follow one another: the store replaces whatever the slot
// holds by then with a picture built on the earlier prior.
BurnOutcome VideoLoop::burn(const BurnRequest& r) {
    const auto started = std::chrono::steady_clock::now();

    // 1. Count the offer; read the prior picture.
    image::ImageRef prior;
    int64_t sc = 0;
    // A slot outside the tape counts as offered but not as a render failure, unlike the cases in
    // step 2.
    if (!offerBurn(r, prior, sc)) return BurnOutcome::outOfRange;

    // 2. A slot beyond the loop, no frame or no canvas: give up.
    std::optional<image::Canvas> canvas;
    if (r.image && r.slot < sc) canvas = freshCanvas();
    if (!canvas) {
        countFailure();
        return BurnOutcome::failed;
    }

    // 3.–7. Tint, place and composite.
    const Placed placed = composite(*canvas, r, prior);
    const image::ImageRef result = std::move(*canvas).finish();

    // 8. Store with backfill.
    GapRefresh refresh;                     // filled gap slots of a cell burn
    std::vector<image::ImageRef> released;  // dropped after the lock
    const std::optional<uint64_t> storedIn = storeBurn(r, result, sc, started, refresh, released);
    if (!storedIn) return BurnOutcome::stale;

    // 9. Refresh the filled gap slots with this take's cell, unless they changed meanwhile.
    refreshGapSlots(refresh, placed, *storedIn, released);
    return BurnOutcome::stored;
}

bool VideoLoop::offerBurn(const BurnRequest& r, image::ImageRef& prior, int64_t& slotCount) {
    std::lock_guard lock(lock_);
    ++framesOffered_;
    sourceWidth_ = r.image ? r.image->width() : 0;
    sourceHeight_ = r.image ? r.image->height() : 0;
    if (r.slot < 0 || r.slot >= kSlots) return false;
    prior = slotAt(r.slot);
    slotCount = this->slotCount();
    return true;
}

VideoLoop::Placed VideoLoop::composite(image::Canvas& canvas, const BurnRequest& r,
                                       const image::ImageRef& prior) const {
    // Tinted once here; the returned placement carries the tinted picture, so the gap refresh can
    // repeat the same draw.
    const image::ImageRef source = r.hue ? tint(r.image, *r.hue) : r.image;
    if (!r.cell.fullFrame) {
        Placed placed = placeInCell(source, r.cell.rect);
        // The prior goes in whole first, so the other takes' cells survive; the frame then covers
        // only its own cell.
        if (prior)
            canvas.copy(*prior);
        else
            canvas.clear();
        canvas.draw(*placed.image, placed.at, image::BlendOp::sourceOver, 1, placed.crop);
        return placed;
    }
    Placed placed = aspectFill(source);
    if (!prior) {
        // With nothing to blend against, the first layer goes in at full strength whatever the
        // opacity.
        canvas.clear();
        canvas.draw(*placed.image, placed.at);
    } else {
        // blend(placed, prior), then back toward the prior by what the opacity leaves.
        const double opacity = std::isfinite(r.opacity) ? std::clamp(r.opacity, 0.0, 1.0) : 0.5;
        // The blend needs the prior as its backdrop. An opacity of 0.3 then mixes the prior back
        // at 0.7; one that is not finite counts as 0.5, since clamp would let NaN through.
        canvas.copy(*prior);
        canvas.draw(*placed.image, placed.at, blendOp(r.blend));
        canvas.mix(*prior, 1.0 - opacity);
    }
    return placed;
}

std::optional<uint64_t> VideoLoop::storeBurn(const BurnRequest& r, const image::ImageRef& result, int64_t slotCount,
                                             std::chrono::steady_clock::time_point started, GapRefresh& refresh,
                                             std::vector<image::ImageRef>& released) {
    std::lock_guard lock(lock_);
    const uint64_t storedIn = generation_.load(std::memory_order_relaxed);
    // Checked under the same lock as the store, so no clear can slip in between. A request without
    // a generation is stored in any case.
    if (r.generation && *r.generation != storedIn) return std::nullopt;
    for (int64_t s : backfillSlots(lastBurnedSlot_, r.slot, slotCount, r.reversed)) {
        if (s >= kSlots) continue;
        auto& entry = slots_[static_cast<std::size_t>(s)];
        if (!entry) {
            // Gap slots share the one picture instead of copying it; regrid relies on finding the
            // same pointer again.
            entry = result;
            ++backfilled_;
        } else if (!r.cell.fullFrame) {
            // A filled slot already holds other takes' cells, so it cannot simply take the result;
            // it is noted with the picture seen now and redrawn after the lock. A full-frame burn
            // leaves filled gap slots as they are.
            refresh.emplace_back(s, entry);
        }
    }
    released.push_back(std::exchange(slots_[static_cast<std::size_t>(r.slot)], result));
    // Set only after backfillSlots has used the previous value; set earlier, last would equal slot
    // and no gap would be found.
    lastBurnedSlot_ = r.slot;
    hasContent_.store(true, std::memory_order_relaxed);
    ++framesBurned_;
    // Covers the work from the start of burn to this store; the gap refresh that follows is not in
    // it.
    lastBurnMS_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    peakBurnMS_ = std::max(peakBurnMS_, lastBurnMS_);
    return storedIn;
}

void VideoLoop::refreshGapSlots(const GapRefresh& refresh, const Placed& placed, uint64_t storedIn,
                                std::vector<image::ImageRef>& released) {
    for (const auto& [s, old] : refresh) {
        auto c = freshCanvas();
        // Without a canvas the gap slot keeps its older picture.
        if (!c) continue;
        c->copy(*old);
        c->draw(*placed.image, placed.at, image::BlendOp::sourceOver, 1, placed.crop);
        image::ImageRef fresh = std::move(*c).finish();
        std::lock_guard lock(lock_);
        auto& entry = slots_[static_cast<std::size_t>(s)];
        // The slot may have changed while this was drawn. Comparing pointers is enough, because
        // refresh still holds the old picture and its address cannot be reused.
        if (generation_.load(std::memory_order_relaxed) != storedIn || entry != old) {
            released.push_back(std::move(fresh));
            continue;
        }
        released.push_back(std::exchange(entry, std::move(fresh)));
        ++backfilled_;
    }
}

// ---- [SECTION] Regrid ----

void VideoLoop::regrid(Anchor anchor, double ratio, std::optional<uint64_t> queuedIn) {
    // A ratio of 1 would change nothing, and NaN fails the test as well.
    if (!(ratio > 0 && ratio < 1)) return;
    std::array<image::ImageRef, kSlots> snapshot;
    int64_t n = 0;
    uint64_t takenIn = 0;
    {
        std::lock_guard lock(lock_);
        takenIn = generation_.load(std::memory_order_relaxed);
        if (queuedIn && *queuedIn != takenIn) return;
        // Copies references, not pixels. They keep the old pictures alive while drawing goes on
        // unlocked, and so keep the pointers used as keys below valid.
        snapshot = slots_;
        n = std::min<int64_t>(slotCount(), kSlots);
    }

    // Pixel rows run downwards, so the bottom corner needs an offset in y. On a 300×180 tape, 3/4
    // at the bottom left gives y = 45, and 2/3 at the top right gives x = 100.
    const image::Placement at = anchor == Anchor::bottomLeft ? image::Placement{ratio, 0, height - ratio * height}
                                                             : image::Placement{ratio, width - ratio * width, 0};
    // Backfill shares pictures between slots; each is re-laid once and shared again.
    std::unordered_map<const image::Image*, image::ImageRef> relaid;
    std::vector<std::pair<int64_t, image::ImageRef>> done;
    for (int64_t i = 0; i < n; ++i) {
        const image::ImageRef& old = snapshot[static_cast<std::size_t>(i)];
        if (!old) continue;
        auto found = relaid.find(old.get());
        if (found == relaid.end()) {
            auto canvas = freshCanvas();
            if (!canvas) continue;  // the slot keeps its picture
            canvas->clear();
            canvas->draw(*old, at);
            found = relaid.emplace(old.get(), std::move(*canvas).finish()).first;
        }
        done.emplace_back(i, found->second);
    }

    std::vector<image::ImageRef> released;
    // Reserved before locking, so the swaps below need no allocation while readers wait.
    released.reserve(done.size());
    std::lock_guard lock(lock_);
    if (generation_.load(std::memory_order_relaxed) != takenIn) return;  // cleared meanwhile
    for (auto& [i, img] : done) released.push_back(std::exchange(slots_[static_cast<std::size_t>(i)], std::move(img)));
}

}  // namespace tavrel::video
