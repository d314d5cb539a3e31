/*
 * Hands one slot's unit and title to the EditorSlot when the sheet appears and resets it when the
 * sheet closes; chain lookups are made only for slots inside the chain.
 */
#include "Tavrel/face/FXFullUIModel.h"

#include "Tavrel/engine/InputFXChain.h"
#include "platform/units/AudioUnitV3.h"

namespace tavrel {

namespace {
bool inChain(int slot) { return slot >= 0 && slot < InputFXChain::kSlotCount; }
}  // namespace

FXFullUIModel::FXFullUIModel(InputFXChain& chain, int slot, dispatch::MainQueue& queue, RequestEditor requestEditor,
                             std::function<void()> close)
    : chain_(chain), slot_(slot), editor_(queue, std::move(requestEditor), std::move(close)) {}

// A slot outside the chain asks with a null unit and empty title.
void FXFullUIModel::appear() { editor_.request(inChain(slot_) ? chain_.unit(slot_) : nullptr, title()); }

void FXFullUIModel::disappear() { editor_.reset(false); }

std::string FXFullUIModel::title() const { return inChain(slot_) ? chain_.slotNames[size_t(slot_)] : std::string(); }

}  // namespace tavrel
