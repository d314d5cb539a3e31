#pragma once
// A hosted unit's own editor as the screens hold it, and how they ask a unit for one.
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"

namespace tavrel {

namespace units {
class AudioUnitV3;  // held by pointer only
}

// Whoever makes an editor keeps what it needs alive through it (the unit among them).
class UnitEditor {
public:
    virtual ~UnitEditor() = default;
    // main thread, between frames, about 30 times a second while the editor is held.
    virtual void idle() {}
    // The user closed the editor's own window, or the editor asked to be closed.
    virtual bool closed() const { return false; }
};

// Gets the editor, or null when the unit has none.
using EditorCompletion = std::function<void(std::shared_ptr<UnitEditor>)>;
// main thread: asks `unit` for its editor; a window of its own is titled `title`. The completion
// runs once, on the main thread, at once or later.
using RequestEditor =
    std::function<void(std::shared_ptr<units::AudioUnitV3> unit, const std::string& title, EditorCompletion)>;

// No unit offers an editor: answers at once with none.
inline void noEditors(std::shared_ptr<units::AudioUnitV3>, const std::string&, const EditorCompletion& completion) {
    completion(nullptr);
}

// What a view hosting a unit's editor holds, and the states it shows:
//
//   state        | editor | answered | shown
//   waiting      | none   | no       | a progress indicator (only while a request is pending)
//   hosted       | held   | yes      | the editor
//   no UI        | none   | yes      | the placeholder
//
// A request goes out on the main queue, between frames (plug-in UIs make windows and GL
// contexts of their own), and only while the view still wants it; an answer to a request that
// was reset meanwhile, or to a slot that is gone, is dropped.
class EditorSlot {
public:
    enum class Shown { waiting, editor, placeholder };

    // main thread, like everything below. Requests and the editor's idle run on `queue` (the
    // app's main queue). `onClosed` runs once when the held editor's own window is closed.
    EditorSlot(dispatch::MainQueue& queue, RequestEditor request, std::function<void()> onClosed = {});
    ~EditorSlot();
    EditorSlot(const EditorSlot&) = delete;
    EditorSlot& operator=(const EditorSlot&) = delete;

    // Asks `unit` for its editor; no unit (or no way to ask) answers at once with the
    // placeholder. Nothing is asked again while a request is pending or its answer is held.
    void request(std::shared_ptr<units::AudioUnitV3> unit, const std::string& title);
    // Lets go of the editor and its unit and drops any answer still to come; the slot then shows
    // the placeholder (`answered`) or waits for the next request.
    void reset(bool answered);

    Shown shown() const;
    const std::shared_ptr<units::AudioUnitV3>& unit() const { return unit_; }
    const std::shared_ptr<UnitEditor>& editor() const { return editor_; }

private:
    void answer(std::shared_ptr<UnitEditor> editor);
    void idle();

    dispatch::MainQueue& queue_;
    RequestEditor request_;
    std::function<void()> onClosed_;
    std::shared_ptr<units::AudioUnitV3> unit_;  // the unit asked, while its answer is wanted or held
    std::shared_ptr<UnitEditor> editor_;
    bool answered_ = false;  // the request was answered or found impossible
    bool pending_ = false;   // asked (or about to be), no answer yet
    bool closedSeen_ = false;
    uint64_t ask_ = 0;                                 // the request whose answer is still wanted
    std::unique_ptr<dispatch::RepeatingTimer> idler_;  // while an editor is held
    dispatch::Liveness liveness_;                      // last
};

}  // namespace tavrel
