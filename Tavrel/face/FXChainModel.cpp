#include "Tavrel/face/FXChainModel.h"

#include "Tavrel/engine/InputFXChain.h"

#include <algorithm>
#include <utility>

namespace tavrel {

namespace {
int clampPatch(int patch) { return std::clamp(patch, 0, 1); }
}  // namespace

FXChainModel::FXChainModel(InputFXChain& chain, int patch, std::function<double()> sampleRate, TickGoal tickGoal,
                           dispatch::MainQueue& queue, RequestEditor requestEditor)
    : chain_(chain),
      patch_(clampPatch(patch)),
      sampleRate_(std::move(sampleRate)),
      tickGoal_(std::move(tickGoal)),
      queue_(queue),
      requestEditor_(std::move(requestEditor)) {}

FXChainModel::~FXChainModel() {
    liveness_.end();
    fullUI_.reset();  // its editor window goes before the chain's sheet does
}

FXChainModel::Layout FXChainModel::layout() const {
    Layout l;
    for (int s = 2 * patch_; s < 2 * patch_ + 2; ++s) {
        if (chain_.isLoaded(s))
            l.cards.push_back(s);
        else if (!l.addTile)
            l.addTile = s;
    }
    return l;
}

FXNodeCardModel& FXChainModel::card(int slot) {
    // Card state belongs to one version: a rebuild drops it, a removed slot's card with it.
    if (cardsVersion_ != version_) {
        cards_.clear();
        cardsVersion_ = version_;
    }
    auto& card = cards_[slot];
    if (!card)
        card = std::make_unique<FXNodeCardModel>(
            chain_, slot, [this, slot] { remove(slot); }, [this, slot] { showFullUI(slot); });
    return *card;
}

void FXChainModel::setPatch(int patch) { patch_ = clampPatch(patch); }

void FXChainModel::add(int slot) {
    if (picker_) return;  // one picker at a time; its sheet is still closing
    lastPickerSlot_ = slot;
    pickerSlot = SlotRef{slot};
    picker_ = std::make_unique<FXPickerModel>(chain_, slot, sampleRate_ ? sampleRate_() : 48000.0, tickGoal_,
                                              [this] { pickerSlot.reset(); });
    picker_->appear();
}

void FXChainModel::pickerClosed() {
    pickerSlot.reset();
    if (picker_) picker_->disappear();
    if (lastPickerSlot_) chain_.cancelPendingLoad(*lastPickerSlot_);
    ++version_;
    picker_.reset();
}

void FXChainModel::remove(int slot) {
    chain_.unload(slot);
    ++version_;
}

void FXChainModel::showFullUI(int slot) {
    if (fullUI_) return;  // one at a time; its sheet is still closing
    fullUISlot = SlotRef{slot};
    fullUI_ = std::make_unique<FXFullUIModel>(chain_, slot, queue_, requestEditor_, [this] { fullUISlot.reset(); });
    fullUI_->appear();
}

void FXChainModel::fullUIClosed() {
    fullUISlot.reset();
    if (fullUI_) fullUI_->disappear();
    fullUI_.reset();
}

}  // namespace tavrel
