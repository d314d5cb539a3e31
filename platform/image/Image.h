#pragma once
// Pictures: premultiplied BGRA images on cairo image surfaces, headless.
//
// [x] Image: immutable, shared as ImageRef; pixels as bytes; PNG output
// [x] Canvas: the one mutable picture; draws images scaled, moved and cropped with source-over,
//     lighten, darken, difference or plus-lighter, mixes toward an image at an opacity, fills
//     shapes
// [x] SurfacePool: a bounded free list of same-sized surfaces, refilled as images die
// [x] falseColor: a luminance lerp between two colours, per pixel
// [x] tripleInto: an image at three times its size into rows the caller owns; the movie's
//     planar tripling (platform/media/TripledYUV) is checked against it
// [x] toPixels: bottom-left unit rectangles to top-down pixel rectangles
// [x] text through cairo-ft (Text.h)
//
// Threads: an Image may be read from any thread at once; a Canvas belongs to one thread at a
// time. Drawing an Image wraps its pixels in a surface of the drawing thread's own, so no cairo
// object is ever shared between threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace tavrel::image {

class Canvas;
class Image;
class Font;
using ImageRef = std::shared_ptr<const Image>;

namespace detail {
struct Recycler;  // the shared side of a SurfacePool
}

// Straight (not premultiplied) colour components, 0…1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};
inline constexpr Rgba kTransparent{0, 0, 0, 0};

// One stored pixel: premultiplied, in memory order.
struct Pixel {
    std::uint8_t b = 0, g = 0, r = 0, a = 0;
    bool operator==(const Pixel&) const = default;
};

struct Point {
    double x = 0, y = 0;
};

// Pixels, origin top-left, y down (cairo's space).
struct PixelRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Unit coordinates, origin bottom-left, y up: the whole picture is (0, 0, 1, 1).
struct UnitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const UnitRect&) const = default;
};

// The one conversion between the two: a unit rectangle on a width × height picture.
PixelRect toPixels(const UnitRect& unit, int width, int height);

// Where a drawn image lands: scaled by `scale` about its top-left corner, which then sits at
// (x, y) of the canvas.
struct Placement {
    double scale = 1;
    double x = 0, y = 0;
};

enum class BlendOp {
    source,       // replaces what is below
    sourceOver,   // the image over what is below
    lighten,      // per channel the lighter
    darken,       // per channel the darker
    difference,   // per channel |a − b|
    plusLighter,  // sum, saturating
};

// An immutable picture. Made by Canvas::finish, fromBGRA or filled; its surface goes back to
// its pool (when it came from one) as the last holder lets go.
class Image {
public:
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Copies premultiplied BGRA rows. None when memory runs out or a size is not positive.
    static ImageRef fromBGRA(int width, int height, int stride, const std::uint8_t* bytes);
    static ImageRef filled(int width, int height, Rgba colour);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    // Premultiplied BGRA rows, `stride` bytes apart; valid while the image lives.
    const std::uint8_t* data() const { return data_; }
    Pixel pixel(int x, int y) const;

    // PNG bytes, for artefacts and exports; written through a temporary file and renamed.
    // Returns the empty text on success, else what failed.
    std::string writePNG(const std::filesystem::path& path) const;

private:
    friend class Canvas;
    friend ImageRef falseColor(const Image&, Rgba, Rgba);
    Image(cairo_surface_t* surface, std::shared_ptr<detail::Recycler> recycler);

    cairo_surface_t* surface_;
    std::shared_ptr<detail::Recycler> recycler_;  // none: the surface is destroyed with the image
    int width_, height_, stride_;
    const std::uint8_t* data_;
};

// A bounded free list of width × height surfaces. acquire() takes one (or makes one); a finished
// image returns its surface here when it dies, unless the list already holds `maxFree`.
// Any thread.
class SurfacePool {
public:
    SurfacePool(int width, int height, std::size_t maxFree);
    ~SurfacePool();
    SurfacePool(const SurfacePool&) = delete;
    SurfacePool& operator=(const SurfacePool&) = delete;

    // A canvas whose pixels are undefined (a recycled picture): paint every pixel, starting
    // with clear() or copy(). None when memory runs out.
    std::optional<Canvas> acquire();
    std::size_t freeCount() const;
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    std::shared_ptr<detail::Recycler> recycler_;
};

// The one mutable picture: draw into it on one thread, then finish() it into an Image.
class Canvas {
public:
    // A transparent canvas of its own. None when memory runs out or a size is not positive.
    static std::optional<Canvas> make(int width, int height);
    // A canvas over premultiplied BGRA rows the caller owns (an encoder's frame), which must
    // outlive it. Never finish() it: the pixels are not the canvas's to hand on.
    static std::optional<Canvas> wrap(std::uint8_t* bgra, int width, int height, int stride);
    Canvas(Canvas&& other) noexcept;
    Canvas& operator=(Canvas&& other) noexcept;
    ~Canvas();

    int width() const { return width_; }
    int height() const { return height_; }

    // Every pixel becomes `colour`.
    void clear(Rgba colour = kTransparent);
    // Every pixel becomes the image's; a smaller image leaves the rest transparent.
    void copy(const Image& src);
    // Draws `src` at `at` with `op`, limited to the placed image and, when given, to `crop`.
    // Scaled pictures are sampled bilinearly with their edge pixels held (no fade at borders).
    void draw(const Image& src, const Placement& at, BlendOp op = BlendOp::sourceOver, double alpha = 1,
              std::optional<PixelRect> crop = std::nullopt);
    // Each pixel becomes this × (1 − amount) + src × amount (amount clamped to 0…1).
    void mix(const Image& src, double amount);
    // A closed polygon, non-zero winding, antialiased.
    void fillPolygon(std::span<const Point> points, Rgba colour, BlendOp op = BlendOp::sourceOver);
    void fillRect(const PixelRect& rect, Rgba colour, BlendOp op = BlendOp::sourceOver);
    // Limits drawing to `rect` until popClip(); clips nest.
    void pushClip(const PixelRect& rect);
    void popClip();
    // Text with its baseline's left end at (x, baseline), `size` pixels high (Text.h).
    void drawText(const Font& font, double size, double x, double baseline, Rgba colour, std::string_view utf8);

    Pixel pixel(int x, int y);
    // The canvas becomes an image; the canvas is left empty.
    ImageRef finish() &&;

private:
    friend class SurfacePool;
    Canvas(cairo_surface_t* surface, std::shared_ptr<detail::Recycler> recycler);
    void release();

    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::shared_ptr<detail::Recycler> recycler_;
    int width_ = 0, height_ = 0;
};

// Core Image's false colour: each pixel's luminance (Rec. 709 weights of its straight colour)
// picks a colour between `dark` (0) and `light` (1); the pixel keeps its opacity. None when
// memory runs out.
ImageRef falseColor(const Image& src, Rgba dark, Rgba light);

// `src` at exactly three times its size into premultiplied BGRA rows `dstStride` bytes apart
// (3·width × 3·height pixels): Canvas::draw's scale of 3 with BlendOp::source (bilinear about
// pixel centres, edge pixels held) within one level per channel, at a fraction of its cost.
// False, writing nothing, when a size or the stride does not fit.
bool tripleInto(const Image& src, std::uint8_t* dst, int dstStride);

}  // namespace tavrel::image
