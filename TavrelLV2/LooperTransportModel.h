#pragma once
// The looper view's logic, with no window system in sight: where the six transport buttons and
// the progress bar go, what a press sends, and what lights up. The view talks to the plug-in
// through ports only (it may run in another process): it reads the state outputs and writes
// command words to `portUICommand`.
#include <array>
#include <cstdint>
#include <optional>

#include "Tavrel/kit/TRPalette.h"
#include "TavrelLV2/LooperPorts.h"

namespace tavrel {

// Left to right, as the row shows them.
enum class TransportButton { record, playReverse, stop, playForward, clear, monitor };
inline constexpr int kTransportButtonCount = 6;

struct LooperRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The view's preferred size.
inline constexpr int kLooperViewWidth = 480;
inline constexpr int kLooperViewHeight = 140;

// A stack padded by 10 on each side, centred: the button row (44 high, buttons one apart), 8
// below it the 6-high progress track.
struct TransportLayout {
    std::array<LooperRect, kTransportButtonCount> buttons;
    LooperRect track;
};
TransportLayout transportLayout(float width, float height);
// The button under a point, if any.
std::optional<TransportButton> buttonAt(const TransportLayout& layout, float x, float y);

// One write to a plug-in input port.
struct PortWrite {
    uint32_t port = 0;
    float value = 0.0f;
    friend bool operator==(const PortWrite&, const PortWrite&) = default;
};

// The plug-in's state outputs as the host last reported them.
struct LooperOutputs {
    float recording = 0.0f;
    float playing = 1.0f;
    float reversed = 0.0f;
    float monitoring = 1.0f;
    float position = 0.0f;
};

// How a button face looks.
struct ButtonFace {
    bool lit = false;
    Color tint;
};

// main thread (the UI's thread) only.
class LooperTransportModel {
public:
    // A port value from the host: outputs 9-13 are kept for the next sync; the command port's
    // value, until this view first sends, continues the sequence from it, so a reopened view
    // never repeats the last word the plug-in saw. Anything else is ignored.
    void portEvent(uint32_t port, float value);
    const LooperOutputs& outputs() const { return outputs_; }

    // Mirrors the outputs into the lit states and the progress (0 to 1).
    void sync(const LooperOutputs& outputs);
    void sync() { sync(outputs_); }

    // The port write a press asks for: always one command word. Record and monitor decide
    // from the mirrored state, at most one sync old.
    PortWrite press(TransportButton button);

    ButtonFace face(TransportButton button) const;
    double progress() const { return progress_; }
    // The bar's width on a track `trackWidth` wide: never under 2, so an empty loop still shows.
    static float barWidth(float trackWidth, double progress);

    bool layering() const { return layering_; }
    bool playing() const { return playing_; }
    bool reversed() const { return reversed_; }
    bool monitor() const { return monitor_; }

private:
    LooperOutputs outputs_;
    // Mirrored state; the initial values equal the plug-in's defaults.
    bool layering_ = false;
    bool playing_ = true;
    bool reversed_ = false;
    bool monitor_ = true;
    double progress_ = 0.0;
    uint32_t nextSequence_ = 1;
    bool sentAny_ = false;
};

}  // namespace tavrel
