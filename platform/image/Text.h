#pragma once
// Text on canvases through cairo-ft, from the brand's WOFF files.
//
// [x] the font root: $TAVREL_FONT_DIR, else <source tree>/.deps/fonts
// [x] "Micro5-Regular" and "Finlandica-Regular" (its 400/500/600/700 files stand for the weight axis)
// [x] any font file by path
// [x] a face that cannot load is an error value naming the file; the caller picks a fallback
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/image/Image.h"

typedef struct _cairo_font_face cairo_font_face_t;

namespace tavrel::image {

enum class BrandFont { micro5, finlandica400, finlandica500, finlandica600, finlandica700 };

// Where the npm font packages live.
std::filesystem::path fontRoot();
// The WOFF file of `font` under `root`.
std::filesystem::path brandFontFile(BrandFont font, const std::filesystem::path& root = fontRoot());
// The name a brand font is known by ("Micro5-Regular", "Finlandica-Regular").
std::string_view brandFontName(BrandFont font);

// A loaded face; shared by any number of canvases on any threads.
class Font {
public:
    struct Loaded;
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The face in `file`, or an error text naming the file and what failed.
    static Loaded load(const std::filesystem::path& file);
    static Loaded load(BrandFont font, const std::filesystem::path& root = fontRoot());

    // The advance width of `utf8` at `size` pixels.
    double measure(double size, std::string_view utf8) const;
    // The face's line metrics at `size` pixels: a line of text is `height` tall, its baseline
    // `ascent` below its top.
    struct Metrics {
        double ascent = 0, descent = 0, height = 0;
    };
    Metrics metrics(double size) const;
    cairo_font_face_t* face() const { return face_; }

private:
    explicit Font(cairo_font_face_t* face) : face_(face) {}
    cairo_font_face_t* face_;
};

struct Font::Loaded {
    std::shared_ptr<const Font> font;  // none on failure
    std::string error;                 // empty on success
};

}  // namespace tavrel::image
