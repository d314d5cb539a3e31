/*
 * Turns font files into cairo faces through FreeType, then measures and draws text with them. A
 * brand font is first mapped to a WOFF path and then takes the same route as a font given by path.
 * Ownership is a chain: the Font holds a reference on the cairo face, whose user data holds the
 * FreeType face, freed once cairo drops its last reference. Loads and releases share one library
 * and one mutex.
 */
#include "platform/image/Text.h"

#include <cassert>
#include <cstdlib>
#include <mutex>
#include <string>

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace tavrel::image {

namespace {

// FreeType wants face creation and destruction on one library serialised; glyph work on
// different faces may run at once, and cairo-ft locks each face while it uses it.
std::mutex& libraryMutex() {
    static std::mutex m;
    return m;
}

// Made once and kept for the process: faces may die late, from any thread.
FT_Library library() {
    // A failed start is kept as well: the null stays, and each later load reports it.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// Cairo tells keys apart by address, so the content is irrelevant.
const cairo_user_data_key_t kFaceKey{};

// Takes the library mutex itself, which is not recursive, so the caller must not hold it.
void doneFace(void* face) {
    std::lock_guard lock(libraryMutex());
    FT_Done_Face(static_cast<FT_Face>(face));
}

}  // namespace

std::filesystem::path fontRoot() {
    // A variable set to nothing counts as unset.
    if (const char* env = std::getenv("TAVREL_FONT_DIR"); env && *env) return env;
    return std::filesystem::path(TAVREL_SOURCE_DIR) / ".deps/fonts";
}

std::filesystem::path brandFontFile(BrandFont font, const std::filesystem::path& root) {
    const std::filesystem::path dir = root / "node_modules/@fontsource";
    auto finlandica = [&](int weight) {
        return dir / "finlandica/files" / ("finlandica-latin-" + std::to_string(weight) + "-normal.woff");
    };
    switch (font) {
        case BrandFont::micro5: return dir / "micro-5/files/micro-5-latin-400-normal.woff";
        case BrandFont::finlandica400: return finlandica(400);
        case BrandFont::finlandica500: return finlandica(500);
        case BrandFont::finlandica600: return finlandica(600);
        case BrandFont::finlandica700: return finlandica(700);
    }
    return {};
}

std::string_view brandFontName(BrandFont font) {
    return font == BrandFont::micro5 ? "Micro5-Regular" : "Finlandica-Regular";
}

Font::~Font() { cairo_font_face_destroy(face_); }

Font::Loaded Font::load(const std::filesystem::path& file) {
    FT_Library lib = library();
    if (!lib) return {nullptr, "FreeType did not start"};
    FT_Face ft = nullptr;
    {
        // Held for the FreeType call only; the failure path below reaches doneFace, which locks
        // again.
        std::lock_guard lock(libraryMutex());
        if (const FT_Error err = FT_New_Face(lib, file.c_str(), 0, &ft); err != 0) {
            const char* why = FT_Error_String(err);
            return {nullptr, "cannot load font " + file.string() + ": " + (why ? why : "error " + std::to_string(err))};
        }
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    // If either step fails, doneFace was never attached, so the FreeType face is released by hand,
    // after the cairo face that refers to it.
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFaceKey, ft, doneFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        doneFace(ft);
        return {nullptr, "cannot use font " + file.string() + " with cairo"};
    }
    return {std::shared_ptr<const Font>(new Font(face)), {}};
}

Font::Loaded Font::load(BrandFont font, const std::filesystem::path& root) {
    const std::filesystem::path file = brandFontFile(font, root);
    if (!std::filesystem::exists(file))
        return {nullptr, std::string(brandFontName(font)) + " not found at " + file.string()};
    return load(file);
}

double Font::measure(double size, std::string_view utf8) const {
    // Nothing is drawn here: cairo needs a context to measure, and one pixel is enough for that.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_font_face(cr, face_);
    cairo_set_font_size(cr, size);
    const std::string text(utf8);
    cairo_text_extents_t ext{};
    cairo_text_extents(cr, text.c_str(), &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // The advance, not the inked width, so trailing spaces count.
    return ext.x_advance;
}

Font::Metrics Font::metrics(double size) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_font_face(cr, face_);
    cairo_set_font_size(cr, size);
    cairo_font_extents_t ext{};
    cairo_font_extents(cr, &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return {ext.ascent, ext.descent, ext.height};
}

void Canvas::drawText(const Font& font, double size, double x, double baseline, Rgba colour, std::string_view utf8) {
    assert(cr_ && "drawing into a finished canvas");
    const std::string text(utf8);  // cairo wants a terminated string
    // Keeps this font, size and colour from leaking into later drawing on the canvas.
    cairo_save(cr_);
    cairo_set_font_face(cr_, font.face());
    cairo_set_font_size(cr_, size);
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, colour.a);
    // The point is on the baseline, not the top: with an ascent of 12, a line whose top is at 10
    // needs baseline 22.
    cairo_move_to(cr_, x, baseline);
    cairo_show_text(cr_, text.c_str());
    cairo_restore(cr_);
}

}  // namespace tavrel::image
