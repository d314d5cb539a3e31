/*
 * Holds one unit's editor for a view, from the posted request to letting go. Each request carries
 * a number, and its answer is taken only while that number is current and the slot still lives. An
 * editor that arrives starts a timer, which drives its idle and watches for its window closing.
 * Reset moves the number on, so late answers fall away.
 */
#include "Tavrel/face/UnitEditor.h"

#include "platform/units/AudioUnitV3.h"

namespace tavrel {

namespace {
constexpr double kIdleInterval = 1.0 / 30;  // the face's frame rate
}

EditorSlot::EditorSlot(dispatch::MainQueue& queue, RequestEditor request, std::function<void()> onClosed)
    : queue_(queue), request_(std::move(request)), onClosed_(std::move(onClosed)) {}

EditorSlot::~EditorSlot() {
    // Ended first, so that a posted request or a timer tick finds the slot gone while its members
    // are torn down.
    liveness_.end();
    if (idler_) idler_->cancel();
    editor_.reset();  // before the unit it holds goes with unit_
}

void EditorSlot::request(std::shared_ptr<units::AudioUnitV3> unit, const std::string& title) {
    if (pending_ || answered_) return;
    if (!unit || !request_) {
        answered_ = true;
        return;
    }
    unit_ = std::move(unit);
    pending_ = true;
    const uint64_t ask = ++ask_;
    queue_.post(liveness_.token().wrap([this, ask, title] {
        if (ask != ask_) return;  // reset before the queue came round
        request_(unit_, title, [token = liveness_.token(), this, ask](std::shared_ptr<UnitEditor> editor) {
            // The token is checked before ask_, because reading ask_ already touches the slot.
            const auto alive = token.lock();
            if (!alive || ask != ask_) return;
            answer(std::move(editor));
        });
    }));
}

void EditorSlot::answer(std::shared_ptr<UnitEditor> editor) {
    pending_ = false;
    editor_ = std::move(editor);
    if (!editor_) unit_.reset();  // nothing of it is shown
    answered_ = true;
    if (editor_)
        idler_ = std::make_unique<dispatch::RepeatingTimer>(queue_, kIdleInterval, kIdleInterval,
                                                            liveness_.token().wrap([this] { idle(); }));
}

void EditorSlot::idle() {
    if (!editor_) return;
    editor_->idle();
    if (editor_->closed() && !closedSeen_) {
        // Set before the call: onClosed_ may reset the slot, and setting it afterwards would undo
        // that and silence the next editor.
        closedSeen_ = true;
        if (onClosed_) onClosed_();
    }
}

void EditorSlot::reset(bool answered) {
    ++ask_;
    pending_ = false;
    answered_ = answered;
    closedSeen_ = false;
    if (idler_) idler_->cancel();
    idler_.reset();
    editor_.reset();
    unit_.reset();
}

EditorSlot::Shown EditorSlot::shown() const {
    if (editor_) return Shown::editor;
    return answered_ ? Shown::placeholder : Shown::waiting;
}

}  // namespace tavrel
