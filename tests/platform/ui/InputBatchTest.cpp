// Which frame each keyboard event lands in when a burst of them arrives between two frames: every
// press and release is seen by a frame of its own, in order, and text never overtakes a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/InputBatch.h"

namespace tavrel::ui {
namespace {

using Kind = InputBatch::Kind;

struct Event {
    Kind kind;
    int key = 0;
    bool modifier = false;
};

constexpr int kA = 4, kM = 16, kBackspace = 42, kLeft = 80, kLCtrl = 224, kLShift = 225;

Event down(int key, bool modifier = false) { return {Kind::keyDown, key, modifier}; }
Event up(int key, bool modifier = false) { return {Kind::keyUp, key, modifier}; }
Event text() { return {Kind::text}; }
Event mouse() { return {Kind::other}; }

// The frame (from 0) each event is handed over in, with the loop's order: whatever waits is
// offered again, in order, after each frame.
std::vector<int> framesOf(const std::vector<Event>& burst) {
    InputBatch batch;
    std::vector<int> frameOf(burst.size(), -1);
    std::size_t next = 0;
    for (int frame = 0; next < burst.size(); ++frame) {
        while (next < burst.size() && batch.admit(burst[next].kind, burst[next].key, burst[next].modifier))
            frameOf[next++] = frame;
        batch.nextFrame();
        if (frame > 100) break;  // a batch that never admits: the test fails below
    }
    return frameOf;
}

TEST(InputBatch, EachTapIsSeenByAFrameAndNothingOvertakes) {
    struct Case {
        const char* name;
        std::vector<Event> burst;
        std::vector<int> frames;
    };
    const Case cases[] = {
        {"a tap: the release waits a frame", {down(kBackspace), up(kBackspace)}, {0, 1}},
        {"two taps of one key: each change a frame of its own",
         {down(kLeft), up(kLeft), down(kLeft), up(kLeft)},
         {0, 1, 2, 3}},
        {"different keys share a frame", {down(kLeft), down(kBackspace), up(kLeft), up(kBackspace)}, {0, 0, 1, 1}},
        {"Ctrl+A: Ctrl is down with A, up with its release",
         {down(kLCtrl, true), down(kA), up(kA), up(kLCtrl, true)},
         {0, 0, 1, 1}},
        {"a typed capital: its text after its key waits",
         {down(kLShift, true), down(kM), text(), up(kM), up(kLShift, true)},
         {0, 0, 1, 1, 1}},
        {"text, then a key that edits: both in one frame (text goes first)",
         {text(), down(kBackspace), up(kBackspace)},
         {0, 0, 1}},
        {"text, then Ctrl held: Ctrl waits, the text is not read under it",
         {text(), down(kLCtrl, true), down(kA)},
         {0, 1, 1}},
        {"a key, then text: the text waits", {down(kLeft), text(), up(kLeft)}, {0, 1, 1}},
        {"whatever follows a waiting event waits too", {down(kA), up(kA), mouse(), text()}, {0, 1, 1, 1}},
        {"mouse events never wait on their own", {mouse(), mouse(), mouse()}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(framesOf(c.burst), c.frames) << c.name;
}

}  // namespace
}  // namespace tavrel::ui
