#pragma once
// The system symbols the screens name, drawn as vector icons (no icon font is needed).
#include <optional>
#include <string_view>

#include <imgui.h>

namespace tavrel::ui {

enum class Symbol {
    infoCircle,        // "info.circle"
    plus,              // "plus"
    minusCircleFill,   // "minus.circle.fill"
    squareAndArrowUp,  // "square.and.arrow.up"
    playFill,          // "play.fill"
    stopFill,          // "stop.fill"
    circleFill,        // "circle.fill"
    chevronDown,       // "chevron.down"
    chevronRight,      // "chevron.right"
    chevronLeft,       // "chevron.left"
    arrowsOutward,     // "arrow.up.left.and.arrow.down.right"
    checkmark,         // "checkmark"
    camera,            // "camera"
    cameraFill,        // "camera.fill"
    cameraSlash,       // "camera.slash"
    puzzlepiece,       // "puzzlepiece.extension"
    sliderPanel,       // "slider.horizontal.below.square.filled.and.square"
    pianokeys,         // "pianokeys"
};

// The symbol a screen names by its system name; none for a name we do not draw.
std::optional<Symbol> symbolNamed(std::string_view name);

// Draws `symbol` filling a `size`-point square centred on `center`; `mirrored` flips it left to
// right about its centre. `weight` thickens strokes (1 regular, larger for bold and heavy).
void drawSymbol(ImDrawList* list, Symbol symbol, ImVec2 center, float size, ImU32 color, bool mirrored = false,
                float weight = 1.0f);

}  // namespace tavrel::ui
