#pragma once
// TRFader: a flat horizontal bar fader bound to a Float. A drag jumps the value to the finger
// and follows it; a double tap restores the default.
#include <optional>

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

struct ClosedRange {
    float lower = 0.0f;
    float upper = 1.0f;
};

// Where the fader's layers go on a track `w` points wide.
struct FaderGeometry {
    float fillLeft = 0;  // leading edge of the fill
    float fillWidth = 0;
    float thumbX = 0;   // leading edge of the 10-point thumb
    float centerX = 0;  // the bipolar centre line
};
FaderGeometry faderGeometry(float value, ClosedRange range, float w, bool bipolar);

// The value for a touch at `x` on a track `w` points wide: none when the track has no width or
// the result would not be a finite number; otherwise within lo...lo + span.
std::optional<float> faderValueAt(float x, float w, ClosedRange range);

struct TRFader {
    ui::Binding<float> value;
    ClosedRange range;
    Color tint;
    bool bipolar = false;
    float height = 44.0f;
    std::optional<float> defaultValue;

    // Takes the full width offered and `height` points.
    void place(const char* id) const;
};

// Writes what the gesture asks for through the fader's binding: the value under every change,
// then the default on a double tap. Writes nothing on a track without width.
void faderBehavior(const TRFader& fader, const ui::DragTap& gesture, const ui::Rect& track);
void drawFader(ImDrawList* dl, const TRFader& fader, const ui::Rect& track);

}  // namespace tavrel
