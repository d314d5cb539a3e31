#include "platform/ui/Fonts.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <imgui_freetype.h>

#include "platform/log/Log.h"

namespace tavrel::ui {

namespace {

namespace fs = std::filesystem;

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const kDejaVuMonoBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
const char* const kCjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Latin with its extensions, punctuation (— … ›), currency, arrows (→), minus, geometric marks
// (● ◀ ▶ ▸ ▾), symbols and dingbats (⚠ ✓ ✗), and the variation selectors that follow an emoji-style
// mark ("⚠️"), which DejaVu holds as empty glyphs.
const ImWchar kTextRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF,
                               0x2212, 0x2212, 0x25A0, 0x25FF, 0x2600, 0x27BF, 0xFE00, 0xFE0F, 0};
// The two glyphs of the top bar: 蔵 (library) and 調 (audio settings).
const ImWchar kCjkRanges[] = {0x8535, 0x8535, 0x8ABF, 0x8ABF, 0};

// Each missing font is reported once per process, however many windows load their fonts.
void reportMissingOnce(const std::string& name, const std::string& where, const char* fallback) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (!told.insert(name).second) return;
    log::line("Fonts", name + " not found at " + where + " — using " + fallback);
}

// Adds `file`, or `fallbackFile` when it is missing; merges the fonts that fill its gaps.
ImFont* addFace(ImFontAtlas& atlas, const std::string& file, const char* fallbackFile, bool& fellBack,
                float size = FontSet::kBakeSize) {
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    fellBack = !fs::exists(file);
    const std::string primary = fellBack ? std::string(fallbackFile) : file;
    ImFont* font = atlas.AddFontFromFileTTF(primary.c_str(), size, &cfg, kTextRanges);
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.OversampleH = 1;
    merge.OversampleV = 1;
    // Glyphs already present are kept; the merged fonts only fill what the face lacks.
    if (fs::exists(kDejaVuSans)) atlas.AddFontFromFileTTF(kDejaVuSans, size, &merge, kTextRanges);
    if (fs::exists(kCjk)) atlas.AddFontFromFileTTF(kCjk, size, &merge, kCjkRanges);
    return font;
}

// Drawn at `smallest` points from the bake, a glyph quad less than one pixel tall covers no pixel
// centre and vanishes (an em dash at 10 points): such thin strokes get a quad at least one pixel
// tall at that size, centred on their ink.
void keepThinStrokesVisible(ImFont* font, float smallest) {
    const float minHeight = FontSet::kBakeSize / smallest;
    for (ImFontGlyph& g : font->Glyphs) {
        const float h = g.Y1 - g.Y0;
        if (!g.Visible || h <= 0 || h >= minHeight) continue;
        g.Y0 -= (minHeight - h) * 0.5f;
        g.Y1 += (minHeight - h) * 0.5f;
    }
}

}  // namespace

std::string FontSet::defaultRoot() {
    if (const char* env = std::getenv("TAVREL_FONT_DIR"); env && *env) return env;
    return std::string(TAVREL_SOURCE_DIR) + "/.deps/fonts";
}

void FontSet::load(ImFontAtlas& atlas, const std::string& root) {
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    const std::string fontsource = root + "/node_modules/@fontsource";
    auto brandFile = [&](int weight) {
        return fontsource + "/finlandica/files/finlandica-latin-" + std::to_string(weight) + "-normal.woff";
    };

    struct FaceSource {
        FontFace face;
        std::string file;
        const char* fallback;
        const char* name;
    };
    const FaceSource sources[] = {
        {FontFace::brand400, brandFile(400), kDejaVuSans, "Finlandica-Regular"},
        {FontFace::brand500, brandFile(500), kDejaVuSans, "Finlandica-Regular"},
        {FontFace::brand600, brandFile(600), kDejaVuSansBold, "Finlandica-Regular"},
        {FontFace::brand700, brandFile(700), kDejaVuSansBold, "Finlandica-Regular"},
        {FontFace::label, fontsource + "/micro-5/files/micro-5-latin-400-normal.woff", kDejaVuMono, "Micro5-Regular"},
        {FontFace::mono, kDejaVuMono, kDejaVuSans, "DejaVu Sans Mono"},
        {FontFace::monoBold, kDejaVuMonoBold, kDejaVuSansBold, "DejaVu Sans Mono Bold"},
        {FontFace::system, kDejaVuSans, kDejaVuSans, "DejaVu Sans"},
        {FontFace::systemBold, kDejaVuSansBold, kDejaVuSans, "DejaVu Sans Bold"},
    };
    for (const FaceSource& s : sources) {
        bool fellBack = false;
        const std::string& file = s.file;
        if (!fs::exists(file) && !fs::exists(s.fallback)) {
            // Not even DejaVu: ImGui's built-in font keeps text visible.
            reportMissingOnce(s.name, file, "the built-in font");
            faces_[static_cast<std::size_t>(s.face)] = atlas.AddFontDefault();
            fallback_[static_cast<std::size_t>(s.face)] = true;
            continue;
        }
        ImFont* font = addFace(atlas, file, s.fallback, fellBack);
        if (fellBack) reportMissingOnce(s.name, file, s.fallback);
        faces_[static_cast<std::size_t>(s.face)] = font;
        fallback_[static_cast<std::size_t>(s.face)] = fellBack;
        if (s.face == FontFace::label && !fellBack)
            for (std::size_t i = 0; i < kLabelSizes.size(); ++i)
                labelBakes_[i] = addFace(atlas, file, s.fallback, fellBack, kLabelSizes[i]);
    }
    atlas.Build();
    // The monospaced faces are drawn down to 8 points (ImGui's built-in font has a bake of its own).
    for (FontFace f : {FontFace::mono, FontFace::monoBold})
        if (face(f)->FontSize == kBakeSize) keepThinStrokesVisible(face(f), kSmallestMonoSize);
}

void FontSet::setDefaultText(ImGuiIO& io, float size) const {
    if (!face(FontFace::mono)) return;
    io.FontDefault = face(FontFace::mono);
    io.FontGlobalScale = size / kBakeSize;
}

ImFont* FontSet::label(float size) const {
    for (std::size_t i = 0; i < kLabelSizes.size(); ++i)
        if (labelBakes_[i] && kLabelSizes[i] == size) return labelBakes_[i];
    return face(FontFace::label);
}

ImFont* FontSet::mono(Weight w) const { return face(w >= Weight::semibold ? FontFace::monoBold : FontFace::mono); }
ImFont* FontSet::system(Weight w) const {
    return face(w >= Weight::semibold ? FontFace::systemBold : FontFace::system);
}

void drawText(ImDrawList* list, Font font, ImVec2 pos, ImU32 color, const char* text, const char* end) {
    list->AddText(font.face, font.size, pos, color, text, end);
}

void drawText(ImDrawList* list, Font font, ImVec2 pos, ImU32 color, std::string_view text) {
    list->AddText(font.face, font.size, pos, color, text.data(), text.data() + text.size());
}

void text(std::string_view s) { ImGui::TextUnformatted(s.data(), s.data() + s.size()); }

void tooltip(std::string_view s) {
    ImGui::BeginTooltip();
    text(s);
    ImGui::EndTooltip();
}

ImVec2 measureText(Font font, const char* text, const char* end, float wrapWidth) {
    ImFont* face = font.face ? font.face : ImGui::GetFont();
    return face->CalcTextSizeA(font.size, FLT_MAX, wrapWidth, text, end);
}

void drawTextCentered(ImDrawList* list, Font font, ImVec2 center, ImU32 color, const char* text) {
    const ImVec2 size = measureText(font, text);
    list->AddText(font.face, font.size, ImVec2(center.x - size.x * 0.5f, center.y - size.y * 0.5f), color, text);
}

}  // namespace tavrel::ui
