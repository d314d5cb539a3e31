/*
 * Draws a slowly turning gem as a software-rendered picture, with tone bands and ordered dithering
 * in place of smooth shading. A fixed solid of eight corners is spun and tilted, faces turned away
 * are dropped, and the rest are sorted far to near, shaded against one light and projected.
 * render() paints the optional shadow first, then the glow, then the faces, so each later layer
 * covers the earlier ones. The geometry tables are built once and never change, and a frame
 * depends only on the arguments passed in.
 */
#include "Tavrel/guide/TRDiamond.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tavrel {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

TRDiamond::V sub(TRDiamond::V a, TRDiamond::V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
TRDiamond::V cross(TRDiamond::V a, TRDiamond::V b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(TRDiamond::V a, TRDiamond::V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Three passes of a running box average along rows, then columns: close to a Gaussian, which
// cairo does not have. A8 rows, `stride` bytes apart.
void boxBlur(std::uint8_t* data, int w, int h, int stride, int radius) {
    // Averages go to this scratch line first, because the sliding window still needs the unblurred
    // samples behind it; it is sized for the longer side to serve both directions.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max(w, h)));
    const auto pass = [&](int count, int length, auto at) {
        for (int i = 0; i < count; ++i) {
            int sum = 0;
            const int window = 2 * radius + 1;
            // Samples beyond the edge count as zero, so the blur fades out at the borders.
            for (int k = -radius; k <= radius; ++k) sum += (k >= 0 && k < length) ? at(i, k) : 0;
            for (int k = 0; k < length; ++k) {
                // Adding half the window rounds to nearest: with radius 1 and a sum of 500, (500 +
                // 1) / 3 gives 167. A full window of 255s still gives 255, so the byte cannot
                // overflow.
                line[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((sum + window / 2) / window);
                const int out = k - radius, in = k + radius + 1;
                sum += (in < length ? at(i, in) : 0) - (out >= 0 ? at(i, out) : 0);
            }
            for (int k = 0; k < length; ++k) at(i, k) = line[static_cast<std::size_t>(k)];
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(h, w, [&](int y, int x) -> std::uint8_t& { return data[y * stride + x]; });
        pass(w, h, [&](int x, int y) -> std::uint8_t& { return data[y * stride + x]; });
    }
}

void setSource(cairo_t* cr, image::Rgba c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

// Lays a band's black or white over the current path and keeps that path, so the caller must clear
// it before starting another shape.
void fillBand(cairo_t* cr, const TRDiamond::Band& band) {
    if (band.black > 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, band.black);
        cairo_fill_preserve(cr);
    }
    if (band.white > 0) {
        cairo_set_source_rgba(cr, 1, 1, 1, band.white);
        cairo_fill_preserve(cr);
    }
}

}  // namespace

TRDiamond::Frame::Frame(double w, double h, double bob) : w(w), h(h), s(std::min(w, h)) {
    // Screen y grows downward, so bob 1 is the lowest point, 0.01 s above the middle, and bob -1
    // the highest, 0.11 s above it.
    cx = w / 2;
    cy = h / 2 - 0.06 * s + 0.05 * s * bob;
}

// Corners 0 to 5 form a ring at 60 degree steps, 6 is the top point and 7 the bottom one;
// faceIndices() relies on this numbering. The origin lies inside the solid, which face() needs to
// tell outward from inward.
const std::array<TRDiamond::V, 8>& TRDiamond::vertices() {
    static const std::array<V, 8> list = [] {
        std::array<V, 8> v{};
        for (int i = 0; i < 6; ++i)
            v[static_cast<std::size_t>(i)] = {0.66 * std::cos(kTwoPi * i / 6), 0.12, 0.66 * std::sin(kTwoPi * i / 6)};
        v[6] = {0, 0.95, 0};
        v[7] = {0, -1.3, 0};
        return v;
    }();
    return list;
}

const std::array<std::array<int, 3>, 12>& TRDiamond::faceIndices() {
    static const std::array<std::array<int, 3>, 12> list = [] {
        std::array<std::array<int, 3>, 12> f{};
        for (int i = 0; i < 6; ++i) {
            // Wraps the ring: side 5 joins corner 5 back to corner 0.
            const int j = (i + 1) % 6;
            f[static_cast<std::size_t>(i)] = {6, i, j};
            f[static_cast<std::size_t>(6 + i)] = {7, j, i};
        }
        return f;
    }();
    return list;
}

// Scaled to length 1 so that its dot product with a unit normal is the cosine of the angle between
// them, as tone() expects.
const TRDiamond::V& TRDiamond::light() {
    static const V unit = [] {
        const V v{-0.45, 0.8, 0.55};
        const double n = std::sqrt(dot(v, v));
        return V{v.x / n, v.y / n, v.z / n};
    }();
    return unit;
}

// Indexed by tone(), which returns 0 to 2, and by drawFace, which also reads the entry after it,
// so all four are needed.
const std::array<TRDiamond::Band, 4>& TRDiamond::bands() {
    static const std::array<Band, 4> list{{{0.74, 0}, {0.44, 0}, {0, 0}, {0, 0.42}}};
    return list;
}

const std::array<double, 16>& TRDiamond::bayer() {
    static const std::array<double, 16> list = [] {
        constexpr int matrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        std::array<double, 16> t{};
        // The half step centres the thresholds, which run from 0.03125 to 0.96875. A fraction of
        // 0.5 therefore lights exactly 8 cells of each 16, and a fraction of 0 lights none.
        for (int i = 0; i < 16; ++i) t[static_cast<std::size_t>(i)] = (matrix[i] + 0.5) / 16;
        return t;
    }();
    return list;
}

// Dropping whole turns keeps the angle within one turn, for negative times too: t = -1 with period
// 4 is -0.25 turns, which becomes 0.75. The period must not be zero.
double TRDiamond::angleAt(double t, double period) {
    const double turns = t / period;
    return kTwoPi * (turns - std::floor(turns));
}

double TRDiamond::bobAt(double t) { return std::sin(kTwoPi * t / kBobPeriod); }

// Spins about the vertical axis first and tilts second, so the lean toward the viewer stays fixed
// while the gem turns; the other order would make the axis itself swing round.
TRDiamond::V TRDiamond::turn(V v, double angle) {
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double x = v.x * ca + v.z * sa;
    const double z = v.z * ca - v.x * sa;
    const double ct = std::cos(kTilt), st = std::sin(kTilt);
    return {x, v.y * ct - z * st, v.y * st + z * ct};
}

TRDiamond::Face TRDiamond::face(V a, V b, V c) {
    V n = cross(sub(b, a), sub(c, a));
    // The floor keeps a triangle with no area from dividing by zero.
    const double length = std::max(std::sqrt(dot(n, n)), 1e-9);
    n = {n.x / length, n.y / length, n.z / length};
    const V centroid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    // The solid is convex around the origin, so an outward normal points the same way as the
    // face's centroid. Flipping the others makes the winding of the corner indices irrelevant.
    if (dot(centroid, n) < 0) n = {-n.x, -n.y, -n.z};
    return {{a, b, c}, n, centroid.z};
}

std::vector<TRDiamond::Face> TRDiamond::visibleFaces(double angle) {
    std::array<V, 8> turned{};
    for (std::size_t i = 0; i < 8; ++i) turned[i] = turn(vertices()[i], angle);
    std::vector<Face> faces;
    faces.reserve(12);
    for (const auto& idx : faceIndices()) {
        Face f = face(turned[static_cast<std::size_t>(idx[0])], turned[static_cast<std::size_t>(idx[1])],
                      turned[static_cast<std::size_t>(idx[2])]);
        if (facesViewer(f)) faces.push_back(f);
    }
    // Far faces come first so nearer ones paint over them; the stable sort keeps faces of equal
    // depth in table order.
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.depth < b.depth; });
    return faces;
}

TRDiamond::Tone TRDiamond::tone(V normal) {
    const double lambert = std::max(dot(normal, light()), 0.0);
    // Unlit faces keep 0.1, giving level 0.3: band 0, with 0.3 of its cells aimed at band 1. Full
    // light is capped at 0.999, giving level 2.997 and band 2; reaching 3 would send drawFace past
    // the last band.
    const double shade = std::min(0.9 * lambert + 0.1, 0.999);
    const double level = 3 * shade;
    const int band = static_cast<int>(level);
    return {band, level - band};
}

TRDiamond::V TRDiamond::project(V v, const Frame& frame) {
    const double r = 0.335 * frame.s;
    // Perspective from a viewer 4 units away: z = 1 enlarges by 4/3 and z = -1 shrinks to 0.8. No
    // corner is more than 1.3 from the origin, so the divisor stays well above zero.
    const double p = 4 / (4 - v.z);
    return {frame.cx + r * v.x * p, frame.cy - r * v.y * p, v.z};
}

std::vector<TRDiamond::Cell> TRDiamond::ditherCells(double minX, double minY, double maxX, double maxY, double cell,
                                                    double frac) {
    std::vector<Cell> cells;
    // Cells are counted from the picture's origin, not from the face's box, so the pattern runs on
    // unbroken across neighbouring faces. Rounding outward includes partly covered cells, which
    // drawFace clips.
    const int q0 = static_cast<int>(std::floor(minY / cell)), q1 = static_cast<int>(std::ceil(maxY / cell));
    const int m0 = static_cast<int>(std::floor(minX / cell)), m1 = static_cast<int>(std::ceil(maxX / cell));
    for (int q = q0; q < q1; ++q)
        for (int m = m0; m < m1; ++m) {
            // The remainder of a negative number is negative in C++, so it is shifted back into 0
            // to 3: -1 becomes 3.
            const int row = ((q % 4) + 4) % 4, column = ((m % 4) + 4) % 4;
            if (bayer()[static_cast<std::size_t>(4 * row + column)] < frac) cells.push_back({m, q});
        }
    return cells;
}

namespace {

// An ellipse under the gem that shrinks and fades as it rises.
void drawFloorShadow(cairo_t* cr, const TRDiamond::Frame& frame, image::Rgba tint, double bob) {
    const double s = frame.s;
    const double k = (bob + 1) / 2;
    cairo_save(cr);
    cairo_translate(cr, frame.cx, 0.86 * frame.h);
    cairo_scale(cr, s * (0.34 + 0.08 * k) / 2, 0.07 * s / 2);
    cairo_arc(cr, 0, 0, 1, 0, kTwoPi);
    // The path survives the restore, so the unit circle stays the stretched ellipse while the fill
    // uses the caller's matrix.
    cairo_restore(cr);
    setSource(cr, tint, 0.3 - 0.12 * k);
    cairo_fill(cr);
}

// The glow: an ellipse in an A8 mask of its own, blurred, then painted in the tint.
void drawGlow(cairo_t* cr, const TRDiamond::Frame& frame, int pw, int ph, double scale, image::Rgba tint) {
    const double s = frame.s;
    cairo_surface_t* glow = cairo_image_surface_create(CAIRO_FORMAT_A8, pw, ph);
    // If the mask cannot be made, the glow is skipped and the gem is still drawn.
    if (cairo_surface_status(glow) == CAIRO_STATUS_SUCCESS) {
        cairo_t* g = cairo_create(glow);
        cairo_scale(g, scale, scale);
        cairo_translate(g, frame.cx, frame.cy - 0.3 * s + 0.28 * s);
        cairo_scale(g, 0.22 * s, 0.28 * s);
        cairo_arc(g, 0, 0, 1, 0, kTwoPi);
        cairo_set_source_rgba(g, 0, 0, 0, 1);
        cairo_fill(g);
        cairo_destroy(g);
        // Cairo must finish its own drawing before the bytes are changed directly, and be told
        // afterwards that they changed.
        cairo_surface_flush(glow);
        // The radius is in device pixels: s = 100 at scale 2 gives 10.
        const int radius = std::max(1, static_cast<int>(std::lround(0.1 * s * scale / 2)));
        boxBlur(cairo_image_surface_get_data(glow), pw, ph, cairo_image_surface_get_stride(glow), radius);
        cairo_surface_mark_dirty(glow);
        cairo_save(cr);
        // The mask is already at device size; under the scaled matrix it would be enlarged a
        // second time.
        cairo_identity_matrix(cr);
        setSource(cr, tint, 0.22);
        cairo_mask_surface(cr, glow, 0, 0);
        cairo_restore(cr);
    }
    cairo_surface_destroy(glow);  // made anew for every frame
}

// One face in its tone band, dithered toward the next band by `cell`-sized squares.
void drawFace(cairo_t* cr, const TRDiamond::Face& f, const TRDiamond::Frame& frame, image::Rgba tint, double cell) {
    TRDiamond::V p[3];
    for (int i = 0; i < 3; ++i) p[i] = TRDiamond::project(f.corners[static_cast<std::size_t>(i)], frame);
    const TRDiamond::Tone t = TRDiamond::tone(f.normal);
    cairo_save(cr);
    // The layers are built in a group and painted once as a whole; popping the group also ends the
    // clip set inside it.
    cairo_push_group(cr);
    cairo_move_to(cr, p[0].x, p[0].y);
    cairo_line_to(cr, p[1].x, p[1].y);
    cairo_line_to(cr, p[2].x, p[2].y);
    cairo_close_path(cr);
    cairo_clip_preserve(cr);
    setSource(cr, tint, 1);
    cairo_fill_preserve(cr);
    fillBand(cr, TRDiamond::bands()[static_cast<std::size_t>(t.band)]);
    cairo_new_path(cr);
    // The lowest dither threshold is 0.03125, so a fraction this small would light no cell anyway.
    if (t.frac > 0.02) {
        const double minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
        const double minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
        for (const TRDiamond::Cell& c : TRDiamond::ditherCells(minX, minY, maxX, maxY, cell, t.frac))
            cairo_rectangle(cr, c.column * cell, c.row * cell, cell, cell);
        // A fresh coat of tint comes first so that, with an opaque tint, the next band's shade
        // does not add to the one underneath.
        setSource(cr, tint, 1);
        cairo_fill_preserve(cr);
        fillBand(cr, TRDiamond::bands()[static_cast<std::size_t>(t.band + 1)]);
        cairo_new_path(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

image::ImageRef TRDiamond::render(int w, int h, double scale, image::Rgba tint, bool floorShadow, double angle,
                                  double bob) {
    const int pw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int ph = std::max(1, static_cast<int>(std::lround(h * scale)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Cairo reports failure through a surface object, never a null pointer, so even this one
        // is released; callers get a null picture.
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    const Frame frame(w, h, bob);
    if (floorShadow) drawFloorShadow(cr, frame, tint, bob);
    drawGlow(cr, frame, pw, ph, scale, tint);
    // A 96 unit frame gets cells of 4, and anything under 24 units stays at 1.
    const double cell = std::max(frame.s / 24, 1.0);
    for (const Face& f : visibleFaces(angle)) drawFace(cr, f, frame, tint, cell);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The pixels belong to the surface, so the picture is made before the surface goes. ARGB32
    // words lie in memory as B, G, R, A on little-endian machines.
    image::ImageRef picture =
        image::Image::fromBGRA(pw, ph, cairo_image_surface_get_stride(surface), cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
    return picture;
}

}  // namespace tavrel
