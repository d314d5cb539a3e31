#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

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
    set.load(atlas, FontSet::defaultRoot());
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

TEST(Fonts, EveryGlyphOfTheQuotedTextsIsInEveryFace) {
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
            for (const char* quoted : kQuotedTexts) {
                for (const char* p = quoted; *p;) {
                    unsigned int c = 0;
                    p += ImTextCharFromUtf8(&c, p, nullptr);
                    EXPECT_NE(face->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                        << "face " << f << " lacks U+" << std::hex << c << " of \"" << quoted << '"';
                }
            }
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
