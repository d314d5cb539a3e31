#pragma once
// [SECTION] Share and export
// [SECTION] The share sheet and its folder
// [SECTION] The sheets' models and their flags
// [SECTION] Top bar: the share button
// [SECTION] Overlays: the wall toast and the save problem
//
// The main face's ways out: the WAV share, the tape and wave-video exports, the members wall, the
// sheets they show in and the face's overlays about them. Every share or export writes into an
// export folder of its own, so a file in a share sheet is never rewritten by a later export; the
// folder goes when its sheet closes. Completions hold the model's liveness token and land on the
// main queue. Main thread, all of it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tavrel/library/TavrelLibrary.h"
#include "Tavrel/share/MembersWall.h"
#include "Tavrel/share/ShareTargetsModel.h"
#include "Tavrel/share/WaveExportModel.h"
#include "Tavrel/video/ExportQueue.h"
#include "Tavrel/video/VideoExport.h"
#include "Tavrel/video/VideoLoop.h"
#include "Tavrel/video/WaveVideoExport.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/ui/ShareSheet.h"

namespace tavrel {

class AudioEngine;
class TRTrainingStore;

// What the face's share and export actions run on; AppServices hands in the real services.
struct FaceShareServices {
    // The video tape as a movie over the loop's WAV (none: a silent movie) in the WAV's export
    // folder (none: a fresh one), at the engine's rate; the completion runs once, on the main queue.
    std::function<void(const video::LoopAudio&, double sampleRate, std::shared_ptr<const video::VideoLoop>,
                       video::VideoExport::Completion)>
        exportVideo;
    // The wave video of a request whose WAV lies in the folder; the completion runs once, on the
    // main queue.
    std::function<void(video::WaveVideoExport::Spec, std::shared_ptr<media::ExportFolder>,
                       video::WaveVideoExportService::Completion)>
        exportWave;
    share::MembersWall* wall = nullptr;  // none: posts fail
    // The members wall page the wall toast opens; empty: the toast only hides.
    std::string wallPageURL;
    std::function<void(const std::string& url)> openURL;
    ui::ShareSheetModel::Services sheet;  // the in-app share sheet's opener and clipboard
};

class ShareModel {
public:
    struct Deps {
        AudioEngine& engine;                           // the loop the shares and exports write
        dispatch::MainQueue& mainQueue;                // where the members wall's posts finish
        defaults::Settings& store;                     // the wave export sheet's choices
        TavrelLibrary& library;                        // the take's title and its failed saves
        TRTrainingStore& training;                     // "wave-video"
        std::shared_ptr<const video::VideoLoop> tape;  // the video tape the tape export writes
        FaceShareServices services;
    };
    explicit ShareModel(Deps deps);
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;

    // ---- [SECTION] Share and export ----
    // The system share sheet's file, in its own export folder; a fresh UUID each time, so
    // sharing one file twice presents twice.
    struct ShareItem {
        std::string id;
        std::filesystem::path url;
        std::shared_ptr<media::ExportFolder> folder;
    };
    // Set through presentShare(), cleared by shareSheetClosed().
    const std::optional<ShareItem>& shareItem() const { return shareItem_; }
    // The exports' states: "" idle, "…" running, "✗" (the wave export: "✗ <why>") failed. They
    // live here, not in the sheets, so a sheet reopened mid-export shows the export it started;
    // otherwise each wave sheet starts idle. wavState is the WAV share's: "…" while its file is
    // written, else "".
    const std::string& videoState() const { return videoState_; }
    const std::string& waveState() const { return waveState_; }
    const std::string& wavState() const { return wavState_; }
    // Every way out reads the loop under a lease of the quiet tape, on a worker: while the tape is
    // recorded on (or DROP, an armed toggle, a record fade) the exports wait for it to stop, and
    // this says so.
    bool waitingForTape() const { return loopAudio_.waitingForTape(); }
    static constexpr const char* kBusy = "\xe2\x80\xa6";
    static constexpr const char* kFailed = "\xe2\x9c\x97";

    // The share-targets rows. The WAV share is ignored while wavState is "…"; its file is handed
    // to the share sheet, closing the targets, once written.
    void systemShareWAV();
    void exportVideoTape();
    void shareToWall();
    // The wave-video request: renames the current take, exports, and on success ticks
    // "wave-video" before `completion` hears of it. No busy guard of its own.
    void exportWaveVideo(const std::string& name, video::WaveVideoExport::Orientation orientation, int repeats,
                         video::WaveVideoExportService::Completion completion);
    // The wave sheet's EXPORT: ignored while waveState is "…"; the result lands in waveState and a
    // finished movie is handed on even when the sheet is gone.
    void waveExportPressed(const std::string& name, video::WaveVideoExport::Orientation orientation, int repeats);
    void shareWaveVideo(video::ExportedMovie movie);

    // ---- [SECTION] The share sheet and its folder ----
    // Presents the share sheet with `file`; `folder` goes when the sheet closes (see below).
    void presentShare(std::filesystem::path file, std::shared_ptr<media::ExportFolder> folder);
    // The share sheet's model for the current item; none without one.
    ui::ShareSheetModel* shareSheet();
    // The share sheet closed: its folder goes, unless Open or Show in folder handed the file to
    // an outside program, which may still read it (the next start sweeps it then).
    void shareSheetClosed();

    // ---- [SECTION] The sheets' models and their flags ----
    // One model per presentation; their draw functions read them.
    share::ShareTargetsModel& shareTargets();
    share::WaveExportModel& waveExportSheet();
    void shareTargetsClosed() { shareTargets_.reset(); }
    void waveExportClosed() {
        waveOutlivedSheet_ = waveState_ == kBusy;
        waveExport_.reset();
    }
    // Whether the share-targets and wave export sheets show; their presenters close them through
    // the setters.
    bool shareShown() const { return shareShown_; }
    void setShareShown(bool shown) { shareShown_ = shown; }
    bool waveExportShown() const { return waveExportShown_; }
    void setWaveExportShown(bool shown) { waveExportShown_ = shown; }

    // ---- [SECTION] Top bar: the share button ----
    bool shareEnabled() const;
    void sharePressed();

    // ---- [SECTION] Overlays ----
    // The wall toast.
    share::WallPostModel& wall() { return *wallPost_; }
    bool wallShared() const { return wallPost_->wallShared(); }
    void wallToastTapped();
    // The library's last failed save, import or delete, else the last WAV share that could not
    // be written: shown on the face until a later save (or share) succeeds or the performer taps
    // it away.
    std::optional<std::string> saveProblem() const { return library_.problem() ? library_.problem() : shareProblem_; }
    void saveProblemTapped() {
        library_.dismissProblem();
        shareProblem_.reset();
    }

private:
    void wavWritten(const video::LoopAudio& loop);
    void videoExportFinished(const video::VideoExport::Result& result);
    void waveExportFinished(const video::WaveVideoExportService::Result& result);

    AudioEngine& engine_;
    defaults::Settings& store_;
    TavrelLibrary& library_;
    TRTrainingStore& training_;
    std::shared_ptr<const video::VideoLoop> tape_;
    FaceShareServices services_;
    std::unique_ptr<share::MembersWall> nullWall_;
    std::shared_ptr<media::ExportFolder> wallFolder_;  // the posted WAV's, until the next post
    std::optional<std::string> shareProblem_;          // the last WAV share that could not be written
    std::unique_ptr<share::WallPostModel> wallPost_;
    std::optional<ShareItem> shareItem_;
    std::string videoState_, waveState_, wavState_;
    bool videoAwaitsWAV_ = false;  // the video export's WAV is not written yet
    bool waveAwaitsWAV_ = false;   // the wave video's
    bool shareShown_ = false, waveExportShown_ = false;
    bool waveOutlivedSheet_ = false;  // the sheet closed while the wave export ran
    std::optional<ui::ShareSheetModel> shareSheet_;
    std::string shareSheetFor_;  // the item id shareSheet_ was made for
    std::optional<share::ShareTargetsModel> shareTargets_;
    std::optional<share::WaveExportModel> waveExport_;
    // Where every way out writes the loop's WAV; joined before the model's state goes.
    dispatch::SerialQueue loopWAVQueue_{"app.quorvane.tavrel.loopwav"};
    video::LoopAudioWriter loopAudio_;
    dispatch::Liveness liveness_;  // last: export completions check it, and it ends first
};

}  // namespace tavrel
