#pragma once
// The instrument picker: lists the installed instruments, replaces the hosted one with the chosen
// one (at once for a v2 unit, on the component worker for a v3 one), shows a failure in place and
// closes itself after a success. No ImGui here: InstPickerView.cpp draws it.
//
// A load's completion is guarded twice: by the host's load generation (raised when the picker
// closes, is cancelled or is destroyed) and by this model's liveness, so a late v3 result never
// reaches a picker that is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/UnitTypes.h"
#include "platform/dispatch/Liveness.h"

namespace tavrel {

class InstPickerModel {
public:
    static constexpr const char* kTitle = "Instrument";
    static constexpr const char* kEmptyTitle = "No AU instruments found";

    struct Services {
        std::shared_ptr<InstrumentHost> host;
        std::function<double()> engineSampleRate;  // the rate the engine runs at
        UnitMainQueue mainQueue;                   // where a v3 load is finished: the app's main queue
    };

    // main thread, like everything below. `onDone` runs after a load that ended without an error,
    // just before `dismiss`, which closes the sheet.
    InstPickerModel(Services services, std::function<void()> onDone, std::function<void()> dismiss);
    // A load still in flight is abandoned: it loads nothing and calls nothing.
    ~InstPickerModel();
    InstPickerModel(const InstPickerModel&) = delete;
    InstPickerModel& operator=(const InstPickerModel&) = delete;

    // ---- Lifecycle of one presentation.
    // Lists the instruments once; until the plug-in catalogue is ready, waits for it (update()).
    void appear();
    // Each frame while shown: lists the instruments once the catalogue became ready.
    void update();
    // However the sheet closed: a v3 load still in flight is dropped by its generation.
    void disappear();

    // ---- What the sheet shows.
    const std::vector<InstrumentComponentInfo>& instruments() const { return insts_; }
    const std::optional<std::string>& loadingID() const { return loadingID_; }
    const std::optional<std::string>& errorMsg() const { return errorMsg_; }
    bool rowsEnabled() const { return !loadingID_; }
    bool waitingForCatalogue() const { return waitingForCatalogue_; }
    bool showsEmptyState() const { return listed_ && insts_.empty(); }

    // ---- Actions.
    // Loads the row's instrument; ignored while a load runs or for a row that is not listed.
    void choose(size_t row);
    void cancel();

    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    void list();
    void finishLoad(std::optional<std::string> message);
    void abandonLoad();

    Services services_;
    std::function<void()> onDone_;
    std::function<void()> dismiss_;
    std::vector<InstrumentComponentInfo> insts_;
    std::optional<std::string> loadingID_;
    std::optional<std::string> errorMsg_;
    bool appeared_ = false;
    bool listed_ = false;
    bool waitingForCatalogue_ = false;
    uint64_t loadTicket_ = 0;      // the load whose completion is still wanted
    dispatch::Liveness liveness_;  // last: completions check it before touching the model
};

}  // namespace tavrel
