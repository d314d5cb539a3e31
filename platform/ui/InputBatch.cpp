/*
 * Decides event by event what one ImGui frame may read. admit() asks waits() about the batch so
 * far, then either records the event or closes the batch; nextFrame() opens a new one, and the
 * caller offers the held events again.
 */
#include "platform/ui/InputBatch.h"

namespace tavrel::ui {

bool InputBatch::waits(const Event& e) const {
    const bool known = e.key >= 0 && e.key < kKeys;
    const bool knownButton = e.key >= 0 && e.key < kButtons;
    switch (e.kind) {
        case Kind::keyDown:
        case Kind::keyUp:
            if (known && keysChanged_.test(static_cast<std::size_t>(e.key))) return true;
            // With Ctrl down since an earlier frame, A down pins Ctrl; Ctrl up then carries other
            // modifiers and waits. Before anything is pinned, modifiers may still change within
            // the batch.
            if (pinned_ && e.mods != pinnedMods_) return true;
            return e.kind == Kind::keyDown && !e.modifier && buttonWentDown_;
        case Kind::text: return keyWentDown_ || buttonWentDown_;
        case Kind::pointerDown:
            if (knownButton && buttonsChanged_.test(static_cast<std::size_t>(e.key))) return true;
            return keyWentDown_ || text_;
        // A press reads as down for its frame however soon it is let go.
        case Kind::pointerUp: return keyWentDown_ || text_;
        case Kind::pointerMotion: return buttonsChanged_.any();
        case Kind::other: return false;
    }
    return false;
}

void InputBatch::pin() {
    // The first key, text or press fixes the modifiers for the whole batch.
    if (pinned_) return;
    pinned_ = true;
    pinnedMods_ = mods_;
}

bool InputBatch::admit(const Event& e) {
    if (waiting_ || waits(e)) {
        // Stays set until nextFrame(), so later events cannot overtake this one.
        waiting_ = true;
        return false;
    }
    switch (e.kind) {
        case Kind::keyDown:
        case Kind::keyUp:
            if (e.key >= 0 && e.key < kKeys) keysChanged_.set(static_cast<std::size_t>(e.key));
            // Must precede pin(), which copies mods_.
            mods_ = e.mods;
            if (e.kind == Kind::keyDown && !e.modifier) {
                keyWentDown_ = true;
                pin();
            }
            break;
        case Kind::text:
            text_ = true;
            pin();
            break;
        case Kind::pointerDown:
        case Kind::pointerUp:
            if (e.key >= 0 && e.key < kButtons) buttonsChanged_.set(static_cast<std::size_t>(e.key));
            if (e.kind == Kind::pointerDown) {
                buttonWentDown_ = true;
                pin();
            }
            break;
        case Kind::pointerMotion:
        case Kind::other: break;
    }
    return true;
}

void InputBatch::nextFrame() {
    const unsigned mods = mods_;
    *this = InputBatch{};
    // Modifiers outlive the batch: text or a press that comes first in the next one pins them
    // without a key event.
    mods_ = mods;
}

}  // namespace tavrel::ui
