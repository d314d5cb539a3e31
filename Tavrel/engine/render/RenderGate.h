#pragma once
// Whether a render pass may run, and whether it may touch the tape. The device session opens and
// shuts the gate (main thread); a WAV import takes the tape from the render while it copies. Each
// pass past the gate holds a mark of `passes_`, which the tape's readers and the plug-ins' unloads
// wait on.
#include <atomic>
#include <memory>

#include "platform/dispatch/Reclaimer.h"

namespace tavrel {

struct EngineTestAccess;

class RenderGate {
public:
    // Whether the render gate is open (a unit runs and the engine is alive).
    bool alive() const { return alive_.load(std::memory_order_relaxed); }

protected:
    RenderGate() = default;
    ~RenderGate() = default;
    RenderGate(const RenderGate&) = delete;
    RenderGate& operator=(const RenderGate&) = delete;

    // One mark per render pass for all it touches: the tape (a WAV import waits on it), the
    // effect chain's units and the instrument (their unloads retire into it).
    const std::shared_ptr<dispatch::Reclaimer> passes_ = std::make_shared<dispatch::Reclaimer>();
    // Whether a unit carries the passes (set before it starts, cleared before it goes), and
    // whether the pass may run.
    std::atomic<bool> unitAttached_{false};
    std::atomic<bool> alive_{false};
    // Set while an import copies: the render leaves tape, playhead and length alone. Set by the
    // copy (loader queue or main thread), cleared on the main thread when its outcome lands.
    std::atomic<bool> importing_{false};

    friend class DeviceSession;
    friend class RenderPass;
    friend class ServerWatch;
    friend class SessionEvents;
    friend class TapeIO;
    friend struct EngineTestAccess;
};

}  // namespace tavrel
