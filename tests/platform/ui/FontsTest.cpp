#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "platform/log/Log.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel::ui {
namespace {

TEST(Fonts, MissingBrandFontsFallBackAndAreReportedOncePerProcess) {
    ImFontAtlas first, second;
    FontSet a, b;
    std::optional<log::Capture> console(std::in_place);
    a.load(first, "/nonexistent/fonts");
    EXPECT_EQ(console->text(),
              "[Fonts] Finlandica-Regular not found at /nonexistent/fonts/node_modules/@fontsource/finlandica/files/"
              "finlandica-latin-400-normal.woff — using /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"
              "[Fonts] Micro5-Regular not found at /nonexistent/fonts/node_modules/@fontsource/micro-5/files/"
              "micro-5-latin-400-normal.woff — using /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\n");
    console.emplace();
    b.load(second, "/nonexistent/fonts");  // a second window
    EXPECT_EQ(console->text(), "");
    console.reset();
    for (FontFace f : {FontFace::brand400, FontFace::brand700, FontFace::label}) {
        EXPECT_TRUE(a.isFallback(f));
        EXPECT_NE(a.face(f), nullptr);
    }
    EXPECT_FALSE(a.isFallback(FontFace::mono));
    EXPECT_EQ(a.label(13), a.face(FontFace::label));  // no pixel-size bakes of a stand-in
    // The top bar's CJK glyphs come from the CJK font merged into every face.
    EXPECT_NE(a.face(FontFace::system)->FindGlyphNoFallback(0x8535), nullptr);
    EXPECT_NE(a.face(FontFace::system)->FindGlyphNoFallback(0x8ABF), nullptr);
}

// The pixel label font is drawn from a bake at the size asked for, so its pixels stay whole.
TEST(Fonts, LabelFontHasABakePerKitSize) {
    ImFontAtlas atlas;
    FontSet set;
    set.load(atlas, FontSet::defaultRoot());
    if (set.isFallback(FontFace::label)) GTEST_SKIP() << "Micro5 is not installed: run scripts/setup";
    for (float size : FontSet::kLabelSizes) EXPECT_FLOAT_EQ(set.label(size)->FontSize, size);
    EXPECT_EQ(set.label(14), set.face(FontFace::label));
}

// A stroke thinner than a pixel at the size it is drawn at covers no pixel centre and draws
// nothing: the em dash of a 10-point menu line came out blank. Every thin stroke of the mono faces
// is at least a pixel tall at their smallest size.
TEST(Fonts, ThinStrokesOfTheMonoFacesStayVisibleAtTheirSmallestSize) {
    ImFontAtlas atlas;
    FontSet set;
    set.load(atlas, FontSet::defaultRoot(), FontSet::Glyphs::all);
    for (FontFace f : {FontFace::mono, FontFace::monoBold}) {
        for (ImWchar c : {ImWchar(0x2014), ImWchar(0x2013), ImWchar('-'), ImWchar('_')}) {
            const ImFontGlyph* g = set.face(f)->FindGlyphNoFallback(c);
            ASSERT_NE(g, nullptr);
            EXPECT_GE((g->Y1 - g->Y0) * FontSet::kSmallestMonoSize / FontSet::kBakeSize, 1.0f)
                << "face " << static_cast<int>(f) << ", U+" << std::hex << c;
        }
    }
}

// Every text the screens quote outside plain ASCII, and a few of their neighbours.
const char* const kQuotedTexts[] = {
    "✓",
    "✗ ",
    "  ⚠ OUTPUT NOT ATTACHED",
    "⚠️ preview play failed: ",
    "PRESS ● TO START",
    "◀ and ▶ are play AND direction — the lit one is the way the tape rolls.",
    "▸ RAW PARAMS",
    "▾ RAW PARAMS",
    "RENDERING…",
    "Source · Instrument",
    "WATCH →",
    "WAVE VIDEO plays your loop 1×, 2× or 4× — pick it in the export sheet",
    "Microphone access is off — enable it in Settings › Privacy › Microphone, then reopen this screen.",
    "° unsupported.",
    "¢",
    "蔵",
    "調",
};

// A glyph a face really draws: baked into the atlas, not a stand-in waiting for its bake.
bool bakedGlyph(const ImFont* face, unsigned c) {
    const ImFontGlyph* g = face->FindGlyphNoFallback(static_cast<ImWchar>(c));
    return g && g->U0 >= 0.0f && g->V0 >= 0.0f;
}

std::vector<unsigned> codePoints(std::string_view text) {
    std::vector<unsigned> out;
    for (const char* p = text.data(); p < text.data() + text.size();) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, text.data() + text.size());
        out.push_back(c);
    }
    return out;
}

// The app's own texts are baked at load: its first frame never waits for a rebuild.
TEST(Fonts, EveryGlyphOfTheQuotedTextsIsBakedInEveryFaceAtLoad) {
    for (const char* root : {"/nonexistent/fonts", "<default>"}) {
        SCOPED_TRACE(root);
        ImFontAtlas atlas;
        FontSet set;
        std::optional<log::Capture> quiet(std::in_place);
        set.load(atlas, std::string_view(root) == "<default>" ? FontSet::defaultRoot() : root);
        quiet.reset();
        for (int f = 0; f < static_cast<int>(FontFace::count); ++f) {
            ImFont* face = set.face(static_cast<FontFace>(f));
            ASSERT_NE(face, nullptr);
            for (const char* quoted : kQuotedTexts)
                for (unsigned c : codePoints(quoted))
                    EXPECT_TRUE(bakedGlyph(face, c))
                        << "face " << f << " lacks U+" << std::hex << c << " of \"" << quoted << '"';
        }
    }
}

// One frame of ImGui on `atlas` drawing every text in every face; returns what the set found
// missing in it.
bool drawEverywhere(ImFontAtlas& atlas, FontSet& set, const std::vector<std::string>& texts) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext(&atlas);
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    float y = 0;
    for (int f = 0; f < static_cast<int>(FontFace::count); ++f)
        for (const std::string& t : texts)
            ImGui::GetForegroundDrawList()->AddText(set.face(static_cast<FontFace>(f)), 14.0f, ImVec2(0, y += 2),
                                                    IM_COL32_WHITE, t.c_str());
    ImGui::Render();
    const bool missing = set.takeMissing(ImGui::GetDrawData());
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    return missing;
}

// Names, units and scale points of plug-ins Debian ships (swh, calf, x42, MVerb, the LV2 examples'
// translations), and text a take title may hold: the first frame that draws them finds their
// glyphs missing, the rebuild bakes them into every face (whose addresses stay), and the next
// frame draws them all. Glyphs outside the ranges the app shows stay the fallback and ask for
// nothing, so no frame is drawn again and again.
TEST(Fonts, GlyphsOfOutsideTextAreBakedWhenFirstDrawn) {
    const std::vector<std::string> shown = {
        "\xce\xbc-Law Compressor",                // μ, Greek
        "50\xc2\xb5s (FM)",                       // µ, the micro sign
        "Linked L \xe2\x8e\x88 L/R",              // ⎈
        "g - \xe2\x99\xa9\xc2\xb3 (Triplet)",     // ♩³
        "e - \xe2\x99\xac / h - \xe2\x99\xaa",    // ♬ ♪
        "Dattorro\xe2\x80\x99s figure-of-eight",  // ’
        "\xd0\x9f\xd1\x80\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe "
        "\xd0\xa3\xd1\x81\xd0\xb8\xd0\xbb\xd0\xb8\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c",  // Просто Усилитель
        "Tom\xc3\xa1\xc5\xa1 \xc5\x98\xc3\xad\xc5\xbe\xc4\x9b \xc4\x8c\xc5\xaf\xc3\x9f",  // Latin-1 and Extended-A
        "1/4 \xc2\xbd \xe2\x88\x9e \xe2\x89\xa4 \xe2\x84\x83 \xce\xa9",                   // ½ ∞ ≤ ℃ Ω
    };
    ImFontAtlas atlas;
    FontSet set;
    std::optional<log::Capture> quiet(std::in_place);
    set.load(atlas, FontSet::defaultRoot());
    quiet.reset();
    const ImFont* system = set.face(FontFace::system);
    EXPECT_FALSE(bakedGlyph(system, 0x03BC)) << "\"\xce\xbc\" is baked before anything drew it";

    ASSERT_TRUE(drawEverywhere(atlas, set, shown));
    set.rebuild();
    EXPECT_EQ(set.face(FontFace::system), system);
    EXPECT_FALSE(drawEverywhere(atlas, set, shown)) << "the rebuild left glyphs missing";
    for (int f = 0; f < static_cast<int>(FontFace::count); ++f)
        for (const std::string& text : shown)
            for (unsigned c : codePoints(text))
                EXPECT_TRUE(bakedGlyph(set.face(static_cast<FontFace>(f)), c))
                    << "face " << f << " lacks U+" << std::hex << c << " of \"" << text << '"';

    // CJK beyond the top bar's two glyphs (the examples' Chinese name) is not shown: the fallback.
    const std::string chinese = "\xe7\xae\x80\xe5\x8d\x95";  // 简单
    EXPECT_FALSE(drawEverywhere(atlas, set, {chinese}));
    EXPECT_EQ(system->FindGlyph(0x7B80), system->FallbackGlyph);
}

// What text layout reads of a face for each code point: the glyph drawn (by its code point, -1
// for none) and the advance.
std::vector<std::pair<long, float>> lookupOf(const ImFont* font) {
    std::vector<std::pair<long, float>> lookup;
    for (int c = 0; c < font->IndexLookup.Size; ++c) {
        const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        lookup.emplace_back(g ? static_cast<long>(g->Codepoint) : -1L, font->IndexAdvanceX[c]);
    }
    return lookup;
}

// The stand-ins are entered into each face's lookup without building it whole again: layout must
// read exactly what a whole build gives, at load and after a rebuild grew the baked ranges.
TEST(Fonts, StandInsAreLookedUpAsAWholeLookupBuildWouldFindThem) {
    ImFontAtlas atlas;
    FontSet set;
    std::optional<log::Capture> quiet(std::in_place);
    set.load(atlas, FontSet::defaultRoot());
    quiet.reset();
    for (const bool rebuilt : {false, true}) {
        if (rebuilt) {
            ASSERT_TRUE(drawEverywhere(atlas, set, {"\xce\xbc \xd0\x9f \xe2\x88\x9e"}));  // μ П ∞
            set.rebuild();
        }
        for (ImFont* font : atlas.Fonts) {
            const auto incremental = lookupOf(font);
            const unsigned fallback = font->FallbackGlyph->Codepoint;
            font->BuildLookupTable();
            EXPECT_EQ(font->FallbackGlyph->Codepoint, fallback);
            EXPECT_TRUE(lookupOf(font) == incremental) << "face " << font->FontSize << (rebuilt ? ", rebuilt" : "");
        }
    }
}

// A name from a plug-in or a sibling app is drawn as it stands: "%s%n" as a format would read
// memory and write through a pointer it was never given.
TEST(Text, OutsideTextWithFormatDirectivesIsDrawnVerbatim) {
    HeadlessFrame frame(ImVec2(400, 200));
    const std::string name = "Delay %s%n%x%%";
    ImVec2 drawn, expected;
    int vertices = 0;
    frame.frame([&] {
        text(name);
        drawn = ImGui::GetItemRectSize();
        expected = ImGui::CalcTextSize(name.c_str());
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int before = dl->VtxBuffer.Size;
        drawText(dl, Font{nullptr, 14}, ImVec2(0, 40), IM_COL32_WHITE, std::string_view(name));
        vertices = dl->VtxBuffer.Size - before;
    });
    EXPECT_FLOAT_EQ(drawn.x, expected.x);
    EXPECT_GT(drawn.x, ImGui::CalcTextSize("Delay ").x * 2);
    // Four vertices per visible glyph: every character of the name, spaces aside, was drawn.
    EXPECT_EQ(vertices, 4 * static_cast<int>(name.size() - 1));
}

}  // namespace
}  // namespace tavrel::ui
