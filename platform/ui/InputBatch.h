#pragma once
// Which keyboard events one frame of a window takes. ImGui 1.86 reads its key state once per
// frame (io.KeysDown at NewFrame), so a key pressed and released between two frames never reads
// as down; and a frame hands a text field its typed characters before its keys. A frame's batch
// therefore takes events in arrival order until one would be lost or reordered; that one, and
// every event after it, waits for the next frame.
//
//   event                 waits when, earlier in this frame's batch,
//   key down / key up     the same key already went down or up
//   text                  a key other than a modifier went down (it would act after the text)
//   modifier key down     text came (ImGui drops a frame's characters while Ctrl is down)
//   any                   an event already waits (order is kept)
//
// [x] every press and release seen by at least one NewFrame, in order
// [x] mouse buttons are not split: ImGui's SDL backend keeps a press for one frame itself
#include <bitset>

namespace tavrel::ui {

class InputBatch {
public:
    enum class Kind { keyDown, keyUp, text, other };
    static constexpr int kKeys = 512;  // SDL's scancodes, as ImGui's io.KeysDown indexes them

    // main thread: whether the event joins this frame's batch; false: it waits for nextFrame().
    bool admit(Kind kind, int key = 0, bool modifier = false);
    // main thread: a frame has read the batch; the events that waited are admitted again in order.
    void nextFrame();

private:
    std::bitset<kKeys> changed_;  // keys that went down or up in this batch
    bool keyWentDown_ = false;    // a key other than a modifier
    bool text_ = false;
    bool waiting_ = false;
};

}  // namespace tavrel::ui
