/*
 * Runs ImGui frames with no window behind them. Input calls hand the router events stamped with a
 * clock that stands still until tap(), advance() or frame() moves it, so timing does not depend on
 * real time. frame() then runs one whole ImGui frame over what was queued.
 */
#include "platform/ui/HeadlessFrame.h"

#include <utility>

namespace tavrel::ui {

HeadlessFrame::HeadlessFrame(ImVec2 displaySize, bool loadFonts) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;  // key k is KeysDown[k]
    if (loadFonts) {
        // Every glyph at once: a test measures text in the frame it draws it.
        fonts_.load(*io.Fonts, FontSet::defaultRoot(), FontSet::Glyphs::all);
        ui_.setFonts(&fonts_);
        fonts_.setDefaultText(io);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // NewFrame asserts on an atlas that is not built, so this has to follow the font loading.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // builds the atlas; no GL texture is made
}

HeadlessFrame::~HeadlessFrame() {
    // The context that was current at construction comes back, so nested harnesses must end in
    // reverse order.
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
}

void HeadlessFrame::push(PointerEvent::Phase phase, PointerId pointer, ImVec2 pos) {
    ui_.router().push({phase, pointer, pos, now_});
}

void HeadlessFrame::press(PointerId pointer, ImVec2 pos) { push(PointerEvent::Phase::down, pointer, pos); }
void HeadlessFrame::move(PointerId pointer, ImVec2 pos) { push(PointerEvent::Phase::move, pointer, pos); }
void HeadlessFrame::release(PointerId pointer, ImVec2 pos) { push(PointerEvent::Phase::up, pointer, pos); }
void HeadlessFrame::cancel(PointerId pointer) { push(PointerEvent::Phase::cancel, pointer, ImVec2()); }

void HeadlessFrame::tap(PointerId pointer, ImVec2 pos, double gap) {
    press(pointer, pos);
    // Press and release lie 0.02 s apart on the clock, though both may reach the same frame.
    now_ += 0.02;
    release(pointer, pos);
    now_ += gap;
}

void HeadlessFrame::pressKey(ImGuiKey key) { keys_.push_back(key); }

void HeadlessFrame::frame(const std::function<void()>& content) {
    ImGui::SetCurrentContext(context_);
    setCurrent(&ui_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    for (bool& down : io.KeysDown) down = false;
    // The exchange empties the queue, so a key reads as down for one frame; queued twice before a
    // frame, it still reads as one press.
    for (ImGuiKey key : std::exchange(keys_, {})) io.KeysDown[key] = true;
    ImGui::NewFrame();
    ui_.beginFrame(now_);
    beginRoot("##root");
    content();
    endRoot();
    ImGui::Render();
    ui_.endFrame();
    setCurrent(nullptr);
    now_ += 1.0 / 60.0;
}

}  // namespace tavrel::ui
