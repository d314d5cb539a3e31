#include "Tavrel/face/FXPickerModel.h"

#include "Tavrel/engine/InputFXChain.h"

#include <utility>

namespace tavrel {

FXPickerModel::FXPickerModel(InputFXChain& chain, int slot, double sampleRate, TickGoal tickGoal,
                             std::function<void()> dismiss)
    : chain_(chain),
      slot_(slot),
      sampleRate_(sampleRate),
      tickGoal_(std::move(tickGoal)),
      dismiss_(std::move(dismiss)) {}

FXPickerModel::~FXPickerModel() {
    liveness_.end();
    if (loadingID_ && validSlot()) chain_.cancelPendingLoad(slot_);
}

std::string FXPickerModel::title() const { return "FX Slot " + std::to_string(static_cast<long long>(slot_) + 1); }

void FXPickerModel::appear() {
    shown_ = true;
    listed_ = false;
    if (chain_.catalogueReady()) return readList();
    // The scan of the installed plug-ins is still running: list them once it ends, if the sheet
    // is still up by then.
    chain_.whenCatalogueReady(liveness_.token().wrap([this] {
        if (shown_) readList();
    }));
}

void FXPickerModel::readList() {
    effects_ = chain_.availableEffects();
    listed_ = true;
}

void FXPickerModel::choose(const InputFXChain::ComponentInfo& effect) {
    if (loadingID_) return;  // the rows are disabled while a load is in flight
    loadingID_ = effect.id;
    errorMsg_.reset();
    if (!validSlot()) {
        loadingID_.reset();
        errorMsg_ = kBadSlot;
        return;
    }
    // The chain unloads the slot, takes a new generation and calls back on the main queue; a
    // superseded load never calls back. The token drops a result that finds the model gone.
    chain_.load(effect, slot_, sampleRate_, [token = liveness_.token(), this](std::optional<std::string> message) {
        if (auto guard = token.lock()) finish(std::move(message));
    });
}

void FXPickerModel::finish(std::optional<std::string> message) {
    loadingID_.reset();
    if (message) {
        errorMsg_ = std::move(message);
        return;
    }
    if (tickGoal_) tickGoal_("fx");
    if (dismiss_) dismiss_();
}

void FXPickerModel::cancel() {
    if (validSlot()) chain_.cancelPendingLoad(slot_);
    if (dismiss_) dismiss_();
}

void FXPickerModel::disappear() {
    shown_ = false;
    if (validSlot()) chain_.cancelPendingLoad(slot_);
    // A dropped load never calls back: the rows come back for the next appearance.
    loadingID_.reset();
}

}  // namespace tavrel
