#pragma once
// Fonts of the UI, loaded through FreeType into a window's ImGui font atlas.
//
// [x] brand text font "Finlandica-Regular" (its 400/500/600/700 files stand for the weight axis)
// [x] pixel label font "Micro5-Regular"
// [x] monospaced system font (DejaVu Sans Mono, regular and bold)
// [x] proportional system font (DejaVu Sans, regular and bold)
// [x] the two CJK glyphs of the top bar from WenQuanYi Micro Hei, arrows and marks from DejaVu
// [x] a missing file falls back to DejaVu and says so once per process
//
// Faces are baked once at kBakeSize and drawn at any size (ImDrawList::AddText with a size). The
// pixel label font is also baked at the sizes the kit draws it at: scaled down from the large
// bake its pixels smear into unreadable shapes.
#include <array>
#include <string>
#include <string_view>

#include <imgui.h>

namespace tavrel::ui {

// The UI framework's font weights, lightest to heaviest.
enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

enum class FontFace {
    brand400,
    brand500,
    brand600,
    brand700,
    label,  // Micro5
    mono,
    monoBold,
    system,
    systemBold,
    count
};

// A face at a point size: what a text is drawn with.
struct Font {
    ImFont* face = nullptr;
    float size = 13.0f;
};

class FontSet {
public:
    static constexpr float kBakeSize = 32.0f;
    static constexpr std::array<float, 3> kLabelSizes{13.0f, 16.0f, 17.0f};
    // The smallest size the monospaced faces are drawn at; their thin strokes stay visible there.
    static constexpr float kSmallestMonoSize = 8.0f;

    // Where the npm font packages live: $TAVREL_FONT_DIR, else <source tree>/.deps/fonts.
    static std::string defaultRoot();

    // Adds every face to `atlas` and selects FreeType to rasterise them. Missing brand files fall
    // back to DejaVu with one console line per missing font and process.
    void load(ImFontAtlas& atlas, const std::string& root);

    // Makes the monospaced face at `size` points ImGui's default text (ImGui::Text and friends).
    void setDefaultText(ImGuiIO& io, float size = 15.0f) const;

    ImFont* face(FontFace f) const { return faces_[static_cast<std::size_t>(f)]; }
    // The label face baked at `size` when it is one of kLabelSizes, else the label face.
    ImFont* label(float size) const;
    bool isFallback(FontFace f) const { return fallback_[static_cast<std::size_t>(f)]; }

    // Weight → monospaced face: semibold and heavier use the bold cut.
    ImFont* mono(Weight w) const;
    ImFont* system(Weight w) const;

private:
    std::array<ImFont*, static_cast<std::size_t>(FontFace::count)> faces_{};
    std::array<bool, static_cast<std::size_t>(FontFace::count)> fallback_{};
    std::array<ImFont*, kLabelSizes.size()> labelBakes_{};
};

// Draws `text` with its top-left corner at `pos` / centred on `center`. The text is drawn as it
// stands, never read as a format.
void drawText(ImDrawList* list, Font font, ImVec2 pos, ImU32 color, const char* text, const char* end = nullptr);
void drawText(ImDrawList* list, Font font, ImVec2 pos, ImU32 color, std::string_view text);
void drawTextCentered(ImDrawList* list, Font font, ImVec2 center, ImU32 color, const char* text);
ImVec2 measureText(Font font, const char* text, const char* end = nullptr, float wrapWidth = -1.0f);

// Text from outside (plug-in names, manufacturers, units, take titles, sibling apps' data) goes
// through these, never through ImGui::Text and its format: a "%n" in a name must draw as "%n".
// `text` lays out one item at the cursor in the current font; `tooltip` shows it by the pointer.
void text(std::string_view s);
void tooltip(std::string_view s);

}  // namespace tavrel::ui
