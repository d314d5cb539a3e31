/*
 * Turns the face's export states into rows, and a press on a row into one of the face's actions.
 * rows() reads the states afresh on each call, so the labels follow an export without being
 * notified. press() notes the WAV row in wavRow_, and rows() reads it back to show progress on
 * that row alone. Closing goes through the dismiss action, and actions left empty are skipped.
 */
#include "Tavrel/share/ShareTargetsModel.h"

namespace tavrel::share {

namespace {
// Compared byte for byte with the face's state texts, so three plain dots would not count as busy.
constexpr const char* kBusy = "\xe2\x80\xa6";  // "…"
}

ShareTargetsModel::ShareTargetsModel(Face face, Actions actions)
    : face_(std::move(face)), actions_(std::move(actions)) {}

std::vector<ShareTargetsModel::Row> ShareTargetsModel::rows() const {
    constexpr const char* kWaiting = "waiting for the recording to stop\xe2\x80\xa6";
    // A WAV row being written: the one pressed, or both when this sheet pressed neither.
    const bool wavBusy = face_.wavState.get() == kBusy;
    const auto wavRow = [&](RowKind kind, std::string title, std::string line, ui::Color accent) -> Row {
        // After a press on SKORRA only that row turns busy while the WAV is written; the SHARE row
        // keeps its usual text.
        if (!wavBusy || (wavRow_ && *wavRow_ != kind)) return {kind, std::move(title), std::move(line), accent};
        return {kind, title + "  " + kBusy, waitingForTape(kind) ? kWaiting : "writing the wav\xe2\x80\xa6", accent};
    };
    std::vector<Row> rows;
    rows.push_back(wavRow(RowKind::skorra, "\xe2\x86\x92 SKORRA", "the loop as a wav, into Skorra",
                          ui::Color::rgb(0.42f, 0.90f, 0.88f)));
    if (hasVideo()) {
        const std::string state = face_.videoState.get();
        const char* line = "mp4 of the loop, watermarked";
        if (state == kBusy) line = waitingForTape(RowKind::video) ? kWaiting : "rendering the mp4\xe2\x80\xa6";
        // A failed state shows in the title, as "→ VIDEO  ✗", while the line under it is the usual
        // description again.
        rows.push_back({RowKind::video, state.empty() ? "\xe2\x86\x92 VIDEO" : "\xe2\x86\x92 VIDEO  " + state, line,
                        ui::Color::rgb(0.90f, 0.60f, 0.20f)});
    }
    rows.push_back({RowKind::waveVideo, "\xe2\x86\x92 WAVE VIDEO",
                    "the waveform as a movie \xe2\x80\x94 name it, tall or wide", ui::Color::rgb(1.0f, 0.0f, 0.502f)});
    // The platform sheet's targets, as this desktop offers them.
    rows.push_back(wavRow(RowKind::systemShare, "SHARE\xe2\x80\xa6", "open, show in folder, copy path, save a copy",
                          ui::Color::rgb(0.55f, 0.18f, 0.75f)));
    return rows;
}

void ShareTargetsModel::press(RowKind kind) {
    const auto run = [](const std::function<void()>& action) {
        if (action) action();
    };
    switch (kind) {
        case RowKind::skorra:
        case RowKind::systemShare:
            // A press during a running write leaves the mark where it was, so the progress does
            // not jump to the other row.
            if (face_.wavState.get() != kBusy) wavRow_ = kind;
            run(kind == RowKind::skorra ? actions_.onSkorra : actions_.onSystemShare);
            // Read again after the action: the sheet stays open only if the state is busy by the
            // time the action returns.
            if (face_.wavState.get() == kBusy) return;  // stays open until the file is handed on
            break;
        case RowKind::video:
            if (hasVideo()) run(actions_.onVideo);
            return;  // stays open
        case RowKind::waveVideo: run(actions_.onWaveVideo); break;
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
    // The action keeps a pointer to this model, so the model must outlive the button.
    return {{.label = "REPLACE", .role = ui::AlertButton::Role::destructive, .action = [this] { confirmWallPost(); }},
            {.label = "CANCEL", .role = ui::AlertButton::Role::cancel, .action = {}}};
}

}  // namespace tavrel::share
