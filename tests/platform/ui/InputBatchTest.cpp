// Which frame each input event lands in when a burst of them arrives between two frames: every
// press and release is seen by a frame of its own, in order, under the modifiers held at its
// moment, and neither text nor a click overtakes a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/InputBatch.h"

namespace tavrel::ui {
namespace {

using Kind = InputBatch::Kind;
using Event = InputBatch::Event;

constexpr int kA = 4, kM = 16, kBackspace = 42, kLeft = 80, kLCtrl = 224, kLShift = 225;
constexpr unsigned kShift = 1, kCtrl = 2;
constexpr int kLeftButton = 1;

// Key events carry the modifiers held after them, as SDL's do.
Event down(int key, unsigned mods = 0) { return {Kind::keyDown, key, key >= kLCtrl, mods}; }
Event up(int key, unsigned mods = 0) { return {Kind::keyUp, key, key >= kLCtrl, mods}; }
Event text() { return {Kind::text}; }
Event press(int button = kLeftButton) { return {Kind::pointerDown, button}; }
Event lift(int button = kLeftButton) { return {Kind::pointerUp, button}; }
Event motion() { return {Kind::pointerMotion}; }

// The frame (from 0) each event is handed over in, with the loop's order: whatever waits is
// offered again, in order, after each frame.
std::vector<int> framesOf(const std::vector<Event>& burst) {
    InputBatch batch;
    std::vector<int> frameOf(burst.size(), -1);
    std::size_t next = 0;
    for (int frame = 0; next < burst.size(); ++frame) {
        while (next < burst.size() && batch.admit(burst[next])) frameOf[next++] = frame;
        batch.nextFrame();
        if (frame > 100) break;  // a batch that never admits: the test fails below
    }
    return frameOf;
}

TEST(InputBatch, EachEventIsSeenByAFrameInOrderUnderItsOwnModifiers) {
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
        {"Ctrl+A let go A first: Ctrl is down with A, up with its release",
         {down(kLCtrl, kCtrl), down(kA, kCtrl), up(kA, kCtrl), up(kLCtrl)},
         {0, 0, 1, 1}},
        // xdotool's `key ctrl+a BackSpace`: Ctrl goes up before A, BackSpace follows at once.
        {"Ctrl+A let go Ctrl first: Ctrl stays down for the frame that reads A",
         {down(kLCtrl, kCtrl), down(kA, kCtrl), up(kLCtrl), up(kA), down(kBackspace), up(kBackspace)},
         {0, 0, 1, 1, 1, 2}},
        {"Ctrl+A, then text: the text is read without Ctrl, after the A",
         {down(kLCtrl, kCtrl), down(kA, kCtrl), up(kLCtrl), up(kA), text()},
         {0, 0, 1, 1, 1}},
        {"a modifier pressed after a key waits for the next frame",
         {down(kLeft), down(kLShift, kShift), up(kLeft, kShift)},
         {0, 1, 1}},
        {"a typed capital: its text after its key waits, Shift's release after the text",
         {down(kLShift, kShift), down(kM, kShift), text(), up(kM, kShift), up(kLShift)},
         {0, 0, 1, 1, 2}},
        {"text, then a key that edits: both in one frame (text goes first)",
         {text(), down(kBackspace), up(kBackspace)},
         {0, 0, 1}},
        {"text, then Ctrl held: Ctrl waits, the text is not read under it",
         {text(), down(kLCtrl, kCtrl), down(kA, kCtrl)},
         {0, 1, 1}},
        {"a key, then text: the text waits", {down(kLeft), text(), up(kLeft)}, {0, 1, 1}},
        {"a click, then typing: the field it activates takes the keys a frame later",
         {motion(), press(), lift(), down(kA), text(), up(kA)},
         {0, 0, 0, 1, 2, 2}},
        {"typing, then a click: the click waits for the keys", {text(), press(), lift()}, {0, 1, 1}},
        {"a click, then a move: the click is read where it happened",
         {motion(), press(), lift(), motion()},
         {0, 0, 0, 1}},
        {"two clicks: each a frame of its own", {press(), lift(), press(), lift()}, {0, 0, 1, 1}},
        {"whatever follows a waiting event waits too", {down(kA), up(kA), motion(), text()}, {0, 1, 1, 1}},
        {"moves never wait on their own", {motion(), motion(), motion()}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(framesOf(c.burst), c.frames) << c.name;
}

}  // namespace
}  // namespace tavrel::ui
