#include "Tavrel/share/ShareTargetsModel.h"

namespace tavrel::share {

namespace {
constexpr const char* kBusy = "\xe2\x80\xa6";  // "…"
}

ShareTargetsModel::ShareTargetsModel(ui::Binding<std::string> wallState, ui::Binding<std::string> videoState,
                                     bool hasVideo, Actions actions)
    : wallState_(std::move(wallState)),
      videoState_(std::move(videoState)),
      hasVideo_(hasVideo),
      actions_(std::move(actions)) {}

std::vector<ShareTargetsModel::Row> ShareTargetsModel::rows() const {
    std::vector<Row> rows;
    rows.push_back({RowKind::skorra, "\xe2\x86\x92 SKORRA", "the loop as a wav, into Skorra",
                    ui::Color::rgb(0.42f, 0.90f, 0.88f)});
    if (hasVideo_) {
        const std::string state = videoState_.get();
        rows.push_back({RowKind::video, state.empty() ? "\xe2\x86\x92 VIDEO" : "\xe2\x86\x92 VIDEO  " + state,
                        state == kBusy ? "rendering the mp4\xe2\x80\xa6" : "mp4 of the loop, watermarked",
                        ui::Color::rgb(0.90f, 0.60f, 0.20f)});
    }
    rows.push_back({RowKind::waveVideo, "\xe2\x86\x92 WAVE VIDEO",
                    "the waveform as a movie \xe2\x80\x94 name it, tall or wide", ui::Color::rgb(1.0f, 0.0f, 0.502f)});
    // The platform sheet's targets, as this desktop offers them.
    rows.push_back({RowKind::systemShare, "SHARE\xe2\x80\xa6", "open, show in folder, copy path, save a copy",
                    ui::Color::rgb(0.55f, 0.18f, 0.75f)});
    return rows;
}

void ShareTargetsModel::press(RowKind kind) {
    const auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (kind) {
        case RowKind::skorra: run(actions_.onSkorra); break;
        case RowKind::video:
            if (hasVideo_) run(actions_.onVideo);
            return;  // stays open
        case RowKind::waveVideo: run(actions_.onWaveVideo); break;
        case RowKind::systemShare: run(actions_.onSystemShare); break;
    }
    run(actions_.dismiss);
}

void ShareTargetsModel::close() {
    if (actions_.dismiss) actions_.dismiss();
}

void ShareTargetsModel::confirmWallPost() {
    confirmWall = false;
    if (actions_.onWall) actions_.onWall();
    close();
}

std::vector<ui::AlertButton> ShareTargetsModel::wallAlertButtons() {
    return {{.label = "REPLACE", .role = ui::AlertButton::Role::destructive, .action = [this] { confirmWallPost(); }},
            {.label = "CANCEL", .role = ui::AlertButton::Role::cancel, .action = {}}};
}

}  // namespace tavrel::share
