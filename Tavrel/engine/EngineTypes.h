#pragma once
// The engine's plain value types: what its readout, requests, loads and start-up report. Screen
// models take these without the engine's own header, which brings in the audio platform.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace tavrel {

class AudioEngine;

// A one-shot request from the main thread to the render thread, as tests list what is pending.
struct EngineRequest {
    enum class Kind : uint8_t {
        clear,       // no loop: playhead 0, envelope and first-take flag reset
        seek,        // playhead to `frame`, clamped to the loop
        mark,        // close a first take longer than the minimum at the playhead
        loadedLoop,  // a WAV import left `frame` frames on the tape: they become the loop
    };
    Kind kind = Kind::clear;
    int64_t frame = 0;
};

// What the engine shows, as one snapshot. The meters, playhead, loop length and lap count come
// from the same render pass; the record switches are read as they are, so the main thread sees
// its own writes at once.
struct EngineReadout {
    float peakInL = 0, peakInR = 0, peakOutL = 0, peakOutR = 0;
    int64_t playhead = 0;
    int64_t loopFrames = 0;  // 0: no loop yet
    int64_t lapCount = 0;
    bool layering = false;
    bool punching = false;
    bool recordArmed = false;
    double sampleRate = 48000.0;

    bool recording() const { return layering || punching; }
};

// What an import did: the frames it put on the tape, or why it put none there (then the loop is
// left as it was).
struct WAVImport {
    enum class Status { loaded, unreadable, empty, readFailed, renderBusy, cancelled };
    Status status = Status::loaded;
    int64_t frames = 0;         // frames now on the tape as the loop; 0 unless loaded
    std::string message;        // what failed, for the user; empty when loaded whole
    double sampleRate = 48000;  // the rate of the frames on the tape (the file's, converted)
    // The file held more than the tape does: only its start is the loop (the file is not touched).
    bool cutToTape = false;
    int64_t fileFrames = 0;  // frames of the file that were read, at its own rate
    double fileRate = 0;     // the file's own rate; 0 when it did not open
    explicit operator bool() const { return status == Status::loaded; }
};

// A WAV file on its way onto the tape, shared by the main thread that asked for it and the
// loader queue that copies it (TapeIO::loadWAV).
class TapeLoad {
public:
    explicit TapeLoad(std::string source) : source_(std::move(source)) {}
    const std::string& source() const { return source_; }
    // any thread: the copy stops at its next block and leaves no loop behind.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // any thread: how much of the file has been read, 0…1.
    double progress() const {
        const int64_t total = total_.load(std::memory_order_relaxed);
        const int64_t read = read_.load(std::memory_order_relaxed);
        return total > 0 ? std::min(1.0, static_cast<double>(read) / static_cast<double>(total)) : 0.0;
    }
    // main thread: true once the outcome has landed on the main queue (a loaded loop is then on
    // its way to the render); result() is valid from then on.
    bool finished() const { return finished_; }
    const WAVImport& result() const { return result_; }

private:
    friend class TapeIO;
    const std::string source_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int64_t> read_{0}, total_{0};  // frames of the file; written by the loader
    uint64_t sequence_ = 0;                    // the order loads were asked for; main thread
    bool finished_ = false;                    // main thread
    WAVImport result_;                         // main thread, set before finished_
};

// The input level's range (AudioEngine::setInputGain) and the input pan's, −1 full left … +1
// full right (AudioEngine::setInputPan): the engine clamps to them and the face's controls show them.
struct EngineLevelRange {
    float min, max;
};
inline constexpr EngineLevelRange kInputGainRange{0.0f, 2.0f};
inline constexpr EngineLevelRange kInputPanRange{-1.0f, 1.0f};

// The smallest IO buffer the engine asks a device for (AudioEngine::minBufferFrames).
inline constexpr int kEngineMinBufferFrames = 32;

// One selectable input (AudioEngine::InputOption): `id` is the port's uid (the form
// AudioEngine::preferredInputUID takes).
struct EngineInputOption {
    std::string id;
    std::string name;
    std::string kind;
    bool operator==(const EngineInputOption&) const = default;
};

// What carries the engine's sound now (AudioEngine::Output): nothing (not started, or between
// failed starts), a real device, or the null device (the loop runs, nothing is heard).
enum class EngineOutput { stopped, retrying, device, nullDevice };

}  // namespace tavrel
