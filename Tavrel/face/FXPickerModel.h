#pragma once
// The effect picker of one chain slot: lists the installed effects once per appearance, loads the
// chosen one (a built-in unit at once, a plug-in through the chain's main-queue completion),
// shows a failure in place and closes itself on success. No ImGui here; FXScreens.cpp draws it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tavrel/engine/UnitTypes.h"
#include "platform/dispatch/Liveness.h"

namespace tavrel {

// Ticks a training goal by its id ("fx"); wired to the training store by the app.
using TickGoal = std::function<void(std::string_view goal)>;

class FXPickerModel {
public:
    static constexpr const char* kEmptyTitle = "No AUv3 effects found";
    static constexpr const char* kBadSlot = "Bad slot";

    // main thread, like everything below. `chain` must outlive the model; `dismiss` closes the
    // sheet (the host then runs its closing action).
    FXPickerModel(InputFXChain& chain, int slot, double sampleRate, TickGoal tickGoal, std::function<void()> dismiss);
    // A model destroyed while a load is in flight (its sheet or window closed without a
    // disappear) drops that load: the slot stays empty and the late completion finds no model.
    ~FXPickerModel();
    FXPickerModel(const FXPickerModel&) = delete;
    FXPickerModel& operator=(const FXPickerModel&) = delete;

    // ---- What the sheet shows.
    int slot() const { return slot_; }
    std::string title() const;  // "FX Slot 1" for slot 0
    const std::vector<FXComponentInfo>& effects() const { return effects_; }
    // Until the installed plug-ins are scanned the list is not read yet: the sheet spins.
    bool listing() const { return !listed_; }
    bool showsEmptyState() const { return listed_ && effects_.empty(); }
    bool rowsDisabled() const { return loadingID_.has_value(); }
    bool isLoading(const FXComponentInfo& effect) const { return loadingID_ == effect.id; }
    const std::optional<std::string>& loadingID() const { return loadingID_; }
    const std::optional<std::string>& errorMsg() const { return errorMsg_; }

    // ---- Actions.
    // Each time the sheet comes on screen: reads the list (once the catalogue is ready).
    void appear();
    // A row was chosen; ignored while another load is in flight.
    void choose(const FXComponentInfo& effect);
    void cancel();
    // However the sheet closed: a load still in flight for the slot is dropped when it completes.
    void disappear();

private:
    bool validSlot() const { return slot_ >= 0 && slot_ < kFXSlotCount; }
    void readList();
    void finish(std::optional<std::string> message);

    InputFXChain& chain_;
    const int slot_;
    const double sampleRate_;
    TickGoal tickGoal_;
    std::function<void()> dismiss_;
    std::vector<FXComponentInfo> effects_;
    bool listed_ = false;
    bool shown_ = false;  // between appear() and disappear()
    std::optional<std::string> loadingID_;
    std::optional<std::string> errorMsg_;
    dispatch::Liveness liveness_;  // last: completions check it before touching the model
};

}  // namespace tavrel
