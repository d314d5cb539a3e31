/*
 * Turns port values from the host into what the looper view shows, and presses into command words
 * for the plug-in. Port values wait in a raw copy until a sync turns them into the mirrored state,
 * which the faces, the progress and the on/off choices read. A press leaves that mirror alone, so
 * a button lights only after the outputs report the change and a sync follows. Layout and hit
 * testing keep no state.
 */
#include "TavrelLV2/LooperTransportModel.h"

#include <algorithm>
#include <cmath>

namespace tavrel {

namespace {

constexpr float kPadding = 10.0f;
constexpr float kStackSpacing = 8.0f;
constexpr float kRowSpacing = 1.0f;
constexpr float kButtonHeight = 44.0f;
constexpr float kTrackHeight = 6.0f;

bool on(float portValue) { return portValue >= 0.5f; }

}  // namespace

TransportLayout transportLayout(float width, float height) {
    TransportLayout layout;
    const float inner = std::max(width - 2.0f * kPadding, 0.0f);
    const float stack = kButtonHeight + kStackSpacing + kTrackHeight;
    // At 480 x 140 the stack is 58 high, so top is 41 and the track starts at 93. Below a height
    // of 78 the top padding wins over centring.
    const float top = std::max((height - stack) / 2.0f, kPadding);
    // Six buttons have five gaps: (460 - 5) / 6 is about 75.8 at the preferred width. From a width
    // of 25 down this is 0, and a zero-width button contains no point.
    const float buttonWidth =
        std::max((inner - kRowSpacing * (kTransportButtonCount - 1)) / kTransportButtonCount, 0.0f);
    for (int i = 0; i < kTransportButtonCount; ++i)
        layout.buttons[i] = {kPadding + static_cast<float>(i) * (buttonWidth + kRowSpacing), top, buttonWidth,
                             kButtonHeight};
    layout.track = {kPadding, top + kButtonHeight + kStackSpacing, inner, kTrackHeight};
    return layout;
}

std::optional<TransportButton> buttonAt(const TransportLayout& layout, float x, float y) {
    for (int i = 0; i < kTransportButtonCount; ++i) {
        if (layout.buttons[i].contains(x, y)) return static_cast<TransportButton>(i);
    }
    return std::nullopt;
}

void LooperTransportModel::portEvent(uint32_t port, float value) {
    switch (port) {
        case portRecording: outputs_.recording = value; break;
        case portPlaying: outputs_.playing = value; break;
        case portReversed: outputs_.reversed = value; break;
        case portMonitoring: outputs_.monitoring = value; break;
        case portPosition: outputs_.position = value; break;
        case portUICommand:
            // Once this view has sent a word it owns the sequence: a host echoing an older word
            // must not wind it back onto a word the plug-in would take for a repeat.
            if (sentAny_) break;
            // A value that does not decode leaves the sequence as it was.
            if (const auto seen = LooperCommand::decode(value))
                nextSequence_ = LooperCommand::nextSequence(seen->sequence);
            break;
        default: break;
    }
}

void LooperTransportModel::sync(const LooperOutputs& outputs) {
    outputs_ = outputs;
    layering_ = on(outputs.recording);
    playing_ = on(outputs.playing);
    reversed_ = on(outputs.reversed);
    monitor_ = on(outputs.monitoring);
    // The finite check comes first because clamp would let NaN through to the bar width.
    progress_ = std::isfinite(outputs.position) ? std::clamp(static_cast<double>(outputs.position), 0.0, 1.0) : 0.0;
}

// Two record presses between syncs send the same action twice, but each takes its own sequence
// number.
PortWrite LooperTransportModel::press(TransportButton button) {
    LooperAction action = LooperAction::stop;
    switch (button) {
        case TransportButton::record: action = layering_ ? LooperAction::recordOff : LooperAction::recordOn; break;
        case TransportButton::playReverse: action = LooperAction::playReverse; break;
        case TransportButton::stop: action = LooperAction::stop; break;
        case TransportButton::playForward: action = LooperAction::playForward; break;
        case TransportButton::clear: action = LooperAction::clear; break;
        case TransportButton::monitor: action = monitor_ ? LooperAction::monitorOff : LooperAction::monitorOn; break;
    }
    const LooperCommand command{.sequence = nextSequence_, .action = action};
    nextSequence_ = LooperCommand::nextSequence(nextSequence_);
    sentAny_ = true;
    return {portUICommand, command.word()};
}

ButtonFace LooperTransportModel::face(TransportButton button) const {
    switch (button) {
        case TransportButton::record: return {layering_, TRPalette::red};
        // Direction counts only while playing, so a stopped loop lights neither play button.
        case TransportButton::playReverse: return {playing_ && reversed_, TRPalette::orange};
        case TransportButton::stop: return {false, TRPalette::white95};
        case TransportButton::playForward: return {playing_ && !reversed_, TRPalette::magenta};
        case TransportButton::clear: return {false, TRPalette::white95};
        case TransportButton::monitor: return {monitor_, TRPalette::text};
    }
    return {};
}

float LooperTransportModel::barWidth(float trackWidth, double progress) {
    return std::max(trackWidth * static_cast<float>(progress), 2.0f);
}

}  // namespace tavrel
