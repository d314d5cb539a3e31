#pragma once
// Which input events one frame of a window takes. ImGui 1.86 reads its input as state once per
// frame (io.KeysDown, io.KeyCtrl…, io.MouseDown and io.MousePos at NewFrame): a key pressed and
// released between two frames never reads as down, a modifier let go after a key reads as never
// held with it (xdotool's ctrl+a releases Ctrl before A), and a frame hands a text field its typed
// characters before its keys. A frame's batch therefore takes events in arrival order until one
// would be lost, reordered or read under other modifiers; that one, and every event after it,
// waits for the next frame.
//
//   event                   waits when, earlier in this frame's batch,
//   key down / key up       the same key already went down or up; or its modifiers differ from
//                           those a key, text or press of this batch was read under
//   key down (not modifier) a pointer button went down (the press that activates a text field
//                           drops its frame's keys)
//   text                    a key other than a modifier went down (it would act after the text);
//                           a pointer button went down
//   pointer down            the same button already went down or up (a press reads as down for
//                           its frame however soon it is let go, a second one would not read)
//   pointer down / up       a key other than a modifier went down or text came (the press may move
//                           the focus before the field reads them)
//   pointer motion          a button went down or up (the press reads where the frame has the
//                           pointer)
//   any                     an event already waits (order is kept)
//
// [x] every press and release seen by at least one NewFrame, in order, under its own modifiers
#include <bitset>

namespace tavrel::ui {

class InputBatch {
public:
    enum class Kind { keyDown, keyUp, text, pointerDown, pointerUp, pointerMotion, other };
    static constexpr int kKeys = 512;  // SDL's scancodes, as ImGui's io.KeysDown indexes them
    static constexpr int kButtons = 8;

    struct Event {
        Kind kind = Kind::other;
        int key = 0;            // the scancode of a key, the button of a pointer event
        bool modifier = false;  // a key that is Shift, Ctrl, Alt or Super
        unsigned mods = 0;      // the modifiers held after a key event (bits: Shift, Ctrl, Alt, Super)
    };

    // main thread: whether the event joins this frame's batch; false: it waits for nextFrame().
    bool admit(const Event& event);
    // main thread: a frame has read the batch; the events that waited are admitted again in order.
    void nextFrame();

private:
    bool waits(const Event& event) const;
    void pin();

    std::bitset<kKeys> keysChanged_;        // keys that went down or up in this batch
    std::bitset<kButtons> buttonsChanged_;  // pointer buttons that went down or up in this batch
    bool keyWentDown_ = false;              // a key other than a modifier
    bool buttonWentDown_ = false;
    bool text_ = false;
    bool pinned_ = false;  // a key, text or press read the modifiers: they may not change
    unsigned pinnedMods_ = 0;
    bool waiting_ = false;
    unsigned mods_ = 0;  // held after the last key event admitted, in this batch or one before
};

}  // namespace tavrel::ui
