#include "Tavrel/video/ExportQueue.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/TapeLease.h"

namespace tavrel::video {

namespace fs = std::filesystem;

// ---- The loop's WAV ----

void LoopAudioWriter::write(AudioEngine& engine, Done done) {
    if (engine.loopFrames() < 1) {
        done(LoopAudio{});
        return;
    }
    waiting_.push_back({&engine, std::move(done)});
    leaseWaiting();
}

void LoopAudioWriter::scheduleLease(double seconds) {
    if (leaseScheduled_) return;
    leaseScheduled_ = true;
    main_.postAfter(seconds, liveness_.token().wrap([this] {
        leaseScheduled_ = false;
        leaseWaiting();
    }));
}

void LoopAudioWriter::leaseWaiting() {
    while (!waiting_.empty()) {
        Request& front = waiting_.front();
        if (front.engine->loopFrames() < 1) {
            // Cleared while it waited: there is no loop to write.
            Done done = std::move(front.done);
            waiting_.pop_front();
            done(LoopAudio{});
            continue;
        }
        std::shared_ptr<TapeLease> lease = front.engine->leaseQuietTape();
        if (!lease) {
            waitingForTape_ = true;
            scheduleLease(kQuietRetrySeconds);  // recording, or its fade: look again shortly
            return;
        }
        Request request = std::move(front);
        waiting_.pop_front();
        if (lease->frames < 1) {
            request.done(LoopAudio{});  // a clear landed just now
            continue;
        }
        // `this` is touched only on the main queue, through the token.
        worker_.async([this, lease = std::move(lease), request = std::move(request), &main = main_,
                       token = liveness_.token()]() mutable {
            LoopAudio loop;
            bool closed = false;
            if (auto folder = media::ExportFolder::make(&loop.error)) {
                loop.folder = std::make_shared<media::ExportFolder>(std::move(*folder));
                const fs::path target = loop.folder->path() / LoopAudio::kFileName;
                if (writeLeasedWAV(*lease, target, &loop.error, &closed)) {
                    loop.wav = target;
                    loop.frames = lease->frames;
                    loop.sampleRate = lease->sampleRate;
                    loop.error.clear();
                } else if (closed) {
                    loop.folder.reset();  // the write starts over in a folder of its own
                }
            }
            main.post(token.wrap([this, request = std::move(request), loop = std::move(loop), closed]() mutable {
                landed(std::move(request), loop, closed);
            }));
        });
    }
    waitingForTape_ = false;
}

void LoopAudioWriter::landed(Request request, const LoopAudio& loop, bool leaseClosed) {
    if (leaseClosed) {
        // Recorded on while it was written: the loop is written again once the tape is quiet.
        waiting_.push_front(std::move(request));
        leaseWaiting();
        return;
    }
    request.done(loop);
}

ExportQueue::ExportQueue(std::string label, dispatch::MainQueue& main, MovieEncoding encoding)
    : main_(main), encoding_(std::move(encoding)), queue_(std::move(label)) {}

ExportQueue::~ExportQueue() {
    cancel_.store(true, std::memory_order_relaxed);
    liveness_.end();
    // queue_ then runs what is left, each export stopping at its next frame, and joins.
}

}  // namespace tavrel::video
