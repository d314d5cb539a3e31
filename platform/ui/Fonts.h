#pragma once
// Fonts of the UI, loaded through FreeType into a window's ImGui font atlas.
//
// [x] brand text font "Finlandica-Regular" (its 400/500/600/700 files stand for the weight axis)
// [x] pixel label font "Micro5-Regular"
// [x] monospaced system font (DejaVu Sans Mono, regular and bold)
// [x] proportional system font (DejaVu Sans, regular and bold)
// [x] the two CJK glyphs of the top bar from WenQuanYi Micro Hei, arrows and marks from DejaVu
// [x] a missing file falls back to DejaVu and says so once per process
// [x] glyphs baked when first drawn: Latin with its extensions, Greek, Cyrillic, punctuation,
//     units, arrows, mathematical and technical signs, shapes, symbols and dingbats
//
// Faces are baked once at kBakeSize and drawn at any size (ImDrawList::AddText with a size). The
// pixel label font is also baked at the sizes the kit draws it at: scaled down from the large
// bake its pixels smear into unreadable shapes.
//
// Baking every glyph the app can show into a dozen faces takes a second and a 32 MiB texture, so
// at first only ASCII and the app's own marks are baked. Every other glyph of the ranges the app
// shows gets a stand-in whose texture coordinates name its code point; takeMissing() finds the
// stand-ins a frame drew, rebuild() bakes them, and the window draws the frame again before
// anyone sees it.
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    enum class Glyphs {
        onDemand,  // ASCII and the app's own marks now, the rest of the ranges when first drawn
        all,       // every glyph of the ranges now
    };

    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // Adds every face to `atlas`, selects FreeType to rasterise them and builds the atlas. Missing
    // brand files fall back to DejaVu with one console line per missing font and process.
    void load(ImFontAtlas& atlas, const std::string& root, Glyphs glyphs = Glyphs::onDemand);

    // After ImGui::Render(): notes the glyphs `data` drew as stand-ins; true when there were some
    // (the frame must not be shown: rebuild() and draw it again).
    bool takeMissing(const ImDrawData* data);
    // Bakes every glyph noted so far into the atlas (between frames); the caller uploads the new
    // texture. The faces keep their addresses.
    void rebuild();
    // True when `c` is baked (or was asked for and no font has it); false for a stand-in.
    bool baked(ImWchar c) const;
    // Code points of the ranges the app shows, as ImGui glyph ranges (pairs, 0-terminated).
    static const ImWchar* shownRanges();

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
    struct MappedFile;
    const MappedFile* map(const std::string& path);
    // The fonts merged into every face, in order; a missing one is null.
    using MergedFiles = std::array<const MappedFile*, 3>;
    // One font from `file` into the atlas at `size` points, with the glyphs of ranges_.
    ImFont* addFont(const MappedFile* file, float size, bool merge);
    // A face: the font from `file`, then the merged fonts filling its gaps.
    ImFont* addFace(const MappedFile* file, float size, const MergedFiles& merged);
    void finishBuild();

    ImFontAtlas* atlas_ = nullptr;
    std::vector<std::unique_ptr<MappedFile>> files_;  // the atlas reads them at every rebuild
    std::vector<bool> wanted_;                        // by code point: baked or asked for
    std::vector<ImWchar> ranges_;                     // wanted_ as ranges; every face points here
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
