#pragma once
// What the exports share: the movie handed to a share sheet, the encoder's settings, the loop's
// WAV in a fresh export folder and its writer, and the queue that runs exports off the main thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/media/MovieWriter.h"

namespace tavrel {
class AudioEngine;
}

namespace tavrel::video {

// A movie ready to share. The folder goes when the last holder lets go (the share sheet closes).
struct ExportedMovie {
    std::filesystem::path file;
    std::shared_ptr<media::ExportFolder> folder;
};

// How the encoder trades speed for size. "ultrafast": on two busy CPUs the slower presets keep
// a 1080×1920 movie well below real time (bench/export_bench); the wave video's bit rate and the
// tape's constant quality (under a bit-rate ceiling) keep the picture, the files grow instead.
struct MovieEncoding {
    std::string preset = "ultrafast";
    int threads = 2;
};

// A fresh export folder with the loop written into it as "Tavrel Loop.wav".
struct LoopAudio {
    static constexpr const char* kFileName = "Tavrel Loop.wav";
    std::shared_ptr<media::ExportFolder> folder;  // none: no loop, or the folder could not be made
    std::optional<std::filesystem::path> wav;     // none: no loop, or it could not be written
    int64_t frames = 0;                           // in the file
    double sampleRate = 0;                        // the file's label: the tape's rate
    std::string error;                            // why there is no file; empty: there is no loop
};

// Writes the loop's WAV for the exports the way a save writes a take: on the main thread it waits
// until the tape is quiet (no recording, DROP, armed toggle, record fade or load) and takes a
// lease on it; the worker makes the export folder and writes the file from the lease, so the file
// holds one whole state of the loop and the main thread never waits on the disk. Recording
// switched on while it writes closes the lease: the write waits again and starts over.
//   write (main)                 no loop: done at once; else a request at the back of waiting_
//   leaseWaiting (main queue)    once the tape is quiet, a lease; looked at again every 50 ms
//   the write job (worker)       folder and WAV from the lease
//   landed (main queue)          done, or back to waiting_ when the lease was closed
class LoopAudioWriter {
public:
    using Done = std::function<void(const LoopAudio&)>;
    static constexpr double kQuietRetrySeconds = 0.05;

    // `worker` runs the writes; a job reads the tape only through its lease and hands its file
    // back to this writer on the main queue.
    LoopAudioWriter(dispatch::MainQueue& main, dispatch::DispatchQueue& worker) : main_(main), worker_(worker) {}
    LoopAudioWriter(const LoopAudioWriter&) = delete;
    LoopAudioWriter& operator=(const LoopAudioWriter&) = delete;

    // Main thread. With no loop `done` runs at once with an empty LoopAudio; otherwise once, on
    // the main queue, unless this writer is gone by then. `engine` outlives the writer.
    void write(AudioEngine& engine, Done done);
    // Main thread: a write waits for the tape to become quiet.
    bool waitingForTape() const { return waitingForTape_; }

private:
    struct Request {
        AudioEngine* engine;
        Done done;
    };
    void scheduleLease(double seconds);
    void leaseWaiting();
    void landed(Request request, const LoopAudio& loop, bool leaseClosed);

    dispatch::MainQueue& main_;
    dispatch::DispatchQueue& worker_;
    std::deque<Request> waiting_;  // main thread, as the rest below
    bool leaseScheduled_ = false;
    bool waitingForTape_ = false;
    dispatch::Liveness liveness_;  // last: landings and retries check it
};

// One export queue, its cancel flag and its completions; each export service owns one.
// Destroying it (quitting) raises the flag, so an export stops at its next frame, then waits
// for the queue; the completion of an export that quitting stopped never runs.
class ExportQueue {
public:
    ExportQueue(std::string label, dispatch::MainQueue& main, MovieEncoding encoding);
    ~ExportQueue();
    ExportQueue(const ExportQueue&) = delete;
    ExportQueue& operator=(const ExportQueue&) = delete;

    const MovieEncoding& encoding() const { return encoding_; }
    // Looked at by an export between frames.
    const std::atomic<bool>* cancelFlag() const { return &cancel_; }
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    // Any thread: `completion(result)` later on the main queue, unless this queue is gone by then.
    template <class Completion, class Result>
    void complete(Completion completion, Result result) {
        main_.post(liveness_.token().wrap(
            [completion = std::move(completion), result = std::move(result)] { completion(result); }));
    }

    // Runs `work` (returning a variant of ExportedMovie or a failure) on the export queue and
    // hands its result to complete(). Once quitting began nothing more starts, and a failure it
    // caused is not reported.
    template <class Work, class Completion>
    void run(Work work, Completion completion) {
        queue_.async([this, work = std::move(work), completion = std::move(completion)]() mutable {
            if (cancelled()) return;
            auto result = work();
            if (cancelled() && !std::holds_alternative<ExportedMovie>(result)) return;
            complete(std::move(completion), std::move(result));
        });
    }

private:
    dispatch::MainQueue& main_;
    const MovieEncoding encoding_;
    std::atomic<bool> cancel_{false};
    dispatch::Liveness liveness_;  // ended by the destructor before the queue joins
    // Last: it joins first, while everything its blocks use still exists.
    dispatch::SerialQueue queue_;
};

}  // namespace tavrel::video
