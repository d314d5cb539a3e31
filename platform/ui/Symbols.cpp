/*
 * Looks up symbols by their dotted names and draws them from ImGui lines, circles and rectangles,
 * so they scale to the requested size. drawSymbol() describes shapes in a square running from -1
 * to 1, and its helper P turns those points into screen positions, flipping x when mirrored. Radii
 * and stroke widths do not pass through P; they are scaled from the half size r and the stroke t.
 */
#include "platform/ui/Symbols.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavrel::ui {

std::optional<Symbol> symbolNamed(std::string_view name) {
    // The count must match the entries: a larger one would leave pairs with empty names at the
    // end, and an empty name would then find a symbol.
    static constexpr std::array<std::pair<std::string_view, Symbol>, 18> kNames{{
        {"info.circle", Symbol::infoCircle},
        {"plus", Symbol::plus},
        {"minus.circle.fill", Symbol::minusCircleFill},
        {"square.and.arrow.up", Symbol::squareAndArrowUp},
        {"play.fill", Symbol::playFill},
        {"stop.fill", Symbol::stopFill},
        {"circle.fill", Symbol::circleFill},
        {"chevron.down", Symbol::chevronDown},
        {"chevron.right", Symbol::chevronRight},
        {"chevron.left", Symbol::chevronLeft},
        {"arrow.up.left.and.arrow.down.right", Symbol::arrowsOutward},
        {"checkmark", Symbol::checkmark},
        {"camera", Symbol::camera},
        {"camera.fill", Symbol::cameraFill},
        {"camera.slash", Symbol::cameraSlash},
        {"puzzlepiece.extension", Symbol::puzzlepiece},
        {"slider.horizontal.below.square.filled.and.square", Symbol::sliderPanel},
        {"pianokeys", Symbol::pianokeys},
    }};
    // The match is exact, including case, and the first hit wins.
    for (const auto& [n, s] : kNames)
        if (n == name) return s;
    return std::nullopt;
}

void drawSymbol(ImDrawList* list, Symbol symbol, ImVec2 c, float size, ImU32 color, bool mirrored, float weight) {
    const float r = size * 0.5f;
    // The stroke grows with the icon but stays at least 1 thick: size 20 at weight 1 gives 1.8,
    // while size 10 would give 0.9 and is raised to 1.
    const float t = std::max(1.0f, size * 0.09f * weight);  // stroke
    // Points are given in a unit square (-1..1 both ways) and mapped onto the icon.
    auto P = [&](float x, float y) { return ImVec2(c.x + (mirrored ? -x : x) * r, c.y + y * r); };
    // Both ends go through P, so lines follow the mirroring. With the centre at (100, 50) and size
    // 20, the point (-0.8, 0) lands at (92, 50), or at (108, 50) when mirrored.
    auto line = [&](float x0, float y0, float x1, float y1) { list->AddLine(P(x0, y0), P(x1, y1), color, t); };

    // There is no default case, so a new enum value draws nothing until it gets one here.
    switch (symbol) {
        case Symbol::infoCircle:
            list->AddCircle(c, r * 0.9f, color, 32, t * 0.8f);
            // The radius is 0.75 of a stroke, which makes the dot one and a half strokes wide and
            // keeps it in step with the stem.
            list->AddCircleFilled(P(0, -0.42f), t * 0.75f, color);
            line(0, -0.12f, 0, 0.5f);
            break;
        case Symbol::plus:
            line(-0.8f, 0, 0.8f, 0);
            line(0, -0.8f, 0, 0.8f);
            break;
        case Symbol::minusCircleFill:
            list->AddCircleFilled(c, r * 0.9f, color, 32);
            // The bar is opaque black whatever colour is passed, so that it stands out from the
            // disc.
            list->AddLine(P(-0.45f, 0), P(0.45f, 0), IM_COL32(0, 0, 0, 255), t);
            break;
        case Symbol::squareAndArrowUp:
            // The box is left open at the top between -0.3 and 0.3, where the arrow's shaft
            // passes. The temporary array lives until the call returns, long enough for the
            // pointer from data().
            list->AddPolyline(std::array{P(-0.3f, -0.2f), P(-0.7f, -0.2f), P(-0.7f, 0.9f), P(0.7f, 0.9f),
                                         P(0.7f, -0.2f), P(0.3f, -0.2f)}
                                  .data(),
                              6, color, ImDrawFlags_None, t);
            line(0, 0.4f, 0, -0.9f);
            line(-0.35f, -0.55f, 0, -0.9f);
            line(0.35f, -0.55f, 0, -0.9f);
            break;
        case Symbol::playFill: list->AddTriangleFilled(P(-0.6f, -0.8f), P(0.8f, 0), P(-0.6f, 0.8f), color); break;
        case Symbol::stopFill: list->AddRectFilled(P(-0.7f, -0.7f), P(0.7f, 0.7f), color); break;
        case Symbol::circleFill: list->AddCircleFilled(c, r * 0.9f, color, 40); break;
        case Symbol::chevronDown:
            // Chevrons and the checkmark use a stroke 1.3 times the usual one.
            list->AddPolyline(std::array{P(-0.7f, -0.3f), P(0, 0.4f), P(0.7f, -0.3f)}.data(), 3, color,
                              ImDrawFlags_None, t * 1.3f);
            break;
        case Symbol::chevronRight:
            list->AddPolyline(std::array{P(-0.3f, -0.7f), P(0.4f, 0), P(-0.3f, 0.7f)}.data(), 3, color,
                              ImDrawFlags_None, t * 1.3f);
            break;
        case Symbol::chevronLeft:
            list->AddPolyline(std::array{P(0.3f, -0.7f), P(-0.4f, 0), P(0.3f, 0.7f)}.data(), 3, color, ImDrawFlags_None,
                              t * 1.3f);
            break;
        case Symbol::arrowsOutward:
            // Each arrow is a shaft and two head strokes meeting at its outer corner. The shafts
            // stop at 0.15 from the middle on both axes, leaving a gap between them.
            line(-0.8f, -0.8f, -0.15f, -0.15f);
            line(-0.8f, -0.8f, -0.8f, -0.35f);
            line(-0.8f, -0.8f, -0.35f, -0.8f);
            line(0.8f, 0.8f, 0.15f, 0.15f);
            line(0.8f, 0.8f, 0.8f, 0.35f);
            line(0.8f, 0.8f, 0.35f, 0.8f);
            break;
        case Symbol::checkmark:
            list->AddPolyline(std::array{P(-0.75f, 0.05f), P(-0.25f, 0.6f), P(0.8f, -0.6f)}.data(), 3, color,
                              ImDrawFlags_None, t * 1.3f);
            break;
        case Symbol::camera:
        case Symbol::cameraFill:
        case Symbol::cameraSlash: {
            const ImVec2 a = P(-0.9f, -0.45f), b = P(0.9f, 0.7f);
            // Mirroring swaps the two x values, so they are sorted again into a left and a right
            // edge. With centre x 100 and size 20, a.x is 91 normally and 109 mirrored. The y
            // values are not flipped and need no sorting.
            const ImVec2 lo(std::min(a.x, b.x), a.y), hi(std::max(a.x, b.x), b.y);
            list->AddRectFilled(P(-0.3f, -0.7f), P(0.3f, -0.45f), color);
            if (symbol == Symbol::cameraFill) {
                list->AddRectFilled(lo, hi, color, r * 0.15f);
                // The lens is translucent black here, since the icon's own colour would vanish
                // against the filled body.
                list->AddCircleFilled(P(0, 0.12f), r * 0.32f, IM_COL32(0, 0, 0, 200), 24);
            } else {
                list->AddRect(lo, hi, color, r * 0.15f, ImDrawFlags_None, t);
                list->AddCircle(P(0, 0.12f), r * 0.32f, color, 24, t);
            }
            if (symbol == Symbol::cameraSlash) line(-0.9f, -0.9f, 0.9f, 0.9f);
            break;
        }
        case Symbol::puzzlepiece:
            // A square piece with a knob on its top and right edges.
            list->AddRect(P(-0.75f, -0.45f), P(0.45f, 0.75f), color, 0, ImDrawFlags_None, t);
            // The knob's centre lies 0.15 outside the edge and its radius is 0.2, so it overlaps
            // the outline by 0.05 and looks attached.
            list->AddCircleFilled(P(-0.15f, -0.6f), r * 0.2f, color, 20);
            list->AddCircleFilled(P(0.6f, 0.15f), r * 0.2f, color, 20);
            break;
        case Symbol::sliderPanel:
            // A slider over a filled and an empty square.
            line(-0.85f, -0.55f, 0.85f, -0.55f);
            list->AddCircleFilled(P(0.2f, -0.55f), r * 0.17f, color, 20);
            list->AddRectFilled(P(-0.85f, 0.05f), P(-0.1f, 0.8f), color);
            list->AddRect(P(0.1f, 0.05f), P(0.85f, 0.8f), color, 0, ImDrawFlags_None, t);
            break;
        case Symbol::pianokeys: {
            const ImVec2 a = P(-0.85f, -0.7f), b = P(0.85f, 0.7f);
            list->AddRect(ImVec2(std::min(a.x, b.x), a.y), ImVec2(std::max(a.x, b.x), b.y), color, 0, ImDrawFlags_None,
                          t);
            // The dividers at -0.28 and 0.28 split the 1.7 wide keyboard into three nearly equal
            // keys of 0.57, 0.56 and 0.57.
            for (float x : {-0.28f, 0.28f}) line(x, 0.0f, x, 0.7f);
            // The black keys reach down to 0.05, just past the dividers' start at 0, so no gap
            // shows between them.
            for (float x : {-0.28f, 0.28f}) list->AddRectFilled(P(x - 0.12f, -0.7f), P(x + 0.12f, 0.05f), color);
            break;
        }
    }
}

}  // namespace tavrel::ui
