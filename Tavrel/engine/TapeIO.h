#pragma once
// The tape seen from off the render: seeking, the waveform, loading a WAV file onto it (the
// loader queue copies; the outcome lands on the main queue), importing and exporting one, clearing
// it, and the leases a save reads the quiet tape by. Main thread unless a line says otherwise; the
// render keeps running meanwhile and reads and writes the tape through its chunk table.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/TapeLease.h"
#include "Tavrel/engine/render/LoopBuffer.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/SerialQueue.h"

namespace tavrel {

class LoopControls;
class LoopReadout;
class LoopRequests;
class RenderGate;
namespace dispatch {
class MainQueue;
}
struct EngineTestAccess;

class TapeIO {
public:
    // CLEAR and "new project": back to no loop; a load in flight is cancelled. With no pass
    // running, the readout shows no loop at once.
    void requestClear();
    // Requests a playhead move to `fraction` of the loop; ignored with no loop or a fraction
    // that is not finite.
    void seek(double fraction);
    // Per-bin (left, right) peak magnitudes of the loop, or of the first take while it records.
    std::vector<std::pair<float, float>> waveform(int bins) const;
    // The tape, for readers on the main thread (waveform, export); the render writes it.
    const LoopBuffer& tape() const { return loop_; }

    // What an export wrote: the file, and the frames in it (the loop's length when the export
    // began; the render may change loopFrames meanwhile).
    struct WAVExport {
        std::string path;
        int64_t frames = 0;
        double sampleRate = 48000;  // the file's label: the tape's rate
    };
    // Writes the loop as a 16-bit stereo WAV at `destination` (default: "Tavrel Loop.wav" in the
    // private temporary directory), read under a lease of the quiet tape, on the calling thread:
    // tests and tools (the face's exports write from a lease on a worker, video::LoopAudioWriter).
    // None with no loop, while the tape is being recorded, or on failure; a failure is logged
    // and, with `why`, said there for the user.
    std::optional<WAVExport> exportWAV(const std::optional<std::string>& destination = std::nullopt,
                                       std::string* why = nullptr);
    using WAVImport = tavrel::WAVImport;
    // Replaces the loop with the file's audio (mono copied to both sides, converted to the
    // engine's rate, cut to the tape) and returns when it is done. Tests and tools; the face
    // uses loadWAV.
    WAVImport importWAV(const std::string& source);
    // Starts loading the file as the loop on the loader queue and returns at once; a load in
    // flight is cancelled. While it copies, the render leaves the tape alone and plays only the
    // monitored input; the outcome lands on the main queue (see TapeLoad).
    std::shared_ptr<const TapeLoad> loadWAV(const std::string& source);
    // Cancels the load in flight, if any; returns at once.
    void cancelLoad();
    // True from loadWAV until its outcome landed.
    bool loadingTape() const { return load_ != nullptr; }
    // The rate of the samples on the tape: the session's when the loop was recorded or loaded.
    // A WAV export is labelled with it. any thread.
    double tapeRate() const { return tapeRate_.load(std::memory_order_relaxed); }

    // ---- Tape leases for saving ----
    // Whether no pass writes the tape now and none can start to before the main thread records
    // again, resumes play or restarts audio: recording, DROP and an armed toggle are off (or
    // playing is), no import runs, no loaded loop waits for its pass, and the last pass's record
    // envelope has settled (or no audio runs at all). With `waitSeconds`,
    // waits that long at most for a pass in flight to end. When true, every tape write so far is
    // visible to the caller.
    bool quietTape(double waitSeconds = 0) const;
    // A lease to read the loop from a worker (TapeLease.h), when quietTape() holds; none otherwise.
    // The engine closes it before anything that may write the tape: a record, DROP or armed
    // toggle switched on, play resuming with one of them on, a start of audio, an import.
    std::shared_ptr<TapeLease> leaseQuietTape(double waitSeconds = 0);
    // Closes every lease given; returns once no worker reads the tape.
    void closeTapeLeases() { leases_.closeAll(); }

protected:
    // The parts of the engine it works with; `audioRuns` says whether a unit exists (with none,
    // no pass runs). Outcomes of loads land on `mainQueue`.
    struct Parts {
        RenderGate& gate;
        const LoopControls& controls;
        LoopReadout& readout;
        LoopRequests& requests;
        TapeLeases& leases;
        dispatch::MainQueue& mainQueue;
        std::function<bool()> audioRuns;
    };
    TapeIO(double maxMinutes, Parts parts);
    ~TapeIO() = default;
    TapeIO(const TapeIO&) = delete;
    TapeIO& operator=(const TapeIO&) = delete;

    // Before the engine's members go: outcomes of loads no longer land, every lease is closed and
    // a load in flight has stopped.
    void endLoads();

    // Declared in the order they must be built; destroyed in reverse: the grow queue before the
    // tape it grows.
    LoopBuffer loop_;
    // The serial queue every tape ensure runs on ("app.quorvane.tavrel.tapegrow").
    dispatch::SerialQueue growQueue_{"app.quorvane.tavrel.tapegrow"};
    // The rate of the tape's samples; main thread writes it (session set-up, clear, a load's end).
    std::atomic<double> tapeRate_{48000.0};
    // The latest load, until its outcome lands.
    std::shared_ptr<TapeLoad> load_;

private:
    friend class DeviceSession;
    friend struct EngineTestAccess;

    // Reads, converts to `rate` and copies the file onto the tape; on the loader queue or, for
    // importWAV, the main thread. Leaves importing_ set once it took the tape.
    WAVImport copyOntoTape(TapeLoad& load, double rate);
    // The outcome of `load` into the engine: the loop to the render, or none.
    void finishLoad(TapeLoad& load, WAVImport result);
    // Whether the render gate is open.
    bool gateOpen() const;
    // Shows no loop, or the loaded one, at once: only while no pass can run.
    void publishLoop(int64_t frames);

    RenderGate& gate_;
    const LoopControls& controls_;
    LoopReadout& readout_;
    LoopRequests& requests_;
    TapeLeases& leases_;
    dispatch::MainQueue& mainQueue_;
    const std::function<bool()> audioRuns_;
    // A superseded load was cancelled after it had written part of its file.
    bool tapeTouched_ = false;
    // Loads asked for, and the last that handed the tape back; an older load's outcome that lands
    // later ran before it, so what it wrote is settled.
    uint64_t loadsAsked_ = 0, loadsSettled_ = 0;
    // Where loads copy: a file's reading and conversion never hold up the grow queue, which
    // the engine's start waits on. Declared after the tape and the grow queue, so it is joined
    // before they go.
    dispatch::SerialQueue loader_{"app.quorvane.tavrel.tapeload"};
    // Last: a load's outcome checks it before it lands.
    dispatch::Liveness loadsLive_;
};

}  // namespace tavrel
