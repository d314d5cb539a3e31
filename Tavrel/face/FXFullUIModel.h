#pragma once
// The effect's own view, the sheet over the Input FX sheet for one slot: the plug-in's editor opens
// in a window of its own titled with the slot's name while the sheet shows a note and "Done";
// closing either closes both. A slot without a v3 unit shows "Plugin has no UI" at once. No ImGui
// here: FXScreens.cpp draws it.
#include <functional>
#include <string>

#include "Tavrel/engine/UnitTypes.h"
#include "Tavrel/face/UnitEditor.h"

namespace tavrel {

class FXFullUIModel {
public:
    static constexpr const char* kPlaceholderTitle = "Plugin has no UI";
    static constexpr const char* kEditorNote = "The plug-in's editor is open in a window of its own.";
    using Shown = EditorSlot::Shown;

    // main thread, like everything below. `chain` outlives the model; the editor is asked for on
    // `queue` (the app's main queue); `close` closes the sheet.
    FXFullUIModel(InputFXChain& chain, int slot, dispatch::MainQueue& queue, RequestEditor requestEditor,
                  std::function<void()> close);

    // The sheet came on screen: asks the slot's v3 unit for its editor.
    void appear();
    // The sheet closed: the editor's window goes with it.
    void disappear();

    Shown shown() const { return editor_.shown(); }
    const std::shared_ptr<UnitEditor>& editor() const { return editor_.editor(); }
    // The slot's name; empty for a slot outside the chain.
    std::string title() const;
    int slot() const { return slot_; }

private:
    InputFXChain& chain_;
    int slot_;
    EditorSlot editor_;
};

}  // namespace tavrel
