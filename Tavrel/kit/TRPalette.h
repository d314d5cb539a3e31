#pragma once
// The family's fixed colours and the accent of each family app. Every screen takes its colours
// from here. Constants, so they are made once and read from any thread.
#include <string_view>

#include "platform/ui/Color.h"

namespace tavrel {

using ui::Color;

struct TRPalette {
    static constexpr Color background = Color::rgb(0.05f, 0.065f, 0.065f);
    static constexpr Color panel = Color::rgb(0.09f, 0.115f, 0.115f);
    static constexpr Color pink = Color::rgb(1.0f, 0.0f, 0.502f);
    static constexpr Color pinkLight = Color::rgb(1.0f, 0.42f, 0.72f);
    static constexpr Color accent = pink;
    static constexpr Color teal = Color::rgb(0.18f, 0.78f, 0.72f);
    static constexpr Color tealLight = Color::rgb(0.42f, 0.90f, 0.88f);
    static constexpr Color purple = Color::rgb(0.55f, 0.18f, 0.75f);
    static constexpr Color orange = Color::rgb(0.95f, 0.55f, 0.22f);
    static constexpr Color text = Color::white(0.92f);
    static constexpr Color dim = Color::white(0.58f);
    static constexpr Color bright = Color::white(0.95f);
    static constexpr Color red = Color::rgb(0.92f, 0.26f, 0.30f);
    static constexpr Color accentSkorra = Color::rgb(0.90f, 0.60f, 0.20f);
    static constexpr Color amber = accentSkorra;
    static constexpr Color accentNoxa = Color::rgb(0.36f, 0.62f, 0.92f);
    static constexpr Color accentTavrel = Color::rgb(0.96f, 0.84f, 0.42f);
    static constexpr Color accentVelmo = Color::rgb(0.84f, 0.65f, 0.18f);
    static constexpr Color accentHallorn = Color::rgb(0.227f, 0.573f, 1.0f);

    // Names other screens use for the same colours.
    static constexpr Color magenta = pink;
    static constexpr Color violet = purple;
    static constexpr Color grey = dim;
    static constexpr Color white95 = bright;
};

// The accent of a family app by its id, compared exactly; any other id gets TRPalette::dim.
Color accentColor(std::string_view forApp);

}  // namespace tavrel
