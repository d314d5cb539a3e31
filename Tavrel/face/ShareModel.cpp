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
      services_(std::move(deps.services)),
      loopAudio_(deps.mainQueue, loopWAVQueue_) {
    if (!services_.wall) {
        nullWall_ = std::make_unique<share::NullMembersWall>(deps.mainQueue);
        services_.wall = nullWall_.get();
    }
    wallPost_ = std::make_unique<share::WallPostModel>(
        *services_.wall,
        [this](share::WallPostModel::WAVDone done) {
            loopAudio_.write(engine_, [this, done = std::move(done)](const video::LoopAudio& loop) {
                if (!loop.wav) return done(std::nullopt);
                // The upload opens the file when it is posted; the folder stays until the next post.
                wallFolder_ = loop.folder;
                done(loop.wav);
            });
        },
        deps.mainQueue);
}

// ---- [SECTION] Share and export ----

void ShareModel::systemShareWAV() {
    if (wavState_ == kBusy) return;
    wavState_ = kBusy;
    loopAudio_.write(engine_, [this, token = liveness_.token()](const video::LoopAudio& loop) {
        if (auto alive = token.lock()) wavWritten(loop);
    });
}

void ShareModel::wavWritten(const video::LoopAudio& loop) {
    wavState_.clear();
    // The targets waited for the file; with it or without, they close now.
    shareShown_ = false;
    if (!loop.wav) {
        // No loop: nothing is shared. Else the folder or the file could not be made (the engine
        // logged a failed write itself).
        if (!loop.error.empty()) {
            if (!loop.folder) log::line("Share", loop.error);
            shareProblem_ = "WAV not exported \u2014 " + loop.error;
        }
        return;
    }
    shareProblem_.reset();
    presentShare(*loop.wav, loop.folder);
}

void ShareModel::exportVideoTape() {
    if (videoState_ == kBusy) return;
    videoState_ = kBusy;
    if (!services_.exportVideo) {
        videoState_ = kFailed;
        return;
    }
    // Without a loop the movie is silent: the export starts all the same.
    videoAwaitsWAV_ = true;
    loopAudio_.write(engine_, [this, token = liveness_.token()](const video::LoopAudio& loop) {
        auto alive = token.lock();
        if (!alive) return;
        videoAwaitsWAV_ = false;
        services_.exportVideo(loop, engine_.sampleRate(), tape_,
                              [this, token](const video::VideoExport::Result& result) {
                                  if (auto alive = token.lock()) videoExportFinished(result);
                              });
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
    using video::WaveVideoExport;
    // Without a loop the completion hears noAudio at once, on this thread.
    waveAwaitsWAV_ = true;
    loopAudio_.write(engine_, [this, token = liveness_.token(), name, orientation, repeats,
                               completion = std::move(completion)](const video::LoopAudio& loop) {
        auto alive = token.lock();
        if (!alive) return;
        waveAwaitsWAV_ = false;
        if (!loop.wav) {
            if (loop.folder || loop.error.empty())
                return completion(WaveVideoExport::Failure{WaveVideoExport::FailureKind::noAudio, {}});
            return completion(WaveVideoExport::Failure{WaveVideoExport::FailureKind::writerFailed, loop.error});
        }
        // One pass lasts as long as the file: its frames at its rate.
        auto spec = WaveVideoExport::requestSpec(engine_, name, orientation, repeats, *loop.wav,
                                                 static_cast<double>(loop.frames) / loop.sampleRate);
        services_.exportWave(std::move(spec), loop.folder,
                             [this, token, completion](const video::WaveVideoExportService::Result& result) {
                                 auto alive = token.lock();
                                 if (!alive) return;
                                 if (std::holds_alternative<video::ExportedMovie>(result)) training_.tick("wave-video");
                                 completion(result);
                             });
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
        using RowKind = share::ShareTargetsModel::RowKind;
        shareTargets_.emplace(
            share::ShareTargetsModel::Face{
                .wallState = ui::Binding<std::string>([this] { return wallPost_->wallState(); }, [](std::string) {}),
                .videoState = state(&videoState_),
                .wavState = ui::Binding<std::string>([this] { return wavState_; }, [](std::string) {}),
                // Asked each frame: a picture burned while the sheet is up brings its row.
                .hasVideo = [this] { return tape_->hasContent(); },
                .waitingForTape =
                    [this](RowKind kind) {
                        const bool waits = kind == RowKind::video ? videoAwaitsWAV_ : wavState_ == kBusy;
                        return waits && loopAudio_.waitingForTape();
                    },
            },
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
        waveExport_->waitingForTape = [this] { return waveAwaitsWAV_ && loopAudio_.waitingForTape(); };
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
