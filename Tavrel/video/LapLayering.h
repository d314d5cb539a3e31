#pragma once
// [SECTION] TakeClock, LapSync, SlotGate
// [SECTION] The frame handler (camera's frame queue)
// [SECTION] The tick steps, reset and pictures (main thread)
//
// Lap layering: while the looper records, each camera frame of the current lap is burned into
// the video tape at the slot the audio playhead points at. The main face and the camera only
// call the free functions below; the state machines live in the small types.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Tavrel/video/VideoLoop.h"
#include "platform/image/Image.h"

namespace tavrel {
class AudioEngine;
struct EngineReadout;
}  // namespace tavrel

namespace tavrel::video {

// ---- [SECTION] TakeClock, LapSync, SlotGate ----

// When a new video take begins. Main thread only.
//
//   recording | was recording | loop just defined | lap changed || new take
//   ----------+---------------+-------------------+-------------++---------------------------
//   no        | –             | –                 | –           || no
//   yes       | no            | –                 | –           || only the very first (takes 0)
//   yes       | yes           | yes               | –           || yes (the first lap closed)
//   yes       | yes           | no                | yes         || yes
//   yes       | yes           | no                | no          || no
struct TakeClock {
    int64_t lastLap = 0;
    bool lastDefined = false;
    bool lastRecording = false;
    int64_t takes = 0;

    bool update(int64_t lap, bool defined, bool recording);
    bool operator==(const TakeClock&) const = default;
};

// The lap the tick last saw, handed to the camera's frame queue. Any thread.
class LapSync {
public:
    int64_t lap() const;
    void setLap(int64_t lap);

private:
    mutable std::mutex lock_;
    int64_t lap_ = 0;  // written by the main thread's tick
};

// Keeps one burn in flight and skips repeated frames for one slot. Any thread.
class SlotGate {
public:
    enum class Admission { admitted, sameSlot, busy };
    // Frame queue: admits `slot` unless it is the last admitted one or a burn is in flight.
    Admission admit(int64_t slot);
    // Work queue: the burn in flight ended, stored or not.
    void finish();
    // Main thread: a new handler or a reset.
    void reset();

    struct State {
        int64_t last = -1;
        bool busy = false;
        bool operator==(const State&) const = default;
    };
    State state() const;

private:
    mutable std::mutex lock_;
    State state_;  // guarded by lock_
};

// ---- [SECTION] The frame handler ----

// Captured when the handler is installed; a settings change installs a new handler.
struct BurnParams {
    VideoMode mode = VideoMode::burn;
    BurnBlend blend = BurnBlend::imprint;
    double opacity = 0.5;
    bool duotone = false;
    double hue = 0;  // the face's effect mix, widened
};

// What the camera's frame handler holds. Shared owners: the handler runs on the camera's
// thread and may outlive the face's references for a frame.
struct BurnContext {
    std::shared_ptr<AudioEngine> engine;
    std::shared_ptr<VideoLoop> tape;
    std::shared_ptr<LapSync> lapSync;
    std::shared_ptr<SlotGate> gate;
    BurnParams params;
};

// The handler for the current settings, or none (live mode, camera off: the camera is only
// shown). Installing one resets the gate. Main thread.
std::optional<BurnContext> makeBurnContext(bool cameraOn, BurnParams params, std::shared_ptr<AudioEngine> engine,
                                           std::shared_ptr<VideoLoop> tape, std::shared_ptr<LapSync> lapSync,
                                           std::shared_ptr<SlotGate> gate);

enum class FrameOutcome {
    notRecording,  // the backfill cursor reset was queued
    lapMismatch,   // the tick has not seen the engine's lap yet
    sameSlot,      // the gate already took this slot
    busy,          // a burn is in flight
    queued,        // a burn was queued on the tape's work queue
    live,          // live mode burns nothing
};

// One camera frame. Camera's frame queue.
FrameOutcome handleFrame(BurnContext& context, const image::ImageRef& frame);

// ---- [SECTION] The tick steps, reset and pictures ----

// Main thread; in this order once per 30 Hz tick, all from the tick's one engine readout.
// (a) A new take when the clock says so; the returned regrid, when one was queued.
struct TakeStep {
    bool began = false;
    std::optional<Regrid> regrid;
};
TakeStep advanceTake(TakeClock& clock, VideoLoop& tape, const EngineReadout& engine, VideoMode mode);
// (b) The camera's frames see the lap from here on.
void publishLap(LapSync& lapSync, const EngineReadout& engine);
// (c) The preview frame; true when it changed from `stored` (which then holds it).
bool updatePreviewCell(const VideoLoop& tape, const EngineReadout& engine, std::optional<image::UnitRect>& stored);
// (d) The tape follows the loop's length while frames may burn.
void sizeTapeToLoop(VideoLoop& tape, const EngineReadout& engine, VideoMode mode, bool cameraOn);

// CLEAR and a new project. Main thread.
void resetVideoLayers(VideoLoop& tape, SlotGate& gate, TakeClock& clock, const AudioEngine& engine);

// The tape's picture under the playhead; none before anything was burned. Main thread.
image::ImageRef playbackImage(const VideoLoop& tape, const AudioEngine& engine);
// The live picture: the latest frame, tinted when duotone is on, covering the tape; none
// without a frame. Main thread.
image::ImageRef livePicture(VideoLoop& tape, const image::ImageRef& latestFrame, bool duotone, double hue);

}  // namespace tavrel::video
