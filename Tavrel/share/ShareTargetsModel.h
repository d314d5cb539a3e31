#pragma once
// The "SHARE / EXPORT" sheet: one row per way out of the app. The sheet does no work: each row
// calls an action the main face hands in, and the face owns the export states the rows show.
// Main thread only; drawShareTargets() (ShareTargetsView.cpp) draws it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Binding.h"
#include "platform/ui/Color.h"
#include "platform/ui/Presenters.h"

namespace tavrel::share {

class ShareTargetsModel {
public:
    // The face presents the sheet at this one height.
    static constexpr ui::SheetDetent kDetent{360};

    struct Actions {
        std::function<void()> onSkorra, onWall, onVideo, onWaveVideo, onSystemShare;
        std::function<void()> dismiss;  // closes this sheet
    };
    enum class RowKind { skorra, video, waveVideo, systemShare };
    struct Row {
        RowKind kind;
        std::string title, line;
        ui::Color accent;
    };

    // What the rows show of the face, read on every rows(): `wallState`, `videoState` and
    // `wavState` (the loop's WAV being written for a share) are its texts, "" idle, "…" busy,
    // "✗" failed; `hasVideo` whether the tape holds a picture; `waitingForTape` whether the
    // export behind a row waits for the recording to stop before it reads the loop.
    struct Face {
        ui::Binding<std::string> wallState, videoState, wavState;
        std::function<bool()> hasVideo;
        std::function<bool(RowKind)> waitingForTape;
    };
    ShareTargetsModel(Face face, Actions actions);

    // Top to bottom; the video row only while the tape holds a picture, so a first burned frame
    // brings it into a sheet already open.
    std::vector<Row> rows() const;
    // Runs the row's action, then closes the sheet, except while the row's file is being made
    // (the video row always, a WAV row while its file is written): the performer watches its
    // state in place, and the face closes the sheet when it hands the file on.
    void press(RowKind kind);
    // The "×".
    void close();
    // The wall confirmation (nothing in this build raises it): posting replaces the app's one
    // drop on the members wall, so it asks first.
    static constexpr const char* kWallAlertTitle = "REPLACE YOUR WALL DROP?";
    static constexpr const char* kWallAlertMessage =
        "The members wall keeps one drop per app. Posting this loop takes down whichever one is up there now.";
    bool confirmWall = false;
    // The alert's buttons in order: REPLACE (posts, then closes this sheet) and CANCEL (only
    // closes the alert). The alert clears confirmWall itself.
    std::vector<ui::AlertButton> wallAlertButtons();
    void confirmWallPost();

private:
    bool hasVideo() const { return face_.hasVideo && face_.hasVideo(); }
    bool waitingForTape(RowKind kind) const { return face_.waitingForTape && face_.waitingForTape(kind); }

    Face face_;
    Actions actions_;
    std::optional<RowKind> wavRow_;  // the WAV row pressed last in this sheet
};

// main thread, inside the sheet.
void drawShareTargets(ShareTargetsModel& model);

}  // namespace tavrel::share
