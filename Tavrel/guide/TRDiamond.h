#pragma once
// The guide's emblem: a faceted gem in software 3-D, turning about its vertical axis and bobbing,
// lit from the upper left in four posterised tone bands dithered into each other, over a soft
// glow and an optional floor shadow. The geometry is pure and tested headless; render() draws one
// frame with cairo into a premultiplied BGRA image, and TRDiamondView uploads it only when the
// frame changed.
#include <array>
#include <vector>

#include "platform/image/Image.h"

namespace tavrel {

struct TRDiamond {
    struct V {
        double x = 0, y = 0, z = 0;
    };
    // One face after turning: its corners, its outward unit normal and its depth (centroid z).
    struct Face {
        std::array<V, 3> corners;
        V normal;
        double depth = 0;
    };
    struct Tone {
        int band = 0;     // 0, 1 or 2
        double frac = 0;  // how far toward band + 1
    };
    struct Band {
        double black = 0, white = 0;  // overlay opacities
    };
    // Where a w × h frame puts the gem: size s, centre (cx, cy).
    struct Frame {
        double w = 0, h = 0, s = 0, cx = 0, cy = 0;
        Frame(double w, double h, double bob);
    };
    struct Cell {
        int column = 0, row = 0;
    };

    static constexpr double kStillAngle = 0.55;  // the pose drawn when motion is reduced
    static constexpr double kBobPeriod = 2.2;
    static constexpr double kTilt = 0.3;

    // The model: 6 girdle vertices, then the upper apex (6) and the lower apex (7).
    static const std::array<V, 8>& vertices();
    // Corner indices of the 12 faces: the six upper ones, then the six lower ones.
    static const std::array<std::array<int, 3>, 12>& faceIndices();
    static const V& light();
    static const std::array<Band, 4>& bands();
    static const std::array<double, 16>& bayer();

    static double angleAt(double t, double period);  // 2π × frac(t / period)
    static double bobAt(double t);                   // sin(2π t / 2.2)

    // Turned by `angle` about y, then tilted toward the viewer about x.
    static V turn(V v, double angle);
    // The face of three turned corners; its normal points away from the gem's centre.
    static Face face(V a, V b, V c);
    // Only faces toward the viewer are drawn; edge-on ones are not.
    static bool facesViewer(const Face& f) { return f.normal.z > 0; }
    // The faces toward the viewer, farthest first.
    static std::vector<Face> visibleFaces(double angle);
    static Tone tone(V normal);
    // Where a point lands in the frame (perspective from a viewer at distance 4).
    static V project(V v, const Frame& frame);
    // The dither cells of size `cell` in a bounding box whose threshold is below `frac`.
    static std::vector<Cell> ditherCells(double minX, double minY, double maxX, double maxY, double cell, double frac);

    // One frame, `scale` pixels per point, into a w × h point picture. None when memory runs out.
    static image::ImageRef render(int w, int h, double scale, image::Rgba tint, bool floorShadow, double angle,
                                  double bob);
};

}  // namespace tavrel
