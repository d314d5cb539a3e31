#pragma once
// Narrows the current window's content region on the right while a group of controls is laid out,
// as ImGui's own tables do, so controls that take "the full width offered" stop at an inset. The
// only reach into ImGui's internals from a screen goes through here.
struct ImGuiWindow;

namespace tavrel::ui {

class NarrowContentRegion {
public:
    // main thread, inside a window. The region's right edge becomes `right` (screen x).
    static NarrowContentRegion to(float right);
    // main thread, inside a window. The region's right edge moves `inset` to the left.
    static NarrowContentRegion by(float inset);

    // Puts the right edge back; once, whether called here or by the destructor.
    void restore();
    ~NarrowContentRegion() { restore(); }
    NarrowContentRegion(NarrowContentRegion&& other) noexcept;
    NarrowContentRegion(const NarrowContentRegion&) = delete;
    NarrowContentRegion& operator=(const NarrowContentRegion&) = delete;
    NarrowContentRegion& operator=(NarrowContentRegion&&) = delete;

private:
    NarrowContentRegion(ImGuiWindow* window, float savedWork, float savedContent)
        : window_(window), savedWork_(savedWork), savedContent_(savedContent) {}
    ImGuiWindow* window_;  // the window narrowed, restored even when another is current by then
    float savedWork_, savedContent_;
    bool active_ = true;
};

}  // namespace tavrel::ui
