#pragma once
// A hosted LV2 plug-in's own editor: its X11 UI, loaded through suil into a window of ours.
//
// [x] UI choice: the plug-in's UIs that suil can show natively in an X11 container (ui:X11UI);
//     Gtk and Qt UIs are not shown (no toolkit runs in this process)
// [x] host features: URID map/unmap (the unit's LV2 world), ui:parent, ui:resize, options
//     (sample rate, update rate), ui:idleInterface, port index; never instance-access or
//     data-access: the unit may re-create its instances and runs mono plug-ins as two
// [x] placement: a top-level window titled by the caller, or a child of the caller's X11 window
//     that fills it (never smaller than the least size asked) and resizes the UI through its
//     ui:resize
// [x] port events for every control port whose value changed since the last frame
// [x] values the UI writes are checked: control inputs only, one float, protocol 0, finite;
//     clamped to the port's range by the unit
// [x] X errors: the process's Xlib error handler logs and survives every error (Xlib's default
//     and SDL's end the process), a plug-in UI's on its own connection included; an editor whose
//     window is destroyed, or whose connection is killed, reports closed()
// [ ] ui:showInterface UIs that make windows of their own, touch, port subscriptions
//
// The editor holds its unit: a unit removed from its host while the editor is open stays alive,
// unhosted, until the editor goes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/units/AudioUnitV3.h"

namespace tavrel::units {
class Lv2Unit;
}

namespace tavrel::editors {

struct EditorPlacement {
    std::optional<unsigned long> parent;  // an X11 window to embed into; none: a top-level window
    std::string title;                    // the top-level window's title
    int minWidth = 0;                     // the embedded window's least size
    int minHeight = 0;
    int top = 0;  // embedded: how far below the parent's top it starts (room for the host's bar)
};

// Why open() made no editor.
enum class EditorStatus {
    opened,
    notLv2,         // the unit is not an LV2 plug-in: it has no editor here
    noUI,           // the plug-in describes no UI
    unsupportedUI,  // only UIs of another toolkit (Gtk, Qt), or ones needing features we lack
    noDisplay,      // no X display could be opened
    failed,         // the UI would not load or instantiate
};

// main thread: makes every X error of the process a console line instead of the end of it
// (again, when a UI put a handler of its own in place). Editors do it as they open; the app
// does it once its windows are up, so that an outside close of one of them is survived too.
void surviveXErrors();
// How many X errors were survived so far (tests compare counts before and after).
int survivedXErrors();

class PluginEditor {
public:
    struct Opened {
        std::unique_ptr<PluginEditor> editor;  // none unless `status` is opened
        EditorStatus status = EditorStatus::failed;
        std::string reason;  // for the console line the caller writes; empty when opened
    };

    // main thread. Finds the unit's X11 UI and opens it where `placement` says; the window is
    // mapped before this returns.
    static Opened open(std::shared_ptr<units::AudioUnitV3> unit, const EditorPlacement& placement);

    // main thread: the UI first (its window goes with it), then our window and display.
    ~PluginEditor();
    PluginEditor(const PluginEditor&) = delete;
    PluginEditor& operator=(const PluginEditor&) = delete;

    // main thread, every frame: window events, port events for changed control values, the UI's
    // idle.
    void idle();
    // The user closed the editor's top-level window, the UI asked to be closed, its window was
    // destroyed (by another client, or with the window it was embedded into) or the editor's X
    // connection was killed.
    bool closed() const { return closed_; }

    unsigned long window() const { return window_; }      // ours, holding the UI
    unsigned long uiWindow() const { return uiWindow_; }  // the UI's own, a child of window()
    const std::shared_ptr<units::Lv2Unit>& unit() const { return unit_; }

    // main thread: a value the UI writes (its write_function). Outside input: anything but one
    // finite float for a control input in protocol 0 is ignored; the unit clamps to the range.
    void portWrite(uint32_t index, uint32_t size, uint32_t protocol, const void* buffer);

private:
    struct Impl;
    explicit PluginEditor(std::shared_ptr<units::Lv2Unit> unit);
    // The steps of open(): our window (false: the window to embed into is gone), the features
    // the UI is given, then the UI's window fitted, told every value and shown.
    bool makeWindow(const EditorPlacement& placement, int* width, int* height);
    void prepareFeatures();
    void showUI(int width, int height);
    void sendChangedPorts();
    void fitToParent(int width, int height);

    std::shared_ptr<units::Lv2Unit> unit_;
    std::unique_ptr<Impl> impl_;
    unsigned long window_ = 0;
    unsigned long uiWindow_ = 0;
    bool closed_ = false;
    bool protocolLogged_ = false;
    std::vector<float> sent_;  // per port: the value the UI last heard of (NaN: never)
};

}  // namespace tavrel::editors
