/*
 * Sorts queued pointer events into the lists that controls collect while drawing. beginFrame()
 * gives held pointers' events to their owners, take() claims free presses in call order, and
 * endFrame() writes the changes back to owner_. Until then owner_ describes the start of the
 * frame, so holdsAt() replays the frame's events to learn what is held at a given moment.
 */
#include "platform/ui/TouchRouter.h"

namespace tavrel::ui {

namespace {
bool ends(PointerEvent::Phase p) { return p == PointerEvent::Phase::up || p == PointerEvent::Phase::cancel; }
}  // namespace

void TouchRouter::push(const PointerEvent& event) { queued_.push_back(event); }

void TouchRouter::cancelAll(double time) {
    std::unordered_map<PointerId, bool> down;
    for (const auto& [pointer, owner] : owner_) down[pointer] = true;
    // Later events overwrite earlier ones, so the last queued phase decides: a held pointer whose
    // lift is already queued gets no second ending.
    for (const PointerEvent& e : queued_) down[e.pointer] = !ends(e.phase);
    for (const auto& [pointer, isDown] : down)
        if (isDown) queued_.push_back({PointerEvent::Phase::cancel, pointer, ImVec2(), time});
}

void TouchRouter::beginFrame() {
    frame_.clear();
    for (const PointerEvent& e : queued_) frame_.push_back({e, 0});
    queued_.clear();
    // Pointers held from earlier frames stay with their control until they lift.
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        const PointerEvent& e = frame_[i].event;
        // A press begins a new hold, so it is left for take() even when the pointer had an owner.
        if (e.phase == PointerEvent::Phase::down) continue;
        auto it = owner_.find(e.pointer);
        if (it == owner_.end() || frame_[i].owner != 0) continue;
        assignFrom(i, it->second);
    }
}

void TouchRouter::assignFrom(std::size_t index, ControlId control) {
    const PointerId pointer = frame_[index].event.pointer;
    for (std::size_t j = index; j < frame_.size(); ++j) {
        if (frame_[j].event.pointer != pointer) continue;
        // A second press of the same pointer is a new touch, which another control may claim.
        if (j > index && frame_[j].event.phase == PointerEvent::Phase::down) break;
        frame_[j].owner = control;
        if (ends(frame_[j].event.phase)) break;
    }
}

bool TouchRouter::holdsAt(ControlId control, std::size_t index) const {
    // Held from an earlier frame and not lifted before `index`?
    for (const auto& [pointer, owner] : owner_) {
        if (owner != control) continue;
        bool lifted = false;
        for (std::size_t j = 0; j < index; ++j)
            if (frame_[j].event.pointer == pointer && ends(frame_[j].event.phase)) lifted = true;
        if (!lifted) return true;
    }
    // Claimed earlier in this frame and not lifted before `index`?
    std::unordered_map<PointerId, bool> down;
    for (std::size_t j = 0; j < index; ++j) {
        if (frame_[j].owner != control) continue;
        down[frame_[j].event.pointer] = !ends(frame_[j].event.phase);
    }
    for (const auto& [pointer, isDown] : down)
        if (isDown && !owner_.contains(pointer)) return true;
    return false;
}

std::vector<PointerEvent> TouchRouter::take(ControlId control, const Rect& hit) {
    std::vector<PointerEvent> mine;
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        Entry& entry = frame_[i];
        if (entry.owner == 0 && claimsEnabled_ && entry.event.phase == PointerEvent::Phase::down &&
            hit.contains(entry.event.pos) && !holdsAt(control, i)) {
            // Claiming also marks the pointer's later events in this frame, so the same loop
            // collects them below.
            assignFrom(i, control);
        }
        if (entry.owner == control) mine.push_back(entry.event);
    }
    return mine;
}

bool TouchRouter::isHeld(ControlId control) const {
    for (const auto& [pointer, owner] : owner_)
        if (owner == control) return true;
    return false;
}

void TouchRouter::endFrame() {
    // Entries are applied in order: a press and lift within one frame adds the pointer and then
    // removes it, leaving nothing held.
    for (const Entry& e : frame_) {
        if (e.owner == 0) continue;
        if (e.event.phase == PointerEvent::Phase::down)
            owner_[e.event.pointer] = e.owner;
        else if (ends(e.event.phase))
            owner_.erase(e.event.pointer);
    }
    frame_.clear();
}

}  // namespace tavrel::ui
