/*
 * Maps a family app's id to its accent by a plain chain of comparisons, with the dim grey as the
 * fallback.
 */
#include "Tavrel/kit/TRPalette.h"

namespace tavrel {

Color accentColor(std::string_view forApp) {
    if (forApp == "skorra") return TRPalette::accentSkorra;
    if (forApp == "noxa") return TRPalette::accentNoxa;
    if (forApp == "tavrel") return TRPalette::accentTavrel;
    if (forApp == "velmo") return TRPalette::accentVelmo;
    if (forApp == "hallorn") return TRPalette::accentHallorn;
    return TRPalette::dim;
}

}  // namespace tavrel
