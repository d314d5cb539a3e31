#pragma once
// The app's way of asking a hosted unit for its editor: an LV2 plug-in's X11 UI through
// PluginEditor. Units of other kinds, and plug-ins without an X11 UI, answer none.
#include <functional>
#include <optional>

#include "Tavrel/face/UnitEditor.h"

namespace tavrel {

struct PluginEditorPlace {
    // The X11 window to embed into, looked up when the request runs; none (or no lookup): a
    // top-level window titled by the request.
    std::function<std::optional<unsigned long>()> parent;
    int minWidth = 0, minHeight = 0;  // the embedded editor's least size
    int top = 0;                      // embedded: the parent's rows above it (the host's own bar)
};

// main thread. The request answers at once, on the thread it runs on.
RequestEditor pluginEditorRequest(PluginEditorPlace place = {});

}  // namespace tavrel
