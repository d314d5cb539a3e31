#pragma once
// State set-up the app never does, for tests, benchmarks and fuzzers that step the render pass
// themselves: an open render gate with no device behind it, a loop or meters as a pass would have left
// them, and the requests a pass has not yet taken. Call only while no pass runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/MIDIInput.h"

namespace tavrel {

struct EngineTestAccess {
    // Opens the render gate, as a started unit would, or closes it as a disposed one does.
    static void attachUnit(AudioEngine& e, bool attached) {
        e.unitAttached_.store(attached, std::memory_order_release);
        e.alive_.store(attached, std::memory_order_release);
    }
    static void setAlive(AudioEngine& e, bool alive) { e.alive_.store(alive, std::memory_order_release); }
    static LoopBuffer& tape(AudioEngine& e) { return e.loop_; }
    // As a render pass or an import would publish them.
    static void setLoop(AudioEngine& e, int64_t loopFrames, int64_t playhead) {
        AudioEngine::Published p = e.published();
        p.loopFrames = loopFrames;
        p.playhead = playhead;
        e.publish(p);
    }
    static void setLoopFrames(AudioEngine& e, int64_t loopFrames) { setLoop(e, loopFrames, e.playhead()); }
    static void setPlayhead(AudioEngine& e, int64_t playhead) { setLoop(e, e.loopFrames(), playhead); }
    static void setLapCount(AudioEngine& e, int64_t laps) {
        AudioEngine::Published p = e.published();
        p.lapCount = laps;
        e.publish(p);
    }
    // As session set-up would find the device.
    // As session set-up would find the device: with no loop, the tape follows the rate.
    static void setSampleRate(AudioEngine& e, double rate) {
        e.sampleRate_.store(rate, std::memory_order_relaxed);
        if (e.loopFrames() == 0) e.tapeRate_.store(rate, std::memory_order_relaxed);
    }
    static void setInputChannelCount(AudioEngine& e, int channels) {
        e.inputChannelCount_.store(channels, std::memory_order_relaxed);
    }
    enum class Meter { inL, inR, outL, outR };
    static void setPeak(AudioEngine& e, Meter meter, float value) {
        AudioEngine::Published p = e.published();
        switch (meter) {
            case Meter::inL: p.peakInL = value; break;
            case Meter::inR: p.peakInR = value; break;
            case Meter::outL: p.peakOutL = value; break;
            case Meter::outR: p.peakOutR = value; break;
        }
        e.publish(p);
    }
    static void setImporting(AudioEngine& e, bool on) { e.importing_.store(on, std::memory_order_release); }
    static bool importing(const AudioEngine& e) { return e.importing_.load(std::memory_order_acquire); }
    // A MIDI input on a test client in place of the session's, or none.
    static void replaceMIDIInput(AudioEngine& e, std::unique_ptr<MIDIInput> input) { e.midiIn_ = std::move(input); }
    static dispatch::SerialQueue& growQueue(AudioEngine& e) { return e.growQueue_; }

    // A seek to a frame as the render takes it (seek() asks with a fraction of the loop).
    static void requestSeekFrame(AudioEngine& e, int64_t frame) { e.requestSeekFrame(frame); }
    // What a finished WAV import hands the render.
    static void requestLoadedLoop(AudioEngine& e, int64_t frames) { e.requestLoadedLoop(frames); }
    // Drops every request a pass has not taken, as a test between cases.
    static void discardRequests(AudioEngine& e) {
        e.loopRequest_.store(AudioEngine::kNoLoopRequest);
        e.seekTarget_.store(-1);
        e.markRequested_.store(false);
    }
    // The requests not yet taken by a pass, in the order the pass takes them.
    static std::vector<EngineRequest> pendingRequests(const AudioEngine& e) {
        using Kind = EngineRequest::Kind;
        std::vector<EngineRequest> pending;
        const int64_t loop = e.loopRequest_.load();
        if (AudioEngine::clearsTape(loop)) pending.push_back({.kind = Kind::clear});
        if (loop >= 0) pending.push_back({.kind = Kind::loadedLoop, .frame = loop & ~AudioEngine::kClearFirst});
        if (const int64_t seek = e.seekTarget_.load(); seek >= 0)
            pending.push_back({.kind = Kind::seek, .frame = seek});
        if (e.markRequested_.load()) pending.push_back({.kind = Kind::mark});
        return pending;
    }
    static bool hasPending(const AudioEngine& e, EngineRequest::Kind kind) {
        for (const EngineRequest& r : pendingRequests(e))
            if (r.kind == kind) return true;
        return false;
    }
    // The pending seek's frame; -1: none.
    static int64_t pendingSeek(const AudioEngine& e) { return e.seekTarget_.load(); }
};

}  // namespace tavrel
