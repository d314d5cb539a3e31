#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <limits>

#include "Tavrel/kit/FaceOpacity.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/SettingsKeys.h"
#include "Tavrel/kit/TRPalette.h"

namespace tavrel {
namespace {

TEST(Palette, AccentColorComparesIdsExactly) {
    const struct {
        const char* id;
        Color expected;
    } cases[] = {
        {"skorra", TRPalette::accentSkorra},
        {"noxa", TRPalette::accentNoxa},
        {"tavrel", TRPalette::accentTavrel},
        {"velmo", TRPalette::accentVelmo},
        {"hallorn", TRPalette::accentHallorn},
        {"Skorra", TRPalette::dim},
        {"", TRPalette::dim},
        {" noxa", TRPalette::dim},
        {"tavrelx", TRPalette::dim},
    };
    for (const auto& c : cases) EXPECT_EQ(accentColor(c.id), c.expected) << '"' << c.id << '"';
}

TEST(Palette, PackedColourKeepsComponentsAndOpacity) {
    EXPECT_EQ(TRPalette::background.packed(), IM_COL32(13, 17, 17, 255));
    EXPECT_EQ(TRPalette::dim.opacity(0.3f).packed(), IM_COL32(148, 148, 148, 77));
}

TEST(BrandFont, WeightAxisValues) {
    const struct {
        Weight weight;
        int axis;
    } cases[] = {
        {Weight::ultraLight, 400}, {Weight::thin, 400},   {Weight::light, 400},
        {Weight::regular, 400},    {Weight::medium, 500}, {Weight::semibold, 600},
        {Weight::bold, 700},       {Weight::heavy, 700},  {Weight::black, 700},
    };
    for (const auto& c : cases) EXPECT_EQ(brandFontAxisValue(c.weight), c.axis) << static_cast<int>(c.weight);
}

TEST(FaceOpacity, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        bool passthrough;
        std::optional<double> stored;
        double expected;
    } cases[] = {
        {false, 0.3, 1.0},
        {false, std::nullopt, 1.0},
        {true, std::nullopt, 0.55},
        {true, 0.05, 0.15},
        {true, 0.15, 0.15},
        {true, 0.4, 0.4},
        {true, 2.0, 1.0},
        {true, -3.0, 0.15},
        // A stored value that is not a finite number reads as absent.
        {true, nan, 0.55},
        {true, inf, 0.55},
        {true, -inf, 0.55},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(faceOpacity(c.passthrough, c.stored), c.expected)
            << c.passthrough << ' ' << (c.stored ? *c.stored : -99.0);
}

}  // namespace
}  // namespace tavrel

#include "platform/defaults/Settings.h"

namespace tavrel {
namespace {

TEST(FaceOpacity, ReadsTheStoreEachTime) {
    defaults::MemorySettings store;
    EXPECT_DOUBLE_EQ(faceOpacity(store), 1.0);
    store.set(keys::kFaceOpacity, 0.3);
    EXPECT_DOUBLE_EQ(faceOpacity(store), 1.0);  // passthrough off
    store.set(keys::kCameraPassthrough, true);
    EXPECT_DOUBLE_EQ(faceOpacity(store), 0.3);
    store.removeObject(keys::kFaceOpacity);
    EXPECT_DOUBLE_EQ(faceOpacity(store), 0.55);
    store.set(keys::kFaceOpacity, "0.9");  // text that is a number reads as one
    EXPECT_DOUBLE_EQ(faceOpacity(store), 0.9);
}

}  // namespace
}  // namespace tavrel
