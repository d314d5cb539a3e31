/*
 * Draws into cairo ARGB32 surfaces and turns them into shared, read-only pictures. A surface has
 * one owner at a time: a canvas draws into it, finish() hands it to an image, and the image's
 * destructor offers it to the recycler it came with or destroys it. The pool and the canvases and
 * images made from it share that recycler, so its mutex and closed flag decide where a surface
 * ends up whichever of them dies first. Code that touches the bytes directly flushes the surface
 * first and marks it dirty after writing, as cairo requires.
 */
#include "platform/image/Image.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include <cairo.h>

#include "platform/paths/AtomicFile.h"

namespace tavrel::image {

// [SECTION] Helpers
// [SECTION] Image and its recycler
// [SECTION] Surface pool
// [SECTION] Canvas
// [SECTION] False colour

// ---- [SECTION] Helpers ----

namespace {

cairo_operator_t cairoOperator(BlendOp op) {
    switch (op) {
        case BlendOp::source: return CAIRO_OPERATOR_SOURCE;
        case BlendOp::sourceOver: return CAIRO_OPERATOR_OVER;
        case BlendOp::lighten: return CAIRO_OPERATOR_LIGHTEN;
        case BlendOp::darken: return CAIRO_OPERATOR_DARKEN;
        case BlendOp::difference: return CAIRO_OPERATOR_DIFFERENCE;
        case BlendOp::plusLighter: return CAIRO_OPERATOR_ADD;
    }
    // Reached only by a value outside the enumerators; it then draws as sourceOver.
    return CAIRO_OPERATOR_OVER;
}

// A surface of this thread's own over an image's pixels: cairo objects are never shared
// between threads, only the bytes, which no one writes once the image exists.
class ReadWrap {
public:
    // The cast is there because cairo takes a mutable pointer; the wrap serves only as a source
    // for drawing and PNG encoding. It borrows the bytes and does not hold the image, so the image
    // must outlive it.
    explicit ReadWrap(const Image& image)
        : surface_(cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32,
                                                       image.width(), image.height(), image.stride())) {}
    ~ReadWrap() { cairo_surface_destroy(surface_); }
    ReadWrap(const ReadWrap&) = delete;
    ReadWrap& operator=(const ReadWrap&) = delete;
    cairo_surface_t* get() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

// Cairo reports failure through an error surface, not a null pointer. Such a surface is destroyed
// here and becomes nullptr, so callers need just one null check.
cairo_surface_t* newSurface(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

// The y axis flips, so the rectangle's top edge (y + height) sets the pixel y. On a 200 × 100
// picture, unit (0.25, 0.1, 0.5, 0.3) becomes x 50, y (1 − 0.1 − 0.3) × 100 = 60, width 100,
// height 30.
PixelRect toPixels(const UnitRect& unit, int width, int height) {
    return {unit.x * width, (1.0 - unit.y - unit.height) * height, unit.width * width, unit.height * height};
}

// ---- [SECTION] Image and its recycler ----

// The shared side of a pool: images hold it, so a surface can find its way back after the pool
// itself is gone (it is then destroyed).
namespace detail {
// Lives as long as its last holder, be it the pool, a canvas or an image. Surfaces in `free`
// belong to the recycler until acquire() pops them or the pool's destructor drains them.
struct Recycler {
    std::mutex mutex;
    std::vector<cairo_surface_t*> free;  // guarded by mutex
    std::size_t maxFree = 0;
    bool closed = false;  // set when the pool dies; guarded by mutex

    // Keeps `s` when there is room; otherwise the caller destroys it.
    bool take(cairo_surface_t* s) {
        std::lock_guard lock(mutex);
        // `closed` is tested under the same lock the pool's destructor sets it with. Otherwise a
        // surface could be pushed after the final drain, and nothing would destroy it.
        if (closed || free.size() >= maxFree) return false;
        free.push_back(s);
        return true;
    }
};
}  // namespace detail

// Takes over the caller's reference to `surface`, which must not be null and must already be
// flushed: `data_` is read straight from memory from here on.
Image::Image(cairo_surface_t* surface, std::shared_ptr<detail::Recycler> recycler)
    : surface_(surface),
      recycler_(std::move(recycler)),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      stride_(cairo_image_surface_get_stride(surface)),
      data_(cairo_image_surface_get_data(surface)) {}

Image::~Image() {
    if (!recycler_ || !recycler_->take(surface_)) cairo_surface_destroy(surface_);
}

ImageRef Image::fromBGRA(int width, int height, int stride, const std::uint8_t* bytes) {
    // Zero or negative sizes get past this test when the stride allows it, and are turned away by
    // newSurface().
    if (!bytes || stride < width * 4) return nullptr;
    cairo_surface_t* s = newSurface(width, height);
    if (!s) return nullptr;
    cairo_surface_flush(s);
    unsigned char* dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    // Copied row by row, as cairo picks its own stride. The widening to ptrdiff_t keeps the row
    // offset from overflowing int on large pictures.
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes + static_cast<std::ptrdiff_t>(y) * stride, width * 4,
                    dst + static_cast<std::ptrdiff_t>(y) * dstStride);
    cairo_surface_mark_dirty(s);
    return ImageRef(new Image(s, nullptr));
}

ImageRef Image::filled(int width, int height, Rgba colour) {
    auto canvas = Canvas::make(width, height);
    if (!canvas) return nullptr;
    canvas->clear(colour);
    return std::move(*canvas).finish();
}

Pixel Image::pixel(int x, int y) const {
    assert(x >= 0 && y >= 0 && x < width_ && y < height_ && "pixel outside the image");
    const std::uint8_t* p = data_ + static_cast<std::ptrdiff_t>(y) * stride_ + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The whole PNG is encoded in memory before the file is touched, so an encoding failure leaves
// whatever was at `path` as it was.
std::string Image::writePNG(const std::filesystem::path& path) const {
    std::string bytes;
    ReadWrap wrap(*this);
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        wrap.get(),
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    if (status != CAIRO_STATUS_SUCCESS) return std::string("PNG encoding failed: ") + cairo_status_to_string(status);
    if (const std::error_code ec = paths::writeFileAtomically(path, bytes))
        return "cannot write " + path.string() + ": " + ec.message();
    return {};
}

// ---- [SECTION] Surface pool ----

SurfacePool::SurfacePool(int width, int height, std::size_t maxFree)
    : width_(width), height_(height), recycler_(std::make_shared<detail::Recycler>()) {
    // Set without the lock, before any canvas can share the recycler, and not changed afterwards.
    recycler_->maxFree = maxFree;
}

SurfacePool::~SurfacePool() {
    std::vector<cairo_surface_t*> free;
    {
        std::lock_guard lock(recycler_->mutex);
        recycler_->closed = true;
        // Swapped out under the lock and destroyed after it is released, so threads returning
        // surfaces don't wait for the frees. Surfaces still held by canvases or images are
        // destroyed by those, since take() now refuses them.
        free.swap(recycler_->free);
    }
    for (cairo_surface_t* s : free) cairo_surface_destroy(s);
}

std::optional<Canvas> SurfacePool::acquire() {
    cairo_surface_t* s = nullptr;
    {
        std::lock_guard lock(recycler_->mutex);
        if (!recycler_->free.empty()) {
            // The most recently returned surface goes out first, still holding its old pixels.
            s = recycler_->free.back();
            recycler_->free.pop_back();
        }
    }
    // Allocation happens outside the lock. An empty list is no limit: maxFree bounds the idle
    // surfaces, not those in use.
    if (!s) s = newSurface(width_, height_);
    if (!s) return std::nullopt;
    return Canvas(s, recycler_);
}

std::size_t SurfacePool::freeCount() const {
    std::lock_guard lock(recycler_->mutex);
    return recycler_->free.size();
}

// ---- [SECTION] Canvas ----

Canvas::Canvas(cairo_surface_t* surface, std::shared_ptr<detail::Recycler> recycler)
    : surface_(surface),
      cr_(cairo_create(surface)),
      recycler_(std::move(recycler)),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)) {}

std::optional<Canvas> Canvas::make(int width, int height) {
    cairo_surface_t* s = newSurface(width, height);
    if (!s) return std::nullopt;
    return Canvas(s, nullptr);
}

std::optional<Canvas> Canvas::wrap(std::uint8_t* bgra, int width, int height, int stride) {
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return std::nullopt;
    // Cairo does not own `bgra`: destroying the surface later leaves the caller's bytes alone. No
    // recycler is passed either, so this surface can't enter a pool.
    cairo_surface_t* s = cairo_image_surface_create_for_data(bgra, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return std::nullopt;
    }
    return Canvas(s, nullptr);
}

// The moved-from canvas keeps its size but has no surface or context, so its release() does
// nothing.
Canvas::Canvas(Canvas&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      cr_(std::exchange(other.cr_, nullptr)),
      recycler_(std::move(other.recycler_)),
      width_(other.width_),
      height_(other.height_) {}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
    // Without this test a self-move would release the very surface it is about to take.
    if (this != &other) {
        release();
        surface_ = std::exchange(other.surface_, nullptr);
        cr_ = std::exchange(other.cr_, nullptr);
        recycler_ = std::move(other.recycler_);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

Canvas::~Canvas() { release(); }

void Canvas::release() {
    // The context goes first because it holds its own reference to the surface. Once take()
    // accepts the surface another thread may acquire it at once, and no context of ours may still
    // be attached.
    if (cr_) cairo_destroy(cr_);
    cr_ = nullptr;
    if (surface_ && (!recycler_ || !recycler_->take(surface_))) cairo_surface_destroy(surface_);
    surface_ = nullptr;
}

void Canvas::pushClip(const PixelRect& rect) {
    assert(cr_ && "drawing into a finished canvas");
    // Paired with the restore in popClip(), so the calls must balance. cairo_clip intersects with
    // the clip in force, which makes a nested clip only ever narrower.
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr_);
}

void Canvas::popClip() {
    assert(cr_ && "drawing into a finished canvas");
    cairo_restore(cr_);
}

void Canvas::clear(Rgba colour) {
    assert(cr_ && "drawing into a finished canvas");
    cairo_save(cr_);
    // SOURCE replaces the pixels; with the default OVER, a transparent colour would change
    // nothing. The paint still obeys any pushed clip.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, colour.a);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Canvas::copy(const Image& src) {
    // draw() touches only the area the image covers, so a smaller image would otherwise leave old
    // pixels around it.
    clear();
    draw(src, {}, BlendOp::source);
}

void Canvas::draw(const Image& src, const Placement& at, BlendOp op, double alpha, std::optional<PixelRect> crop) {
    assert(cr_ && "drawing into a finished canvas");
    // Written as !(v > 0) so that NaN is refused along with zero and negative values. A NaN or
    // infinite number in the matrix would put the context into a lasting error state.
    if (!(at.scale > 0) || !finite(at.scale) || !finite(at.x) || !finite(at.y) || !(alpha > 0)) return;
    const double w = src.width() * at.scale, h = src.height() * at.scale;
    cairo_save(cr_);
    // This clip is what confines the picture: the pattern below extends its edge pixels without
    // end and would otherwise smear them over the whole canvas.
    cairo_rectangle(cr_, at.x, at.y, w, h);
    cairo_clip(cr_);
    if (crop) {
        // In canvas pixels, not image pixels; it narrows the clip just set.
        cairo_rectangle(cr_, crop->x, crop->y, crop->width, crop->height);
        cairo_clip(cr_);
    }
    cairo_set_operator(cr_, cairoOperator(op));
    ReadWrap wrap(src);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(wrap.get());
    cairo_matrix_t m;
    // A pattern matrix maps canvas to image, the inverse of the placement. With scale 2 and x 10,
    // canvas x 30 gives 30 × 0.5 − 5 = 10 in the image.
    cairo_matrix_init(&m, 1 / at.scale, 0, 0, 1 / at.scale, -at.x / at.scale, -at.y / at.scale);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    // At scale 1 on whole pixels each canvas pixel meets exactly one image pixel, so NEAREST
    // copies it unchanged without the cost of filtering.
    const bool exact = at.scale == 1 && at.x == std::floor(at.x) && at.y == std::floor(at.y);
    cairo_pattern_set_filter(pattern, exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
    cairo_set_source(cr_, pattern);
    if (alpha >= 1)
        cairo_paint(cr_);
    else
        cairo_paint_with_alpha(cr_, alpha);
    // The context holds its own reference to the pattern until the restore below drops it. After
    // that nothing in the canvas refers to the image's bytes, and `src` may go away.
    cairo_pattern_destroy(pattern);
    cairo_restore(cr_);
}

// With amount 0.25, a channel at 100 under a source at 200 becomes 100 × 0.75 + 200 × 0.25 = 125.
// Pixels outside `src` keep their value, and a NaN amount does nothing.
void Canvas::mix(const Image& src, double amount) {
    if (!(amount > 0)) return;
    // SOURCE through a constant mask is a lerp: dst × (1 − a) + src × a.
    draw(src, {}, BlendOp::source, std::min(amount, 1.0));
}

void Canvas::fillPolygon(std::span<const Point> points, Rgba colour, BlendOp op) {
    assert(cr_ && "drawing into a finished canvas");
    if (points.size() < 3) return;
    cairo_save(cr_);
    cairo_set_operator(cr_, cairoOperator(op));
    cairo_set_source_rgba(cr_, colour.r, colour.g, colour.b, colour.a);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    // Drops any path left on the context, which would otherwise be filled too.
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Canvas::fillRect(const PixelRect& rect, Rgba colour, BlendOp op) {
    const Point corners[] = {{rect.x, rect.y},
                             {rect.x + rect.width, rect.y},
                             {rect.x + rect.width, rect.y + rect.height},
                             {rect.x, rect.y + rect.height}};
    fillPolygon(corners, colour, op);
}

Pixel Canvas::pixel(int x, int y) {
    assert(surface_ && x >= 0 && y >= 0 && x < width_ && y < height_ && "pixel outside the canvas");
    // Drawing may still be pending inside cairo; the flush brings it to memory before the bytes
    // are read.
    cairo_surface_flush(surface_);
    const unsigned char* p = cairo_image_surface_get_data(surface_) +
                             static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

ImageRef Canvas::finish() && {
    assert(surface_ && "finishing a canvas twice");
    // The context ends before the flush, so nothing can draw into the surface once an image owns
    // it. Both members are handed over, leaving this canvas's destructor nothing to release.
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_flush(surface_);
    ImageRef image(new Image(std::exchange(surface_, nullptr), std::move(recycler_)));
    return image;
}

// ---- [SECTION] False colour ----

ImageRef falseColor(const Image& src, Rgba dark, Rgba light) {
    cairo_surface_t* s = newSurface(src.width(), src.height());
    if (!s) return nullptr;
    cairo_surface_flush(s);
    unsigned char* out = cairo_image_surface_get_data(s);
    const int outStride = cairo_image_surface_get_stride(s);
    // Clamped before rounding, so the cast can't wrap: 1.2 gives 255, and 0.5 gives lround(127.5)
    // = 128.
    auto channel = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (int y = 0; y < src.height(); ++y) {
        const std::uint8_t* in = src.data() + static_cast<std::ptrdiff_t>(y) * src.stride();
        unsigned char* o = out + static_cast<std::ptrdiff_t>(y) * outStride;
        for (int x = 0; x < src.width(); ++x, in += 4, o += 4) {
            const int a = in[3];
            // Avoids dividing by zero below; a fully transparent pixel stays so whatever the two
            // colours are.
            if (a == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Straight colour from premultiplied bytes.
            const double b = in[0] / double(a), g = in[1] / double(a), r = in[2] / double(a);
            // The weights add up to 1, so straight white gives 1. The clamp catches bytes that
            // exceed their alpha, which would give more than 1.
            const double lum = std::clamp(0.2125 * r + 0.7154 * g + 0.0721 * b, 0.0, 1.0);
            const double alpha = a / 255.0;
            const double oa = dark.a + (light.a - dark.a) * lum;
            // The output is premultiplied by the source's alpha times the ramp's. From opaque
            // black to opaque white, bytes (64, 64, 64, 128) have luminance 0.5 and k = 128 / 255,
            // so the colour is 0.5 × k × 255 = 64 and the alpha stays 128.
            const double k = alpha * oa;
            o[0] = channel((dark.b + (light.b - dark.b) * lum) * k);
            o[1] = channel((dark.g + (light.g - dark.g) * lum) * k);
            o[2] = channel((dark.r + (light.r - dark.r) * lum) * k);
            o[3] = channel(k);
        }
    }
    cairo_surface_mark_dirty(s);
    return ImageRef(new Image(s, nullptr));
}

}  // namespace tavrel::image
