#pragma once
// Draws the effect screens: the Input FX sheet, the effect picker, the slot cards, their
// parameter rows and the knob skin section. Each only reads its model and calls its actions.
// Names, manufacturers and unit texts come from plug-ins and are drawn as text, never as a
// format.
#include <functional>
#include <memory>

#include "Tavrel/face/FXChainModel.h"
#include "Tavrel/face/QuorvaneWrapSectionModel.h"
#include "platform/ui/Presenters.h"

namespace tavrel {

// main thread, all of them, inside a window's (or a sheet's) content.
// One frame of the Input FX sheet; "Done" calls `done`.
void drawFXChainSheet(FXChainModel& model, const std::function<void()>& done);
void drawFXPicker(FXPickerModel& model);
// Full width at the cursor. Returns false when the card's effect was removed this frame: the
// caller draws nothing more of that slot (or of its list) until the next frame.
bool drawFXNodeCard(FXNodeCardModel& card);
void drawParamRow(ParamRowModel& row);
void drawQuorvaneWrapSection(QuorvaneWrapSectionModel& section);
// The effect's own view: its title bar with "Done" (which calls `done`), then a progress
// indicator, "Plugin has no UI", or a note that the editor is open in its own window.
void drawFXFullUI(FXFullUIModel& model, const std::function<void()>& done);

// What the face presents from its A and B buttons: the Input FX sheet, shown while its flag is
// set, with a model built afresh at each presentation and dropped when the sheet closes (by
// "Done", the scrim, Escape or its window going).
class FXChainPresenter {
public:
    struct Services {
        InputFXChain& chain;
        std::function<double()> sampleRate;
        TickGoal tickGoal;                 // the training store's tick; none: nothing is ticked
        dispatch::MainQueue& queue;        // the app's: an effect's editor is asked for there
        RequestEditor requestEditor = {};  // opens an effect's own editor; none: "Plugin has no UI"
    };
    explicit FXChainPresenter(Services services) : services_(std::move(services)) {}
    ~FXChainPresenter() { liveness_.end(); }

    // main thread, inside a window's content: the sheet `id` while `shown` says so, opened on
    // `patch`; "Done" closes it through `shown`.
    void present(const char* id, const ui::Presented& shown, int patch);
    FXChainModel* model() { return model_.get(); }

private:
    Services services_;
    std::unique_ptr<FXChainModel> model_;
    dispatch::Liveness liveness_;  // last: the sheet's closing action checks it
};

}  // namespace tavrel
