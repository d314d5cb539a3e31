// [SECTION] Share and export
// [SECTION] The wave-video request
// [SECTION] The share sheet and its folder
// [SECTION] The sheets' models
// [SECTION] Top bar
// [SECTION] Wall toast
//
// The main face's ways out: every share or export writes into an export folder of its own, so
// a file in a share sheet is never rewritten by a later export; the folder goes when its sheet
// closes. Completions hold the face's liveness token and land on the main queue.
#include <cassert>

#include "Tavrel/face/AppServices.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/video/ExportQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/OpenURL.h"

namespace tavrel {

namespace fs = std::filesystem;

FaceShareServices faceShareServices(AppServices& services) {
    FaceShareServices share;
    share.exportVideo = [&services](AudioEngine& engine, std::shared_ptr<const video::VideoLoop> tape,
                                    video::VideoExport::Completion completion) {
        services.videoExport().start(engine, std::move(tape), std::move(completion));
    };
    share.exportWave = [&services](AudioEngine& engine, const std::string& name,
                                   video::WaveVideoExport::Orientation orientation, int repeats,
                                   video::WaveVideoExportService::Completion completion) {
        services.waveExport().start(engine, name, orientation, repeats, std::move(completion));
    };
    share.wall = &services.membersWall();
    share.wallPageURL = services.membersWallPage();
    share.openURL = [](const std::string& url) {
        if (auto failed = ui::openURL(url)) log::line("Share", *failed);
    };
    return share;
}

void ContentViewModel::setUpSharing(FaceShareServices services) {
    share_ = std::move(services);
    if (!share_.wall) {
        nullWall_ = std::make_unique<share::NullMembersWall>(mainQueue_);
        share_.wall = nullWall_.get();
    }
    wallPost_ = std::make_unique<share::WallPostModel>(
        *share_.wall,
        [this]() -> std::optional<fs::path> {
            std::string error;
            auto loop = video::writeLoopAudio(engine, &error);
            if (!loop || !loop->wav) return std::nullopt;
            // The upload opens the file when it is posted; the folder stays until the next post.
            wallFolder_ = std::move(loop->folder);
            return loop->wav;
        },
        mainQueue_);
}

// ---- [SECTION] Share and export ----

void ContentViewModel::systemShareWAV() {
    std::string error;
    auto loop = video::writeLoopAudio(engine, &error);
    if (!loop) {
        log::line("Share", error);
        shareProblem_ = "WAV not exported \u2014 " + error;
        return;
    }
    // No loop, or writing failed (the engine said why): the folder goes with `loop`.
    if (!loop->wav) {
        if (engine.loopFrames() >= 1) shareProblem_ = "WAV not exported \u2014 " + error;
        return;
    }
    shareProblem_.reset();
    presentShare(*loop->wav, std::move(loop->folder));
}

void ContentViewModel::exportVideoTape() {
    if (videoState == kBusy) return;
    videoState = kBusy;
    if (!share_.exportVideo) {
        videoState = kFailed;
        return;
    }
    share_.exportVideo(engine, videoLoop_,
                       [this, token = shareLiveness_.token()](const video::VideoExport::Result& result) {
                           if (auto alive = token.lock()) videoExportFinished(result);
                       });
}

void ContentViewModel::videoExportFinished(const video::VideoExport::Result& result) {
    const auto* movie = std::get_if<video::ExportedMovie>(&result);
    if (!movie) {
        videoState = kFailed;
        return;
    }
    videoState.clear();
    showShare = false;
    presentShare(movie->file, movie->folder);
}

void ContentViewModel::shareToWall() { wallPost_->postToWall(); }

// ---- [SECTION] The wave-video request ----

void ContentViewModel::exportWaveVideo(const std::string& name, video::WaveVideoExport::Orientation orientation,
                                       int repeats, video::WaveVideoExportService::Completion completion) {
    // The take carries the movie's title, even when the export then finds no loop.
    library_.renameCurrent(name);
    if (!share_.exportWave) {
        completion(video::WaveVideoExport::Failure{video::WaveVideoExport::FailureKind::writerFailed,
                                                   "No wave-video export in this build."});
        return;
    }
    share_.exportWave(engine, name, orientation, repeats,
                      [this, token = shareLiveness_.token(),
                       completion = std::move(completion)](const video::WaveVideoExportService::Result& result) {
                          auto alive = token.lock();
                          if (!alive) return;
                          if (std::holds_alternative<video::ExportedMovie>(result)) training_.tick("wave-video");
                          completion(result);
                      });
}

void ContentViewModel::waveExportPressed(const std::string& name, video::WaveVideoExport::Orientation orientation,
                                         int repeats) {
    if (waveState == kBusy) return;
    waveState = kBusy;
    exportWaveVideo(name, orientation, repeats,
                    [this](const video::WaveVideoExportService::Result& result) { waveExportFinished(result); });
}

void ContentViewModel::waveExportFinished(const video::WaveVideoExportService::Result& result) {
    if (const auto* failure = std::get_if<video::WaveVideoExport::Failure>(&result)) {
        waveState = std::string(kFailed) + " " + failure->description();
        return;
    }
    waveState.clear();
    shareWaveVideo(std::get<video::ExportedMovie>(result));
}

void ContentViewModel::shareWaveVideo(video::ExportedMovie movie) {
    showWaveExport = false;
    presentShare(std::move(movie.file), std::move(movie.folder));
}

// ---- [SECTION] The share sheet and its folder ----

void ContentViewModel::presentShare(fs::path file, std::shared_ptr<media::ExportFolder> folder) {
    // A sheet still up for an earlier file closes first, by its own rules.
    if (shareItem) shareSheetClosed();
    shareItem = ShareItem{media::uuidText(), std::move(file), std::move(folder)};
}

ui::ShareSheetModel* ContentViewModel::shareSheet() {
    if (!shareItem) return nullptr;
    if (!shareSheet_ || shareSheetFor_ != shareItem->id) {
        shareSheet_.emplace(shareItem->url, share_.sheet);
        shareSheetFor_ = shareItem->id;
    }
    return &*shareSheet_;
}

void ContentViewModel::shareSheetClosed() {
    if (shareItem && shareItem->folder && shareSheet_ && shareSheetFor_ == shareItem->id &&
        shareSheet_->handedOutside())
        shareItem->folder->keep();
    shareSheet_.reset();
    shareSheetFor_.clear();
    shareItem.reset();  // the last holder of a folder not kept removes it
}

// ---- [SECTION] The sheets' models ----

share::ShareTargetsModel& ContentViewModel::shareTargets() {
    if (!shareTargets_) {
        const auto state = [](std::string* s) {
            return ui::Binding<std::string>([s] { return *s; }, [s](std::string v) { *s = std::move(v); });
        };
        shareTargets_.emplace(ui::Binding<std::string>([this] { return wallPost_->wallState(); }, [](std::string) {}),
                              state(&videoState), videoLoop_->hasContent(),
                              share::ShareTargetsModel::Actions{
                                  .onSkorra = [this] { systemShareWAV(); },
                                  .onWall = [this] { shareToWall(); },
                                  .onVideo = [this] { exportVideoTape(); },
                                  .onWaveVideo = [this] { showWaveExport = true; },
                                  .onSystemShare = [this] { systemShareWAV(); },
                                  .dismiss = [this] { showShare = false; },
                              });
    }
    return *shareTargets_;
}

share::WaveExportModel& ContentViewModel::waveExportSheet() {
    if (!waveExport_) {
        waveExport_.emplace(
            library_.currentTitle(), store_,
            ui::Binding<std::string>([this] { return waveState; }, [this](std::string v) { waveState = std::move(v); }),
            share::WaveExportModel::Actions{
                .onExport = [this](const std::string& name, video::WaveVideoExport::Orientation o,
                                   int r) { waveExportPressed(name, o, r); },
                .dismiss = [this] { showWaveExport = false; },
            });
        waveExport_->appeared();
    }
    return *waveExport_;
}

// ---- [SECTION] Top bar ----

ContentViewModel::CameraButton ContentViewModel::cameraButton() const {
    if (!settings_.cameraOn) return {ui::Symbol::camera, "Turn on the camera", false};
    if (settings_.previewInPlayback) return {ui::Symbol::cameraFill, "Hide camera preview during playback", true};
    return {ui::Symbol::cameraSlash, "Show camera preview during playback", false};
}

void ContentViewModel::cameraButtonPressed() {
    // The face's change handler for the camera setting starts the camera at the next frame.
    if (!settings_.cameraOn) {
        store_.set(keys::kCameraPassthrough, true);
        store_.set(keys::kPreviewInPlayback, true);
        settings_.cameraOn = settings_.previewInPlayback = true;
        return;
    }
    settings_.previewInPlayback = !settings_.previewInPlayback;
    store_.set(keys::kPreviewInPlayback, settings_.previewInPlayback);
}

void ContentViewModel::sharePressed() {
    if (shareEnabled()) showShare = true;
}

// ---- [SECTION] Wall toast ----

void ContentViewModel::wallToastTapped() {
    wallPost_->hideToast();
    if (!share_.wallPageURL.empty() && share_.openURL) share_.openURL(share_.wallPageURL);
}

}  // namespace tavrel
