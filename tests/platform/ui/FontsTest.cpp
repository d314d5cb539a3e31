#include <gtest/gtest.h>

#include <sstream>

#include "platform/ui/Fonts.h"

namespace tavrel::ui {
namespace {

TEST(Fonts, MissingBrandFontsFallBackAndAreReportedOncePerProcess) {
    ImFontAtlas first, second;
    std::ostringstream log1, log2;
    FontSet a, b;
    a.load(first, "/nonexistent/fonts", log1);
    b.load(second, "/nonexistent/fonts", log2);  // a second window
    EXPECT_EQ(log1.str(),
              "[Fonts] Finlandica-Regular not found at /nonexistent/fonts/node_modules/@fontsource/finlandica/files/"
              "finlandica-latin-400-normal.woff — using /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\n"
              "[Fonts] Micro5-Regular not found at /nonexistent/fonts/node_modules/@fontsource/micro-5/files/"
              "micro-5-latin-400-normal.woff — using /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\n");
    EXPECT_EQ(log2.str(), "");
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
    std::ostringstream log;
    FontSet set;
    set.load(atlas, FontSet::defaultRoot(), log);
    if (set.isFallback(FontFace::label)) GTEST_SKIP() << "Micro5 is not installed: run scripts/setup";
    for (float size : FontSet::kLabelSizes) EXPECT_FLOAT_EQ(set.label(size)->FontSize, size);
    EXPECT_EQ(set.label(14), set.face(FontFace::label));
}

}  // namespace
}  // namespace tavrel::ui
