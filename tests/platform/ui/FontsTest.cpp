#include <gtest/gtest.h>

#include <optional>

#include "platform/log/Log.h"
#include "platform/ui/Fonts.h"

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

}  // namespace
}  // namespace tavrel::ui
