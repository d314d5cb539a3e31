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
  // The top bar's CJK glyphs come from the CJK font merged into every face.
  EXPECT_NE(a.face(FontFace::system)->FindGlyphNoFallback(0x8535), nullptr);
  EXPECT_NE(a.face(FontFace::system)->FindGlyphNoFallback(0x8ABF), nullptr);
}

}  // namespace
}  // namespace tavrel::ui
