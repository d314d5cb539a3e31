#pragma once
// The on-screen keys that play the hosted instrument: equal-width keys side by side, one MIDI
// note each, coloured like piano keys but not shaped like them. A key belongs to the touch that
// landed on it until that touch lifts, is cancelled, or the keys leave the screen; whichever
// comes first sends the note-off, so no note is left sounding. No ImGui here: KeyboardView.cpp
// draws the model and feeds it its keys' touches.
#include <cstdint>
#include <functional>
#include <vector>

#include "Tavrel/kit/TRPalette.h"
#include "platform/dispatch/Liveness.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

class KeyboardModel {
public:
    // Sends one three-byte MIDI message to the instrument (InstrumentHost::sendMIDI).
    using SendMIDI = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;

    static constexpr float kHeight = 52.0f;
    static constexpr float kSpacing = 2.0f;
    static constexpr uint8_t kVelocity = 100;

    // main thread, like everything below. Key i plays `lowNote` + i; keys whose note falls outside
    // 0…127 are left out, so no message outside MIDI's range is ever sent.
    KeyboardModel(SendMIDI send, int lowNote, int keyCount);
    ~KeyboardModel();  // releases every held key
    KeyboardModel(const KeyboardModel&) = delete;
    KeyboardModel& operator=(const KeyboardModel&) = delete;

    // ---- What the strip shows.
    int keyCount() const { return static_cast<int>(notes_.size()); }
    uint8_t note(int key) const { return notes_[key]; }
    bool isHeld(int key) const { return held_[key]; }
    static bool isBlackKey(int note);
    // Held: tealLight; a black-key note: panel; else grey at 30 %.
    Color keyColor(int key) const;
    // Key `key` of a strip filling `strip`: equal widths, kSpacing apart.
    ui::Rect keyRect(int key, const ui::Rect& strip) const;

    // ---- What a key's touch did. Each key is held by at most one touch.
    //
    //  event                 key idle                 key held
    //  touch lands or moves  held, note-on 9n nn 64   nothing
    //  touch lifts           note-off 8n nn 00        idle, note-off 8n nn 00
    //  touch cancelled       nothing                  idle, note-off 8n nn 00
    //  keys leave screen     nothing                  idle, note-off 8n nn 00
    void touchChanged(int key);
    void touchEnded(int key);
    void touchCancelled(int key);
    // The strip left the screen (sheet closed, row rebuilt): every held key is released.
    void disappear();

    // For callbacks the UI context keeps after the model may be gone.
    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    void release(int key);

    SendMIDI send_;
    std::vector<uint8_t> notes_;
    std::vector<bool> held_;
    dispatch::Liveness liveness_;  // last
};

}  // namespace tavrel
