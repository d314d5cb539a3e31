/*
 * Turns a size and weight into a font by looking the face up in the font set of the UI context
 * being drawn. Brand weights are first folded onto four axis stops, while the mono and system
 * fonts pass the weight on to the font set.
 */
#include "Tavrel/kit/KitFonts.h"

#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

namespace {
const ui::FontSet* fonts() { return ui::current().fonts(); }
// Without a font set the face is null but the size is still filled in, so a caller gets a Font it
// must not draw with.
ImFont* faceOf(ui::FontFace f) { return fonts() ? fonts()->face(f) : nullptr; }
}  // namespace

int brandFontAxisValue(Weight weight) {
    switch (weight) {
        case Weight::heavy:
        case Weight::black:
        case Weight::bold: return 700;
        case Weight::semibold: return 600;
        case Weight::medium: return 500;
        default: return 400;
    }
}

Font brandFont(float size, Weight weight) {
    // The npm package ships one file per axis stop; each stands for its axis value.
    switch (brandFontAxisValue(weight)) {
        case 700: return {faceOf(ui::FontFace::brand700), size};
        case 600: return {faceOf(ui::FontFace::brand600), size};
        case 500: return {faceOf(ui::FontFace::brand500), size};
        default: return {faceOf(ui::FontFace::brand400), size};
    }
}

Font labelFont(float size) { return {fonts() ? fonts()->label(size) : nullptr, size}; }
Font monoFont(float size, Weight weight) { return {fonts() ? fonts()->mono(weight) : nullptr, size}; }
Font systemFont(float size, Weight weight) { return {fonts() ? fonts()->system(weight) : nullptr, size}; }

// The two fonts are looked up during this call, so the context's font set has to exist by then;
// otherwise both styles carry null faces.
void applyKitPresenterStyle() {
    ui::PresenterStyle s;
    s.card = TRPalette::panel;
    s.text = TRPalette::bright;
    s.dim = TRPalette::dim;
    s.accent = TRPalette::pink;
    s.destructive = TRPalette::red;
    s.title = monoFont(15, Weight::bold);
    s.body = monoFont(14, Weight::semibold);
    ui::setPresenterStyle(s);
}

}  // namespace tavrel
