#include "Tavrel/video/ExportQueue.h"

#include "Tavrel/engine/AudioEngine.h"

namespace tavrel::video {

std::optional<LoopAudio> writeLoopAudio(AudioEngine& engine, std::string* error) {
    auto folder = media::ExportFolder::make(error);
    if (!folder) return std::nullopt;
    LoopAudio loop{std::make_shared<media::ExportFolder>(std::move(*folder)), std::nullopt};
    if (auto written = engine.exportWAV((loop.folder->path() / "Tavrel Loop.wav").string(), error))
        loop.wav = written->path;
    return loop;
}

ExportQueue::ExportQueue(std::string label, dispatch::MainQueue& main, MovieEncoding encoding)
    : main_(main), encoding_(std::move(encoding)), queue_(std::move(label)) {}

ExportQueue::~ExportQueue() {
    cancel_.store(true, std::memory_order_relaxed);
    liveness_.end();
    // queue_ then runs what is left, each export stopping at its next frame, and joins.
}

}  // namespace tavrel::video
