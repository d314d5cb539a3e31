#pragma once
// What the instrument window shows: the hosted v3 instrument's own editor, a progress indicator
// while it is asked for, or the "Instrument has no UI" placeholder; the window has no bar and
// closes as any window does (or by Escape). The settings' instrument sheet shows the same under a
// bar with the instrument's name and "Done". No ImGui here: InstWindowView.cpp draws it.
//
// The model holds the unit only through the shared pointer the host hands out (the editor holds
// it too), and lets go of both (showing the placeholder) once the host no longer hosts that unit,
// so an open window never reaches an instrument that was removed or replaced.
#include <functional>
#include <memory>
#include <string>

#include "Tavrel/engine/UnitTypes.h"
#include "Tavrel/face/UnitEditor.h"

namespace tavrel {

class InstWindowModel {
public:
    static constexpr const char* kTitle = "Instrument";
    static constexpr const char* kPlaceholderTitle = "Instrument has no UI";
    static constexpr const char* kDone = "Done";  // the sheet's
    // The sheet's line while the editor is up in a window of its own.
    static constexpr const char* kEditorNote = "The instrument's editor is open in a window of its own.";
    static constexpr int kMinWidth = 420;
    static constexpr int kMinHeight = 320;
    static constexpr int kDefaultWidth = 540;
    static constexpr int kDefaultHeight = 400;

    using EditorCompletion = tavrel::EditorCompletion;
    using RequestEditor = tavrel::RequestEditor;
    using Shown = EditorSlot::Shown;

    // main thread, like everything below. `queue` is the app's main queue (the editor is asked
    // for there); `closeWindow` closes the window this model fills.
    InstWindowModel(std::shared_ptr<InstrumentHost> host, dispatch::MainQueue& queue,
                    RequestEditor requestEditor = noEditors, std::function<void()> closeWindow = {});
    InstWindowModel(const InstWindowModel&) = delete;
    InstWindowModel& operator=(const InstWindowModel&) = delete;

    // The content came on screen (opened, or restored): asks the host's unit for its editor (on
    // the main queue), or marks the request answered when there is no unit. Nothing is asked
    // again while an earlier request is pending or its result is still held.
    void appear();
    // Each frame while shown: the unit shown is no longer the host's (removed or replaced), so
    // the editor and the unit are let go and the placeholder shows.
    void update();
    // The content left the screen (window closed): the editor and the unit are let go.
    void disappear();
    // Escape, or the sheet's "Done": the window closes (and disappear() follows).
    void close();

    Shown shown() const { return slot_.shown(); }
    const std::shared_ptr<UnitEditor>& editor() const { return slot_.editor(); }
    // The sheet's title: the host's instrument name, empty when none is loaded.
    const std::string& title() const;

    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    std::shared_ptr<InstrumentHost> host_;
    dispatch::MainQueue& queue_;
    std::function<void()> closeWindow_;
    EditorSlot slot_;
    dispatch::Liveness liveness_;  // last
};

}  // namespace tavrel
