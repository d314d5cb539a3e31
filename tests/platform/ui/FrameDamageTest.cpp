// What a frame must draw again: every place whose pixels may differ from the frame before, and
// not the places that stayed the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/FrameDamage.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel::ui {
namespace {

constexpr int kWidth = 800, kHeight = 600;

// What a test frame draws: two filled boxes, one picture, and what the case changes.
struct Scene {
    ImVec2 box{100, 100};
    ImU32 colour = IM_COL32(200, 40, 40, 255);
    bool showBox = true;
    ImVec4 clip{0, 0, kWidth, kHeight};
    std::uint64_t pictureVersion = 1;
};

const ImVec2 kStillBox{600, 400};  // never changes: must never be drawn again
const ImTextureID kPicture = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(7));
const ImVec2 kPictureAt{400, 50};

bool overlaps(const PixelRect& r, ImVec2 at, float size) {
    return r.x < at.x + size && at.x < r.x + r.w && r.y < at.y + size && at.y < r.y + r.h;
}

bool covered(const std::vector<PixelRect>& rects, ImVec2 at, float size) {
    // Every pixel of the box lies in one of the rectangles.
    for (int y = static_cast<int>(at.y); y < at.y + size; ++y)
        for (int x = static_cast<int>(at.x); x < at.x + size; ++x) {
            bool in = false;
            for (const PixelRect& r : rects) in |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            if (!in) return false;
        }
    return true;
}

class FrameDamageTest : public testing::Test {
protected:
    // Runs a frame of `scene` and returns what the damage reports for it.
    std::vector<PixelRect> draw(const Scene& scene, int fbw = kWidth, int fbh = kHeight) {
        frame_.frame([&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            dl->PushClipRect(ImVec2(scene.clip.x, scene.clip.y), ImVec2(scene.clip.z, scene.clip.w));
            if (scene.showBox) dl->AddRectFilled(scene.box, ImVec2(scene.box.x + 40, scene.box.y + 40), scene.colour);
            dl->PopClipRect();
            dl->AddRectFilled(kStillBox, ImVec2(kStillBox.x + 40, kStillBox.y + 40), IM_COL32_WHITE);
            dl->AddImage(kPicture, kPictureAt, ImVec2(kPictureAt.x + 64, kPictureAt.y + 64));
        });
        return damage_.update(*ImGui::GetDrawData(), fbw, fbh,
                              [&](ImTextureID id) { return id == kPicture ? scene.pictureVersion : 0; });
    }

    HeadlessFrame frame_{ImVec2(kWidth, kHeight)};
    FrameDamage damage_;
};

TEST_F(FrameDamageTest, TheFirstFrameANewSizeAndAResetAreWhole) {
    const Scene scene;
    const std::vector<PixelRect> whole{{0, 0, kWidth, kHeight}};
    EXPECT_EQ(draw(scene), whole) << "first frame";
    EXPECT_TRUE(draw(scene).empty()) << "the same frame again";
    EXPECT_EQ(draw(scene, 640, 480), (std::vector<PixelRect>{{0, 0, 640, 480}})) << "a new size";
    damage_.reset();
    EXPECT_EQ(draw(scene, 640, 480), (std::vector<PixelRect>{{0, 0, 640, 480}})) << "after reset";
}

// Each change dirties where the box was and where it is, and leaves the still box alone.
TEST_F(FrameDamageTest, AChangeDirtiesTheOldAndNewPlacesOnly) {
    struct Case {
        std::string name;
        std::function<void(Scene&)> change;
        ImVec2 mustCover[2];  // 40-pixel boxes that must be drawn again
    };
    const ImVec2 box{100, 100};
    const Case cases[] = {
        {"moved", [](Scene& s) { s.box = ImVec2(300, 250); }, {box, {300, 250}}},
        {"recoloured", [](Scene& s) { s.colour = IM_COL32(40, 200, 40, 255); }, {box, box}},
        {"removed", [](Scene& s) { s.showBox = false; }, {box, box}},
        {"clipped", [](Scene& s) { s.clip = ImVec4(0, 0, 120, kHeight); }, {box, box}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        damage_.reset();
        Scene scene;
        draw(scene);
        c.change(scene);
        const std::vector<PixelRect> rects = draw(scene);
        for (const ImVec2& at : c.mustCover) EXPECT_TRUE(covered(rects, at, 40));
        for (const PixelRect& r : rects) {
            EXPECT_FALSE(overlaps(r, kStillBox, 40));
            EXPECT_FALSE(overlaps(r, kPictureAt, 64));
        }
    }
}

TEST_F(FrameDamageTest, ANewPictureInTheSameTextureDirtiesWhereItIsDrawn) {
    Scene scene;
    draw(scene);
    scene.pictureVersion = 2;
    const std::vector<PixelRect> rects = draw(scene);
    EXPECT_TRUE(covered(rects, kPictureAt, 64));
    for (const PixelRect& r : rects) EXPECT_FALSE(overlaps(r, scene.box, 40));
}

TEST_F(FrameDamageTest, ScatteredChangesBeyondTheRectangleLimitBecomeTheirBounds) {
    int step = 0;
    auto frame = [&] {
        frame_.frame([&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // Dots on a diagonal, two tiles apart: no two can share a rectangle.
            for (int i = 0; i <= FrameDamage::kMaxRects; ++i) {
                const float at = static_cast<float>(i * 2 * FrameDamage::kTile + 4);
                dl->AddRectFilled(ImVec2(at, at), ImVec2(at + 8, at + 8), IM_COL32(step, 0, 0, 255));
            }
        });
        return damage_.update(*ImGui::GetDrawData(), kWidth, kHeight, {});
    };
    frame();
    step = 1;
    const std::vector<PixelRect> rects = frame();
    ASSERT_EQ(rects.size(), 1u);
    const int last = FrameDamage::kMaxRects * 2 * FrameDamage::kTile;
    EXPECT_EQ(rects[0], (PixelRect{0, 0, last + FrameDamage::kTile, last + FrameDamage::kTile}));
}

// The backend cuts its scissor from the float clip, truncating x, GL's y, width and height each on
// its own; a narrowed clip must let through exactly the pixels of the clip and the rectangle both.
TEST_F(FrameDamageTest, ANarrowedClipLetsThroughTheCommonPixelsExactly) {
    frame_.frame([] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect(ImVec2(16.5f, 10.25f), ImVec2(100.7f, 50.9f));
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(200, 200), IM_COL32_WHITE);
        dl->PopClipRect();
    });
    ImDrawData& data = *ImGui::GetDrawData();
    const int fbh = kHeight;
    // The pixels imgui_impl_opengl3 lets through for a clip, from the top left.
    auto scissor = [&](const ImVec4& c) {
        const int x = static_cast<int>(c.x), w = static_cast<int>(c.z - c.x), h = static_cast<int>(c.w - c.y);
        const int glY = static_cast<int>(static_cast<float>(fbh) - c.w);
        return PixelRect{x, fbh - glY - h, w, h};
    };
    const ImDrawCmd* drawn = nullptr;
    for (const ImDrawCmd& cmd : data.CmdLists[0]->CmdBuffer)
        if (cmd.ElemCount > 0 && cmd.ClipRect.x == 16.5f) drawn = &cmd;
    ASSERT_NE(drawn, nullptr);
    const PixelRect full = scissor(drawn->ClipRect);

    struct Case {
        PixelRect target, expected;
    };
    const Case cases[] = {
        {{0, 0, 64, 32}, {full.x, full.y, 64 - full.x, 32 - full.y}},
        {{64, 32, 64, 32}, {64, 32, full.x + full.w - 64, full.y + full.h - 32}},
        {{0, 0, 800, 600}, full},
    };
    for (const Case& c : cases) {
        const std::vector<ImVec4> clips = clipDrawData(data, c.target);
        EXPECT_EQ(scissor(drawn->ClipRect), c.expected) << c.target.x << "," << c.target.y;
        restoreClips(data, clips);
    }
    const std::vector<ImVec4> clips = clipDrawData(data, {300, 300, 32, 32});
    const ImVec4 none = drawn->ClipRect;
    EXPECT_TRUE(none.z <= none.x || none.w <= none.y) << "no common pixels: the command is skipped";
    restoreClips(data, clips);
    EXPECT_EQ(drawn->ClipRect.x, 16.5f);
    EXPECT_EQ(drawn->ClipRect.w, 50.9f);
}

}  // namespace
}  // namespace tavrel::ui
