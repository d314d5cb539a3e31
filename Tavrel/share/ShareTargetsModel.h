#pragma once
// The "SHARE / EXPORT" sheet: one row per way out of the app. The sheet does no work: each row
// calls an action the main face hands in, and the face owns the export states the rows show.
// Main thread only; drawShareTargets() (ShareTargetsView.cpp) draws it.
#include <functional>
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

    // `wallState` and `videoState` are the face's texts: "" idle, "…" busy, "✗" failed.
    ShareTargetsModel(ui::Binding<std::string> wallState, ui::Binding<std::string> videoState, bool hasVideo,
                      Actions actions);

    // Top to bottom; the video row only while the tape holds a picture.
    std::vector<Row> rows() const;
    // Runs the row's action, then closes the sheet, except for the video row: the performer
    // watches its render state in place.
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
    ui::Binding<std::string> wallState_, videoState_;
    bool hasVideo_;
    Actions actions_;
};

// main thread, inside the sheet.
void drawShareTargets(ShareTargetsModel& model);

}  // namespace tavrel::share
