#include "Tavrel/video/LapLayering.h"

#include "Tavrel/engine/AudioEngine.h"

namespace tavrel::video {

// ---- [SECTION] TakeClock, LapSync, SlotGate ----

bool TakeClock::update(int64_t lap, bool defined, bool recording) {
    const int64_t oldLap = lastLap;
    const bool oldDefined = lastDefined, oldRecording = lastRecording;
    lastLap = lap;
    lastDefined = defined;
    lastRecording = recording;
    if (!recording) return false;
    if (!oldRecording) {
        // A recording that resumes continues the current take.
        if (takes != 0) return false;
        takes = 1;
        return true;
    }
    if ((defined && !oldDefined) || lap != oldLap) {
        ++takes;
        return true;
    }
    return false;
}

int64_t LapSync::lap() const {
    std::lock_guard lock(lock_);
    return lap_;
}

void LapSync::setLap(int64_t lap) {
    std::lock_guard lock(lock_);
    lap_ = lap;
}

SlotGate::Admission SlotGate::admit(int64_t slot) {
    std::lock_guard lock(lock_);
    if (slot == state_.last) return Admission::sameSlot;
    if (state_.busy) return Admission::busy;
    state_ = {slot, true};
    return Admission::admitted;
}

void SlotGate::finish() {
    std::lock_guard lock(lock_);
    state_.busy = false;
}

void SlotGate::reset() {
    std::lock_guard lock(lock_);
    state_ = {};
}

SlotGate::State SlotGate::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

// ---- [SECTION] The frame handler ----

std::optional<BurnContext> makeBurnContext(bool cameraOn, BurnParams params, std::shared_ptr<AudioEngine> engine,
                                           std::shared_ptr<VideoLoop> tape, std::shared_ptr<LapSync> lapSync,
                                           std::shared_ptr<SlotGate> gate) {
    if (params.mode == VideoMode::live || !cameraOn) return std::nullopt;
    gate->reset();
    return BurnContext{std::move(engine), std::move(tape), std::move(lapSync), std::move(gate), params};
}

FrameOutcome handleFrame(BurnContext& context, const image::ImageRef& frame) {
    const AudioEngine& engine = *context.engine;
    VideoLoop& tape = *context.tape;
    if (context.params.mode == VideoMode::live) return FrameOutcome::live;
    // Recording, lap and playhead as one pass left them.
    const EngineReadout now = engine.readout();

    // 1. Not recording: the next recording must not backfill from an old position.
    if (!now.recording()) {
        tape.enqueue([](VideoLoop& t) { t.forgetLastBurnedSlot(); });
        return FrameOutcome::notRecording;
    }
    // 2. The tick has not begun the new lap's take yet.
    if (context.lapSync->lap() != now.lapCount) return FrameOutcome::lapMismatch;
    // 3. One burn in flight, one frame per slot.
    const int slot = VideoLoop::slotIndex(now.playhead, now.sampleRate);
    switch (context.gate->admit(slot)) {
        case SlotGate::Admission::sameSlot: return FrameOutcome::sameSlot;
        case SlotGate::Admission::busy: return FrameOutcome::busy;
        case SlotGate::Admission::admitted: break;
    }
    // 4. Queue the burn; the gate opens when it ends, stored or not.
    const BurnParams& p = context.params;
    BurnRequest request{
        .image = frame,
        .slot = slot,
        .blend = p.blend,
        .cell = p.mode == VideoMode::mosaic ? tape.currentCell() : Cell::full(),
        .hue = p.duotone ? std::optional<double>(p.hue) : std::nullopt,
        .opacity = p.opacity,
        .reversed = engine.reversed(),
        .generation = tape.generation(),
    };
    tape.enqueue([request = std::move(request), gate = context.gate](VideoLoop& t) {
        t.burn(request);
        gate->finish();
    });
    return FrameOutcome::queued;
}

// ---- [SECTION] The tick steps, reset and pictures ----

TakeStep advanceTake(TakeClock& clock, VideoLoop& tape, const EngineReadout& engine, VideoMode mode) {
    const bool began = clock.update(engine.lapCount, engine.loopFrames > 0, engine.recording());
    if (!began) return {};
    return {true, tape.beginTake(mode == VideoMode::mosaic)};
}

void publishLap(LapSync& lapSync, const EngineReadout& engine) { lapSync.setLap(engine.lapCount); }

bool updatePreviewCell(const VideoLoop& tape, const EngineReadout& engine, std::optional<image::UnitRect>& stored) {
    const image::UnitRect cell = tape.nextCell(engine.recording());
    if (stored == cell) return false;
    stored = cell;
    return true;
}

void sizeTapeToLoop(VideoLoop& tape, const EngineReadout& engine, VideoMode mode, bool cameraOn) {
    if (mode == VideoMode::live || !cameraOn || engine.loopFrames < 1) return;
    tape.setSlotCount(engine.loopFrames, engine.sampleRate);
}

void resetVideoLayers(VideoLoop& tape, SlotGate& gate, TakeClock& clock, const AudioEngine& engine) {
    tape.clear();
    tape.resetTakes();
    gate.reset();
    const EngineReadout now = engine.readout();
    clock = TakeClock{.lastLap = now.lapCount, .lastDefined = now.loopFrames > 0, .lastRecording = false, .takes = 0};
}

image::ImageRef playbackImage(const VideoLoop& tape, const AudioEngine& engine) {
    if (!tape.hasContent()) return nullptr;
    return tape.image(VideoLoop::slotIndex(engine.playhead(), engine.sampleRate()));
}

image::ImageRef livePicture(VideoLoop& tape, const image::ImageRef& latestFrame, bool duotone, double hue) {
    if (!latestFrame) return nullptr;
    const VideoLoop::Placed placed = tape.aspectFill(latestFrame);
    auto canvas = tape.freshCanvas();
    if (!canvas) return nullptr;
    canvas->clear();
    canvas->draw(*placed.image, placed.at);
    image::ImageRef filled = std::move(*canvas).finish();
    // The tint is linear in each pixel's colour, so it gives the same picture after the scaling
    // as before it, on the tape's few pixels rather than the camera's many.
    return duotone && filled ? VideoLoop::tint(filled, hue) : filled;
}

}  // namespace tavrel::video
