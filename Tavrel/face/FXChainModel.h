#pragma once
// The "Input FX" sheet over the chain's four slots: one pair at a time (PATCH A = slots 0 and 1,
// PATCH B = slots 2 and 3), a card per loaded slot of the pair and an add tile for its first
// empty slot, which opens the effect picker. The sheet changes only the live chain; the face
// saves the chain's state.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Tavrel/face/FXFullUIModel.h"
#include "Tavrel/face/FXNodeCardModel.h"
#include "Tavrel/face/FXPickerModel.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {

// Identifies the item of a sheet: the slot it is for.
struct SlotRef {
    int id = 0;
    bool operator==(const SlotRef&) const = default;
};

class FXChainModel {
public:
    static constexpr const char* kTitle = "Input FX";

    struct Layout {
        std::vector<int> cards;      // the loaded slots of the pair, in order
        std::optional<int> addTile;  // the pair's first empty slot
        bool operator==(const Layout&) const = default;
    };

    // main thread, like everything below. `chain` must outlive the model; `sampleRate` is read
    // at each load. A `patch` other than 0 or 1 is clamped into them. `queue` is the app's main
    // queue, where an effect's editor is asked for; `requestEditor` opens an effect's own editor;
    // none: every slot shows "Plugin has no UI".
    FXChainModel(InputFXChain& chain, int patch, std::function<double()> sampleRate, TickGoal tickGoal,
                 dispatch::MainQueue& queue, RequestEditor requestEditor = {});
    ~FXChainModel();
    FXChainModel(const FXChainModel&) = delete;
    FXChainModel& operator=(const FXChainModel&) = delete;

    // ---- What the sheet shows.
    int patch() const { return patch_; }
    long long version() const { return version_; }
    Layout layout() const;
    // The card of `slot` for the current version; a new version starts every card afresh.
    FXNodeCardModel& card(int slot);
    // The picker while its sheet is up (or closing); null otherwise.
    FXPickerModel* picker() { return picker_.get(); }
    std::optional<SlotRef> pickerSlot;  // the item of the picker's sheet
    std::optional<int> lastPickerSlot() const { return lastPickerSlot_; }
    std::optional<SlotRef> fullUISlot;  // the item of the effect's own view
    // The effect's own view while its sheet is up (or closing); null otherwise.
    FXFullUIModel* fullUI() { return fullUI_.get(); }
    dispatch::WeakToken token() const { return liveness_.token(); }

    // ---- Actions.
    void setPatch(int patch);  // clamped into 0…1; the chain and its mix are untouched
    void add(int slot);        // opens the picker for `slot`
    // The picker's sheet closed, by any route (its Cancel, a success, the scrim, Escape, the
    // parent closing): drops a load still in flight and rebuilds the cards.
    void pickerClosed();
    void remove(int slot);
    void showFullUI(int slot);
    // The effect's own view closed, by any route ("Done", its window's close, the parent
    // closing): its editor window goes.
    void fullUIClosed();

private:
    InputFXChain& chain_;
    int patch_;
    std::function<double()> sampleRate_;
    TickGoal tickGoal_;
    dispatch::MainQueue& queue_;
    long long version_ = 0;
    std::optional<int> lastPickerSlot_;
    std::unique_ptr<FXPickerModel> picker_;
    RequestEditor requestEditor_;
    std::unique_ptr<FXFullUIModel> fullUI_;
    long long cardsVersion_ = 0;
    std::map<int, std::unique_ptr<FXNodeCardModel>> cards_;
    dispatch::Liveness liveness_;  // last: the sheet's closing action checks it
};

}  // namespace tavrel
