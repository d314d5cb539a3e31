#pragma once
// The kit's fonts: the brand text font with its weight axis, the pixel label font and the
// monospaced system font, taken from the window being drawn.
#include "platform/ui/Fonts.h"

namespace tavrel {

using ui::Font;
using ui::Weight;

// The brand font's `wght` axis value for a weight: heavy, black, bold 700; semibold 600;
// medium 500; every other weight 400.
int brandFontAxisValue(Weight weight);
inline constexpr unsigned kWeightAxisTag = 0x77676874;  // 'wght'
static_assert(kWeightAxisTag == ('w' << 24 | 'g' << 16 | 'h' << 8 | 't'), "an OpenType tag is its four letters");

Font brandFont(float size, Weight weight);
Font labelFont(float size);  // "Micro5-Regular"
Font monoFont(float size, Weight weight);
Font systemFont(float size, Weight weight);

// Sets the presenters' colours and fonts from the palette; once per window, before drawing.
void applyKitPresenterStyle();

}  // namespace tavrel
