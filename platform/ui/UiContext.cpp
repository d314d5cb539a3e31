/*
 * Keeps one window's interaction state from frame to frame and turns routed pointer events into
 * taps, drags and cancels. A frame runs beginFrame, then the drawing code, then endFrame: drawing
 * marks the lifetimes, flags and values it uses, and endFrame drops those left unmarked. Modal
 * layers steer the router by last frame's counts, because controls drawn early must be allowed or
 * refused a press before this frame's layers are known. viewLifetime finds its context through the
 * current pointer, so that must be set first.
 */
#include "platform/ui/UiContext.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace tavrel::ui {

namespace {
UiContext* gCurrent = nullptr;

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

UiContext& current() {
    assert(gCurrent && "No UI context: draw controls inside a window's content or a HeadlessFrame");
    return *gCurrent;
}

void setCurrent(UiContext* context) { gCurrent = context; }

void UiContext::beginFrame(double now) {
    now_ = now;
    modalLayersLastFrame_ = modalLayersThisFrame_;
    modalLayersThisFrame_ = 0;
    modalDepthLastFrame_ = modalDepthThisFrame_;
    modalDepthThisFrame_ = 0;
    // The root draws before any layer begins, so last frame's count decides. The root can still
    // claim in the frame a sheet first opens, and stays blocked for one frame after the last sheet
    // is gone.
    router_.setClaimsEnabled(modalLayersLastFrame_ == 0);
    touchedFlags_.clear();
    escapeTaken_ = false;
    for (Lifetime& l : lifetimes_) l.drawn = false;
    router_.beginFrame();
}

void UiContext::endFrame() {
    router_.endFrame();
    // Runs before the flags are pruned, so a disappearing view's action still finds its flags and
    // values.
    endLifetimes(false);
    // Flags of controls that left the screen are lost, as a view's state is.
    std::erase_if(flags_, [this](const auto& kv) { return !touchedFlags_.contains(kv.first); });
    std::erase_if(values_, [this](const auto& kv) { return !touchedFlags_.contains(kv.first); });
}

DragTap UiContext::dragTapBehavior(ControlId id, const Rect& hit) {
    DragTap out;
    Gesture& g = gestures_[id];
    for (const PointerEvent& e : router_.take(id, hit)) {
        switch (e.phase) {
            case PointerEvent::Phase::down:
                g.pressed = true;
                g.pressPos = e.pos;
                g.pressTime = e.time;
                g.movedFar = false;
                out.changes.push_back(e.pos);
                break;
            case PointerEvent::Phase::move:
                if (!g.pressed) break;
                // Sticky until the next press: a press at y 100 dragged to 120 and lifted at 102
                // is a release but no tap.
                if (distance(e.pos, g.pressPos) > kTapSlop) g.movedFar = true;
                out.changes.push_back(e.pos);
                break;
            case PointerEvent::Phase::up:
                if (!g.pressed) break;
                g.pressed = false;
                out.released = true;
                out.releasedInside = hit.contains(e.pos);
                if (!g.movedFar && distance(e.pos, g.pressPos) <= kTapSlop) {
                    out.tapped = true;
                    // Measured from the first lift to the second press, so a slow second lift
                    // still counts: lift at 1.0 s, press at 1.3 s and lift at 1.8 s make a double
                    // tap.
                    if (g.pressTime - g.lastTapEnd <= kDoubleTapInterval) {
                        out.doubleTapped = true;
                        g.lastTapEnd = -1e9;  // a third tap starts a new pair
                    } else {
                        g.lastTapEnd = e.time;
                    }
                }
                break;
            case PointerEvent::Phase::cancel:
                if (g.pressed) out.cancelled = true;
                g.pressed = false;
                break;
        }
    }
    out.pressed = g.pressed;
    out.pressPos = g.pressPos;
    return out;
}

void UiContext::lifetime(ControlId id, const std::function<void()>& onAppear,
                         const std::function<void()>& onDisappear) {
    for (Lifetime& l : lifetimes_)
        if (l.id == id) {
            l.drawn = true;
            l.onDisappear = onDisappear;
            return;
        }
    // Listed before onAppear runs, so views the action starts come later in the list and end
    // earlier, and drawing the same id again does not repeat onAppear.
    lifetimes_.push_back({id, onDisappear, true});
    if (onAppear) onAppear();
}

bool UiContext::isLive(ControlId id) const {
    return std::any_of(lifetimes_.begin(), lifetimes_.end(), [id](const Lifetime& l) { return l.id == id; });
}

void UiContext::endLifetime(ControlId id) {
    auto it = std::find_if(lifetimes_.begin(), lifetimes_.end(), [id](const Lifetime& l) { return l.id == id; });
    if (it == lifetimes_.end()) return;
    // Out of the list before the action runs: an action that draws or closes again sees it gone.
    std::function<void()> action = std::move(it->onDisappear);
    lifetimes_.erase(it);
    if (action) action();
}

void UiContext::endLifetimes(bool all) {
    // Actions may add or end lifetimes, which would invalidate the iterators, so they are moved
    // out and their entries erased before the first one runs.
    std::vector<std::function<void()>> actions;
    for (auto it = lifetimes_.rbegin(); it != lifetimes_.rend(); ++it)
        if (all || !it->drawn) actions.push_back(std::move(it->onDisappear));
    std::erase_if(lifetimes_, [all](const Lifetime& l) { return all || !l.drawn; });
    for (auto& action : actions)
        if (action) action();
}

void UiContext::close() {
    router_.cancelAll(now_);
    endLifetimes(true);
}

bool UiContext::takeEscape() {
    // The first caller in a frame wins. Key repeat is ignored, so holding Escape does not close
    // one layer after another.
    if (escapeTaken_ || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return false;
    escapeTaken_ = true;
    return true;
}

// The reference stays valid while other ids are added, but not past an endFrame whose frame did
// not ask for this id.
bool& UiContext::viewFlag(ControlId id) {
    touchedFlags_.insert(id);
    return flags_[id];
}

float& UiContext::viewValue(ControlId id) {
    touchedFlags_.insert(id);
    return values_[id];
}

void UiContext::beginModalLayer() {
    ++modalLayersThisFrame_;
    ++modalNesting_;
    modalDepthThisFrame_ = std::max(modalDepthThisFrame_, modalNesting_);
    // With an alert over a sheet last frame the depth was 2: the sheet at nesting 1 may not claim,
    // the alert at 2 may, and so may a new layer at 3.
    router_.setClaimsEnabled(modalNesting_ >= modalDepthLastFrame_);
}

void UiContext::endModalLayer() {
    assert(modalNesting_ > 0 && "endModalLayer() without beginModalLayer()");
    --modalNesting_;
    router_.setClaimsEnabled(modalNesting_ > 0 ? modalNesting_ >= modalDepthLastFrame_ : modalLayersLastFrame_ == 0);
}

void viewLifetime(const char* id, const std::function<void()>& onAppear, const std::function<void()>& onDisappear) {
    current().lifetime(ImGui::GetID(id), onAppear, onDisappear);
}

void beginFilling(const char* name, Color background, ImGuiWindowFlags extraFlags) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(background.r, background.g, background.b, background.a));
    ImGui::Begin(
        name, nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | extraFlags);
    // Begin has already read the styles for this window; popping them here keeps them from its
    // contents. The caller still owes an ImGui::End.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

void beginRoot(const char* name) {
    beginFilling(name, Color{0, 0, 0, 0}, ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
}

void endRoot() { ImGui::End(); }

}  // namespace tavrel::ui
