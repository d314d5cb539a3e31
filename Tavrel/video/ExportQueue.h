#pragma once
// What the two movie exports share: the movie handed to a share sheet, the encoder's settings,
// the loop's WAV in a fresh export folder, and the queue that runs exports off the main thread.
#include <atomic>
#include <filesystem>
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
    std::shared_ptr<media::ExportFolder> folder;
    std::optional<std::filesystem::path> wav;  // none: no loop, or it could not be written
};
// Main thread. None with `error` set when the folder cannot be made; a loop without `wav` has
// `error` set to why it was not written.
std::optional<LoopAudio> writeLoopAudio(AudioEngine& engine, std::string* error);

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
