#pragma once
// What the instrument window shows: the hosted v3 instrument's own editor, a progress indicator
// while it is asked for, or the "Instrument has no UI" placeholder. No ImGui here:
// InstWindowView.cpp draws it.
//
// The model holds the unit only through the shared pointer the host hands out, and lets go of it
// (showing the placeholder) once the host no longer hosts that unit, so an open window never
// reaches an instrument that was removed.
#include <functional>
#include <memory>
#include <string>

#include "Tavrel/engine/InstrumentHost.h"
#include "platform/dispatch/Liveness.h"

namespace tavrel {

// A unit's own editor as the window holds it; whoever makes one keeps what it needs alive
// through it.
class UnitEditor {
public:
    virtual ~UnitEditor() = default;
};

class InstWindowModel {
public:
    static constexpr const char* kTitle = "Instrument";
    static constexpr const char* kPlaceholderTitle = "Instrument has no UI";
    static constexpr int kMinWidth = 420;
    static constexpr int kMinHeight = 320;
    static constexpr int kDefaultWidth = 540;
    static constexpr int kDefaultHeight = 400;

    // Asks `unit` for its editor; the completion gets it, or null when the unit has none. It may
    // answer at once or later, on the main thread.
    using EditorCompletion = std::function<void(std::shared_ptr<UnitEditor>)>;
    using RequestEditor = std::function<void(std::shared_ptr<units::AudioUnitV3> unit, EditorCompletion)>;
    // No unit offers an editor yet: answers at once with none.
    static void noEditors(std::shared_ptr<units::AudioUnitV3>, const EditorCompletion& completion) {
        completion(nullptr);
    }

    enum class Shown { waiting, editor, placeholder };

    // main thread, like everything below.
    explicit InstWindowModel(std::shared_ptr<InstrumentHost> host, RequestEditor requestEditor = noEditors);
    ~InstWindowModel();
    InstWindowModel(const InstWindowModel&) = delete;
    InstWindowModel& operator=(const InstWindowModel&) = delete;

    // The content came on screen (opened, or restored): asks the host's unit for its editor, or
    // marks the request answered when there is no unit. Nothing is asked again while an earlier
    // request is pending or its result is still held.
    void appear();
    // Each frame while shown: the unit shown is no longer the host's (removed or replaced), so
    // the editor and the unit are let go and the placeholder shows.
    void update();
    // The content left the screen (window closed): the editor and the unit are let go.
    void disappear();

    Shown shown() const;
    const std::shared_ptr<UnitEditor>& editor() const { return editor_; }
    // The sheet's title: the host's instrument name, empty when none is loaded.
    const std::string& title() const { return host_->loadedName(); }

    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    std::shared_ptr<InstrumentHost> host_;
    RequestEditor requestEditor_;
    std::shared_ptr<units::AudioUnitV3> unit_;  // the unit asked, while its answer is wanted
    std::shared_ptr<UnitEditor> editor_;
    bool requested_ = false;       // the request was answered or found impossible
    bool pending_ = false;         // asked, no answer yet
    uint64_t ask_ = 0;             // the request whose answer is still wanted
    dispatch::Liveness liveness_;  // last
};

}  // namespace tavrel
