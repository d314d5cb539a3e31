// [SECTION] Construction
// [SECTION] Share and export
// [SECTION] The wave-video request
// [SECTION] The share sheet and its folder
// [SECTION] The sheets' models
// [SECTION] Top bar
// [SECTION] Wall toast
//
// The face's share and export actions (ShareModel.h says what they promise).
#include "Tavrel/face/ShareModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/guide/TRTraining.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace fs = std::filesystem;

// ---- [SECTION] Construction ----

ShareModel::ShareModel(Deps deps)
    : engine_(deps.engine),
      store_(deps.store),
      library_(deps.library),
      training_(deps.training),
      tape_(std::move(deps.tape)),
      services_(std::move(deps.services)) {
    if (!services_.wall) {
        nullWall_ = std::make_unique<share::NullMembersWall>(deps.mainQueue);
        services_.wall = nullWall_.get();
    }
    wallPost_ = std::make_unique<share::WallPostModel>(
        *services_.wall,
        [this]() -> std::optional<fs::path> {
            std::string error;
            auto loop = video::writeLoopAudio(engine_, &error);
            if (!loop || !loop->wav) return std::nullopt;
            // The upload opens the file when it is posted; the folder stays until the next post.
            wallFolder_ = std::move(loop->folder);
            return loop->wav;
        },
        deps.mainQueue);
}

// ---- [SECTION] Share and export ----

void ShareModel::systemShareWAV() {
    std::string error;
    auto loop = video::writeLoopAudio(engine_, &error);
    if (!loop) {
        log::line("Share", error);
        shareProblem_ = "WAV not exported \u2014 " + error;
        return;
    }
    // No loop, or writing failed (the engine said why): the folder goes with `loop`.
    if (!loop->wav) {
        if (engine_.loopFrames() >= 1) shareProblem_ = "WAV not exported \u2014 " + error;
        return;
    }
    shareProblem_.reset();
    presentShare(*loop->wav, std::move(loop->folder));
}

void ShareModel::exportVideoTape() {
    if (videoState_ == kBusy) return;
    videoState_ = kBusy;
    if (!services_.exportVideo) {
        videoState_ = kFailed;
        return;
    }
    services_.exportVideo(engine_, tape_, [this, token = liveness_.token()](const video::VideoExport::Result& result) {
        if (auto alive = token.lock()) videoExportFinished(result);
    });
}

void ShareModel::videoExportFinished(const video::VideoExport::Result& result) {
    const auto* movie = std::get_if<video::ExportedMovie>(&result);
    if (!movie) {
        videoState_ = kFailed;
        return;
    }
    videoState_.clear();
    shareShown_ = false;
    presentShare(movie->file, movie->folder);
}

void ShareModel::shareToWall() { wallPost_->postToWall(); }

// ---- [SECTION] The wave-video request ----

void ShareModel::exportWaveVideo(const std::string& name, video::WaveVideoExport::Orientation orientation, int repeats,
                                 video::WaveVideoExportService::Completion completion) {
    // The take carries the movie's title, even when the export then finds no loop.
    library_.renameCurrent(name);
    if (!services_.exportWave) {
        completion(video::WaveVideoExport::Failure{video::WaveVideoExport::FailureKind::writerFailed,
                                                   "No wave-video export in this build."});
        return;
    }
    services_.exportWave(engine_, name, orientation, repeats,
                         [this, token = liveness_.token(),
                          completion = std::move(completion)](const video::WaveVideoExportService::Result& result) {
                             auto alive = token.lock();
                             if (!alive) return;
                             if (std::holds_alternative<video::ExportedMovie>(result)) training_.tick("wave-video");
                             completion(result);
                         });
}

void ShareModel::waveExportPressed(const std::string& name, video::WaveVideoExport::Orientation orientation,
                                   int repeats) {
    if (waveState_ == kBusy) return;
    waveState_ = kBusy;
    exportWaveVideo(name, orientation, repeats,
                    [this](const video::WaveVideoExportService::Result& result) { waveExportFinished(result); });
}

void ShareModel::waveExportFinished(const video::WaveVideoExportService::Result& result) {
    if (const auto* failure = std::get_if<video::WaveVideoExport::Failure>(&result)) {
        waveState_ = std::string(kFailed) + " " + failure->description();
        return;
    }
    waveState_.clear();
    shareWaveVideo(std::get<video::ExportedMovie>(result));
}

void ShareModel::shareWaveVideo(video::ExportedMovie movie) {
    waveExportShown_ = false;
    presentShare(std::move(movie.file), std::move(movie.folder));
}

// ---- [SECTION] The share sheet and its folder ----

void ShareModel::presentShare(fs::path file, std::shared_ptr<media::ExportFolder> folder) {
    // A sheet still up for an earlier file closes first, by its own rules.
    if (shareItem_) shareSheetClosed();
    shareItem_ = ShareItem{media::uuidText(), std::move(file), std::move(folder)};
}

ui::ShareSheetModel* ShareModel::shareSheet() {
    if (!shareItem_) return nullptr;
    if (!shareSheet_ || shareSheetFor_ != shareItem_->id) {
        shareSheet_.emplace(shareItem_->url, services_.sheet);
        shareSheetFor_ = shareItem_->id;
    }
    return &*shareSheet_;
}

void ShareModel::shareSheetClosed() {
    if (shareItem_ && shareItem_->folder && shareSheet_ && shareSheetFor_ == shareItem_->id &&
        shareSheet_->handedOutside())
        shareItem_->folder->keep();
    shareSheet_.reset();
    shareSheetFor_.clear();
    shareItem_.reset();  // the last holder of a folder not kept removes it
}

// ---- [SECTION] The sheets' models ----

share::ShareTargetsModel& ShareModel::shareTargets() {
    if (!shareTargets_) {
        const auto state = [](std::string* s) {
            return ui::Binding<std::string>([s] { return *s; }, [s](std::string v) { *s = std::move(v); });
        };
        shareTargets_.emplace(ui::Binding<std::string>([this] { return wallPost_->wallState(); }, [](std::string) {}),
                              state(&videoState_), tape_->hasContent(),
                              share::ShareTargetsModel::Actions{
                                  .onSkorra = [this] { systemShareWAV(); },
                                  .onWall = [this] { shareToWall(); },
                                  .onVideo = [this] { exportVideoTape(); },
                                  .onWaveVideo = [this] { waveExportShown_ = true; },
                                  .onSystemShare = [this] { systemShareWAV(); },
                                  .dismiss = [this] { shareShown_ = false; },
                              });
    }
    return *shareTargets_;
}

share::WaveExportModel& ShareModel::waveExportSheet() {
    if (!waveExport_) {
        // A new presentation starts idle, unless an export is still running or one that outlived
        // the last sheet ended while it was closed (its failure is shown once, not dropped).
        if (waveState_ != kBusy && !waveOutlivedSheet_) waveState_.clear();
        waveOutlivedSheet_ = false;
        waveExport_.emplace(library_.currentTitle(), store_,
                            ui::Binding<std::string>([this] { return waveState_; },
                                                     [this](std::string v) { waveState_ = std::move(v); }),
                            share::WaveExportModel::Actions{
                                .onExport = [this](const std::string& name, video::WaveVideoExport::Orientation o,
                                                   int r) { waveExportPressed(name, o, r); },
                                .dismiss = [this] { waveExportShown_ = false; },
                            });
        waveExport_->appeared();
    }
    return *waveExport_;
}

// ---- [SECTION] Top bar ----

bool ShareModel::shareEnabled() const { return engine_.loopFrames() >= 1; }

void ShareModel::sharePressed() {
    if (shareEnabled()) shareShown_ = true;
}

// ---- [SECTION] Wall toast ----

void ShareModel::wallToastTapped() {
    wallPost_->hideToast();
    if (!services_.wallPageURL.empty() && services_.openURL) services_.openURL(services_.wallPageURL);
}

}  // namespace tavrel
