/*
 * Moves the right edge of ImGui's current window, in both WorkRect and ContentRegionRect, and
 * returns a guard holding the two old values. Nested guards must end in reverse order, since each
 * puts back the edge it found.
 */
#include "platform/ui/ContentRegion.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace tavrel::ui {

NarrowContentRegion NarrowContentRegion::to(float right) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    NarrowContentRegion saved(window, window->WorkRect.Max.x, window->ContentRegionRect.Max.x);
    window->WorkRect.Max.x = window->ContentRegionRect.Max.x = right;
    return saved;
}

NarrowContentRegion NarrowContentRegion::by(float inset) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    NarrowContentRegion saved(window, window->WorkRect.Max.x, window->ContentRegionRect.Max.x);
    window->WorkRect.Max.x -= inset;
    window->ContentRegionRect.Max.x -= inset;
    return saved;
}

// The source goes inactive, so its destructor does not put the edge back while this guard still
// holds it.
NarrowContentRegion::NarrowContentRegion(NarrowContentRegion&& other) noexcept
    : window_(other.window_), savedWork_(other.savedWork_), savedContent_(other.savedContent_), active_(other.active_) {
    other.active_ = false;
}

void NarrowContentRegion::restore() {
    if (!active_) return;
    active_ = false;
    window_->WorkRect.Max.x = savedWork_;
    window_->ContentRegionRect.Max.x = savedContent_;
}

}  // namespace tavrel::ui
