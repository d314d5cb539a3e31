#pragma once
// A headless harness for ImGui frames: a context with a display size, a clock and pointer input,
// and no window or GL. Tests drive controls through it exactly as a window would.
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "platform/ui/Fonts.h"
#include "platform/ui/UiContext.h"

namespace tavrel::ui {

class HeadlessFrame {
public:
    // With `loadFonts`, the real font set is loaded with every glyph baked (brand fonts when
    // installed); otherwise the built-in font keeps measuring cheap.
    explicit HeadlessFrame(ImVec2 displaySize = ImVec2(800, 600), bool loadFonts = false);
    ~HeadlessFrame();
    HeadlessFrame(const HeadlessFrame&) = delete;
    HeadlessFrame& operator=(const HeadlessFrame&) = delete;

    UiContext& ui() { return ui_; }
    const FontSet& fonts() const { return fonts_; }
    double now() const { return now_; }

    // Pointer input, delivered at the next frame in the order given.
    void press(PointerId pointer, ImVec2 pos);
    void move(PointerId pointer, ImVec2 pos);
    void release(PointerId pointer, ImVec2 pos);
    void cancel(PointerId pointer);
    void advance(double seconds) { now_ += seconds; }
    // A press and release at one place, then `gap` seconds.
    void tap(PointerId pointer, ImVec2 pos, double gap = 0.05);
    // `key` goes down for the next frame and up after it.
    void pressKey(ImGuiKey key);

    // Runs one frame with `content` drawn in the root window; the clock moves on by 1/60 s.
    void frame(const std::function<void()>& content);

private:
    void push(PointerEvent::Phase phase, PointerId pointer, ImVec2 pos);

    ImGuiContext* context_ = nullptr;
    ImGuiContext* previous_ = nullptr;
    UiContext ui_;
    FontSet fonts_;
    double now_ = 1.0;
    std::vector<ImGuiKey> keys_;
};

}  // namespace tavrel::ui
