/*
 * Maps a row of keys to MIDI notes and keeps one held flag per key, which decides both the key's
 * colour and whether a note-off is still owed. Touches set and clear the flags; cancelling,
 * leaving the screen and destruction all go through release().
 */
#include "Tavrel/face/KeyboardModel.h"

#include <algorithm>

namespace tavrel {

namespace {
constexpr uint8_t kNoteOn = 0x90;  // channel 1
constexpr uint8_t kNoteOff = 0x80;
}  // namespace

KeyboardModel::KeyboardModel(SendMIDI send, int lowNote, int keyCount) : send_(std::move(send)) {
    for (int i = 0; i < keyCount; ++i) {
        // Summed in long long so a large lowNote cannot overflow int. From 120, twelve keys shrink
        // to eight, 120 to 127.
        const long long n = static_cast<long long>(lowNote) + i;
        if (n >= 0 && n <= 127) notes_.push_back(static_cast<uint8_t>(n));
    }
    held_.assign(notes_.size(), false);
}

KeyboardModel::~KeyboardModel() {
    liveness_.end();
    disappear();
}

bool KeyboardModel::isBlackKey(int note) {
    // In C++ -1 % 12 is -1; adding 12 and reducing again gives 11.
    switch (((note % 12) + 12) % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

Color KeyboardModel::keyColor(int key) const {
    if (held_[key]) return TRPalette::tealLight;
    if (isBlackKey(notes_[key])) return TRPalette::panel;
    return TRPalette::grey.opacity(0.3f);
}

ui::Rect KeyboardModel::keyRect(int key, const ui::Rect& strip) const {
    const int n = keyCount();
    // Four keys across 206 are (206 - 6) / 4 = 50 wide, and key 1 starts at 52.
    const float w = n > 0 ? std::max(0.0f, (strip.w - kSpacing * (n - 1)) / n) : 0.0f;
    return {strip.x + key * (w + kSpacing), strip.y, w, strip.h};
}

void KeyboardModel::touchChanged(int key) {
    if (key < 0 || key >= keyCount() || held_[key]) return;
    held_[key] = true;
    if (send_) send_(kNoteOn, notes_[key], kVelocity);
}

void KeyboardModel::touchEnded(int key) {
    if (key < 0 || key >= keyCount()) return;
    held_[key] = false;
    // Sent even for an idle key, unlike in release().
    if (send_) send_(kNoteOff, notes_[key], 0);
}

void KeyboardModel::touchCancelled(int key) {
    if (key >= 0 && key < keyCount()) release(key);
}

void KeyboardModel::disappear() {
    for (int key = 0; key < keyCount(); ++key) release(key);
}

void KeyboardModel::release(int key) {
    if (!held_[key]) return;
    held_[key] = false;
    if (send_) send_(kNoteOff, notes_[key], 0);
}

}  // namespace tavrel
