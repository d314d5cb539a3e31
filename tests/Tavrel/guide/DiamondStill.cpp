// Renders the emblem as the app would now to a PNG: the still pose when motion is reduced
// (TAVREL_REDUCE_MOTION=1), else the pose of this moment. Usage: guide_diamond_still <out.png>
#include <chrono>
#include <cstdio>

#include "Tavrel/guide/ReduceMotion.h"
#include "Tavrel/guide/TRDiamond.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
        return 2;
    }
    using namespace tavrel;
    const bool still = readReduceMotion();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const auto frame =
        TRDiamond::render(68, 96, 2, {1, 0, 0.502, 1}, true,
                          still ? TRDiamond::kStillAngle : TRDiamond::angleAt(t, 3.2), still ? 0 : TRDiamond::bobAt(t));
    if (!frame) return 1;
    const std::string error = frame->writePNG(argv[1]);
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return error.empty() ? 0 : 1;
}
