#include "platform/ui/Fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include <imgui_freetype.h>

#include "platform/log/Log.h"

namespace tavrel::ui {

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSansBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const kDejaVuMonoBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
const char* const kCjk = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

constexpr std::size_t kCodePoints = 0x10000;

// What the app can show: Latin with its extensions, spacing and combining marks (names written
// decomposed), Greek ("μ-Law", "Ω"), Cyrillic, punctuation (— … ›), super- and subscripts (units
// such as "s⁻¹"), currency, letterlike signs (℃), number forms (½), arrows (→), mathematical and
// technical signs (− ≤ ∞ ⌀), enclosed numbers, shapes (● ◀ ▶ ▸ ▾), symbols and dingbats (⚠ ✓ ✗ ♯),
// the variation selectors that follow an emoji-style mark ("⚠️"), which DejaVu holds as empty
// glyphs, and the two glyphs of the top bar: 蔵 (library) and 調 (audio settings).
const ImWchar kShownRanges[] = {0x0020, 0x007E, 0x00A0, 0x036F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x1E00, 0x1EFF,
                                0x2000, 0x206F, 0x2070, 0x209F, 0x20A0, 0x20CF, 0x2100, 0x214F, 0x2150, 0x218F,
                                0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x25FF,
                                0x2600, 0x27BF, 0x8535, 0x8535, 0x8ABF, 0x8ABF, 0xFE00, 0xFE0F, 0};

// Baked from the start: ASCII and the marks of the app's own texts, so that its own screens never
// wait for a rebuild.
const ImWchar kFirstRanges[] = {0x0020, 0x007E, 0x00A2, 0x00A2, 0x00B0, 0x00B0, 0x00B7, 0x00B7, 0x00D7, 0x00D7, 0x00E9,
                                0x00E9, 0x2013, 0x2014, 0x2026, 0x2026, 0x203A, 0x203A, 0x2192, 0x2192, 0x25B6, 0x25B6,
                                0x25B8, 0x25B8, 0x25BE, 0x25BE, 0x25C0, 0x25C0, 0x25CF, 0x25CF, 0x26A0, 0x26A0, 0x2713,
                                0x2713, 0x2717, 0x2717, 0x8535, 0x8535, 0x8ABF, 0x8ABF, 0xFE0F, 0xFE0F, 0};

// How many code points the app can show.
int shownCount() {
    static const int count = [] {
        int n = 0;
        for (const ImWchar* r = kShownRanges; r[0]; r += 2) n += r[1] - r[0] + 1;
        return n;
    }();
    return count;
}

void want(std::vector<bool>& wanted, const ImWchar* ranges) {
    for (const ImWchar* r = ranges; r[0]; r += 2)
        for (unsigned c = r[0]; c <= r[1]; ++c) wanted[c] = true;
}

std::vector<ImWchar> rangesOf(const std::vector<bool>& wanted) {
    std::vector<ImWchar> ranges;
    for (std::size_t c = 1; c < wanted.size(); ++c) {
        if (!wanted[c]) continue;
        std::size_t last = c;
        while (last + 1 < wanted.size() && wanted[last + 1]) ++last;
        ranges.push_back(static_cast<ImWchar>(c));
        ranges.push_back(static_cast<ImWchar>(last));
        c = last;
    }
    ranges.push_back(0);
    return ranges;
}

// A stand-in's texture coordinates lie outside the texture and carry its code point.
constexpr float kStandInV = -1.0f;
float standInU(unsigned c) { return -1.0f - static_cast<float>(c); }

// Each missing font is reported once per process, however many windows load their fonts.
void reportMissingOnce(const std::string& name, const std::string& where, const char* fallback) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (!told.insert(name).second) return;
    log::line("Fonts", name + " not found at " + where + " — using " + fallback);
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

// Enters glyphs [first, end) into the font's lookup as BuildLookupTable() would, without building
// the whole index again: that would free and refill two tables as long as the highest code point
// for every face, at every build.
void indexAddedGlyphs(ImFont& font, int first) {
    if (first >= font.Glyphs.Size) return;
    unsigned top = 0;
    for (int i = first; i < font.Glyphs.Size; ++i) top = std::max(top, unsigned{font.Glyphs[i].Codepoint});
    const int had = font.IndexLookup.Size;
    if (static_cast<int>(top) >= had) {
        font.GrowIndex(static_cast<int>(top) + 1);
        for (int c = had; c <= static_cast<int>(top); ++c) font.IndexAdvanceX[c] = font.FallbackAdvanceX;
    }
    for (int i = first; i < font.Glyphs.Size; ++i) {
        const ImFontGlyph& g = font.Glyphs[i];
        font.IndexLookup[static_cast<int>(g.Codepoint)] = static_cast<ImWchar>(i);
        font.IndexAdvanceX[static_cast<int>(g.Codepoint)] = g.AdvanceX;
        const unsigned page = g.Codepoint / 4096;
        font.Used4kPagesMap[page >> 3] |= static_cast<ImU8>(1u << (page & 7));
    }
    font.DirtyLookupTables = false;
}

}  // namespace

// A font file mapped read-only: the atlas reads it at every rebuild, and only the pages FreeType
// touches (a few tables and the glyphs asked for) cost memory.
struct FontSet::MappedFile {
    std::string path;
    void* data = nullptr;
    std::size_t size = 0;
    ~MappedFile() {
        if (data) munmap(data, size);
    }
};

FontSet::FontSet() = default;
FontSet::~FontSet() = default;

const FontSet::MappedFile* FontSet::map(const std::string& path) {
    for (const auto& f : files_)
        if (f->path == path) return f.get();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* data = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < INT_MAX)
        data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return nullptr;
    auto file = std::make_unique<MappedFile>();
    file->path = path;
    file->data = data;
    file->size = static_cast<std::size_t>(st.st_size);
    files_.push_back(std::move(file));
    return files_.back().get();
}

std::string FontSet::defaultRoot() {
    if (const char* env = std::getenv("TAVREL_FONT_DIR"); env && *env) return env;
    return std::string(TAVREL_SOURCE_DIR) + "/.deps/fonts";
}

namespace {

// Where a face comes from, and what stands in for it when its file is missing.
struct FaceSource {
    FontFace face;
    std::string file;
    const char* fallback;
    const char* name;
};

std::array<FaceSource, 9> faceSources(const std::string& root) {
    const std::string fontsource = root + "/node_modules/@fontsource";
    auto brandFile = [&](int weight) {
        return fontsource + "/finlandica/files/finlandica-latin-" + std::to_string(weight) + "-normal.woff";
    };
    return {{
        {FontFace::brand400, brandFile(400), kDejaVuSans, "Finlandica-Regular"},
        {FontFace::brand500, brandFile(500), kDejaVuSans, "Finlandica-Regular"},
        {FontFace::brand600, brandFile(600), kDejaVuSansBold, "Finlandica-Regular"},
        {FontFace::brand700, brandFile(700), kDejaVuSansBold, "Finlandica-Regular"},
        {FontFace::label, fontsource + "/micro-5/files/micro-5-latin-400-normal.woff", kDejaVuMono, "Micro5-Regular"},
        {FontFace::mono, kDejaVuMono, kDejaVuSans, "DejaVu Sans Mono"},
        {FontFace::monoBold, kDejaVuMonoBold, kDejaVuSansBold, "DejaVu Sans Mono Bold"},
        {FontFace::system, kDejaVuSans, kDejaVuSans, "DejaVu Sans"},
        {FontFace::systemBold, kDejaVuSansBold, kDejaVuSans, "DejaVu Sans Bold"},
    }};
}

}  // namespace

void FontSet::load(ImFontAtlas& atlas, const std::string& root, Glyphs glyphs) {
    atlas_ = &atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    wanted_.assign(kCodePoints, false);
    want(wanted_, glyphs == Glyphs::all ? kShownRanges : kFirstRanges);
    ranges_ = rangesOf(wanted_);
    // The merged fonts fill the face's gaps, in order (glyphs already present are kept): DejaVu
    // Sans, then DejaVu Sans Mono for the technical signs only it has (⎈ in a calf scale point),
    // then the CJK font.
    const MergedFiles merged{map(kDejaVuSans), map(kDejaVuMono), map(kCjk)};
    for (const FaceSource& s : faceSources(root)) {
        const auto i = static_cast<std::size_t>(s.face);
        const MappedFile* own = map(s.file);
        const MappedFile* file = own ? own : map(s.fallback);
        if (!file) {
            // Not even DejaVu: ImGui's built-in font keeps text visible.
            reportMissingOnce(s.name, s.file, "the built-in font");
            faces_[i] = atlas.AddFontDefault();
            fallback_[i] = true;
            continue;
        }
        if (!own) reportMissingOnce(s.name, s.file, s.fallback);
        faces_[i] = addFace(file, kBakeSize, merged);
        fallback_[i] = !own;
        if (s.face == FontFace::label && own)
            for (std::size_t b = 0; b < kLabelSizes.size(); ++b) labelBakes_[b] = addFace(own, kLabelSizes[b], merged);
    }
    // The texture is as tall as its glyphs: rounding up to a power of two (ImGui's default) would
    // convert, upload and hold rows that stay empty.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    atlas.Build();
    finishBuild();
}

ImFont* FontSet::addFont(const MappedFile* file, float size, bool merge) {
    ImFontConfig cfg;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.MergeMode = merge;
    // Handed over as the atlas's own so that it is not copied, then taken back: the file
    // stays mapped by this set, and the atlas never frees it.
    cfg.FontDataOwnedByAtlas = true;
    ImFont* font = atlas_->AddFontFromMemoryTTF(file->data, static_cast<int>(file->size), size, &cfg, ranges_.data());
    atlas_->ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

ImFont* FontSet::addFace(const MappedFile* file, float size, const MergedFiles& merged) {
    ImFont* font = addFont(file, size, false);
    for (const MappedFile* m : merged)
        if (m) addFont(m, size, true);
    return font;
}

const ImWchar* FontSet::shownRanges() { return kShownRanges; }

bool FontSet::baked(ImWchar c) const { return c < wanted_.size() && wanted_[c]; }

void FontSet::finishBuild() {
    // The monospaced faces are drawn down to 8 points (ImGui's built-in font has a bake of its own).
    for (FontFace f : {FontFace::mono, FontFace::monoBold})
        if (face(f) && face(f)->FontSize == kBakeSize) keepThinStrokesVisible(face(f), kSmallestMonoSize);
    // Stand-ins for what is not baked yet, as large as the fallback glyph so that layout moves
    // little when the real glyph comes.
    for (ImFont* font : atlas_->Fonts) {
        const ImFontGlyph* fallback = font->FallbackGlyph;
        const float advance = font->FallbackAdvanceX > 0 ? font->FallbackAdvanceX : font->FontSize * 0.5f;
        const float x0 = fallback && fallback->Visible ? fallback->X0 : 0.0f;
        const float y0 = fallback && fallback->Visible ? fallback->Y0 : 0.0f;
        const float x1 = fallback && fallback->Visible ? fallback->X1 : advance;
        const float y1 = fallback && fallback->Visible ? fallback->Y1 : font->FontSize;
        const int first = font->Glyphs.Size;
        const auto fallbackAt = fallback ? fallback - font->Glyphs.Data : -1;
        // One allocation for the stand-ins rather than a regrowth every half again.
        font->Glyphs.reserve(font->Glyphs.Size + shownCount());
        if (fallbackAt >= 0) font->FallbackGlyph = &font->Glyphs[static_cast<int>(fallbackAt)];  // moved by reserve
        for (const ImWchar* r = kShownRanges; r[0]; r += 2) {
            for (unsigned c = r[0]; c <= r[1]; ++c) {
                if (wanted_[c] || font->FindGlyphNoFallback(static_cast<ImWchar>(c))) continue;
                font->AddGlyph(nullptr, static_cast<ImWchar>(c), x0, y0, x1, y1, standInU(c), kStandInV, standInU(c),
                               kStandInV, advance);
            }
        }
        indexAddedGlyphs(*font, first);
    }
}

bool FontSet::takeMissing(const ImDrawData* data) {
    if (!data || wanted_.empty()) return false;
    bool found = false;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            if (v.uv.y > kStandInV * 0.5f) continue;  // inside the texture: a baked glyph or a shape
            const long c = std::lround(-v.uv.x) - 1;
            if (c <= 0 || c >= static_cast<long>(wanted_.size()) || wanted_[static_cast<std::size_t>(c)]) continue;
            wanted_[static_cast<std::size_t>(c)] = true;
            found = true;
        }
    }
    return found;
}

void FontSet::rebuild() {
    if (!atlas_) return;
    ranges_ = rangesOf(wanted_);
    for (ImFontConfig& cfg : atlas_->ConfigData)
        if (!cfg.FontDataOwnedByAtlas) cfg.GlyphRanges = ranges_.data();
    atlas_->ClearTexData();
    atlas_->Build();
    finishBuild();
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
