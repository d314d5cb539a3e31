#pragma once
// The face's memory: the transport switches, gain and pan, the effect chain and its macros in the
// standard store, the effect patch shared with the family through the App Group suite, and the
// current take in the library (its dirty mark and the autosave). The switches and the levels are
// saved and restored through the transport's and the mixer's own interfaces; the chain through
// the mixer's FaceFXChain. Main thread, all of it.
//
// The stored chain is never overwritten with less than it held: slots of the last restored or
// applied chain that have not arrived (a plug-in still loading, or not installed) are saved as
// they were, the patch is not published while a restore is loading, and a stored chain that does
// not decode is kept aside before it is replaced.
#include <filesystem>
#include <memory>
#include <optional>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/SharedFXPatch.h"
#include "Tavrel/face/MixerModel.h"
#include "Tavrel/face/TransportModel.h"
#include "Tavrel/family/FamilyCoding.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/ui/ScenePhase.h"

namespace tavrel {

class TavrelLibrary;
struct TavrelTake;

class MemoryModel {
public:
    struct Deps {
        AudioEngine* engine = nullptr;
        defaults::Settings* settings = nullptr;  // the standard store
        defaults::Settings* appGroup = nullptr;  // the suite the shared patch goes through; none: sharing is off
        TavrelLibrary* library = nullptr;        // the current take
        TransportModel* transport = nullptr;
        MixerModel* mixer = nullptr;
    };
    explicit MemoryModel(Deps deps);

    // ---- Transport and effect state ----
    // Each write below stores only what differs from the stored value, so saving twice with
    // nothing changed writes no file.
    void saveTransportState();
    void restoreTransportState();
    // The chain (with the slots of the last restore that have not arrived), the shared patch
    // (not while a restore is loading), gain, pan and the macros.
    void saveFXState();
    void saveFXMacros();
    void restoreFXState();
    void restoreFXMacros();
    void applySharedPatch(const SharedFXPatch& patch);
    // The shared patch, when another app of the family stored one after lastPatchStamp.
    void applyNewerSharedPatch();
    const std::optional<FXMacro>& fxMacroX() const { return fxMacroX_; }
    const std::optional<FXMacro>& fxMacroY() const { return fxMacroY_; }
    void setFXMacros(std::optional<FXMacro> x, std::optional<FXMacro> y);
    // The stored patch this face last published or applied; never persisted.
    json::Date lastPatchStamp() const { return lastPatchStamp_; }

    // ---- Appearing and scene phases ----
    // The first call only: notes the current take for loading (beginTakeLoad), then restores
    // transport and effect state. True when it acted, so the caller goes on to what else
    // appearing starts.
    bool restoreOnAppear();
    // After the first frame: the noted take starts loading into the engine, off the main thread.
    void beginTakeLoad();
    // The tick: a load that failed leaves its take in the library and begins a new project; a
    // take cut short on disk has its row follow the file. Either, and a take longer than the
    // tape, is said in takeNotice().
    void followTakeLoad();
    // What the performer must know of the current take's load: it could not be loaded (missing,
    // unreadable), it was cut short, or it was cut to the tape. None once dismissed, or when
    // the loop it speaks of is cleared.
    const std::optional<std::string>& takeNotice() const { return takeNotice_; }
    void dismissTakeNotice() {
        takeNotice_.reset();
        noticeEndsOnRecording_ = false;
    }
    // From restoreOnAppear until the take's load has landed.
    bool takeLoading() const { return pendingTake_ || (takeLoad_ && !takeLoad_->finished()); }
    // 0…1 of the take's file read; 0 before the load begins.
    double takeLoadProgress() const { return takeLoad_ ? takeLoad_->progress() : 0.0; }
    // CLEAR or a new project while the take loads: the load stops, the take stays in the library
    // as it is on disk, and a new project begins (so no save or delete reaches the take).
    void abandonTakeLoad();
    bool restored() const { return restored_; }
    // Counts the face's state as back without restoring it (a caller that restored piecemeal).
    void markRestored() { restored_ = true; }
    // Coming to the front adopts a newer family patch; leaving it saves the take (when it
    // changed), the effects and the transport.
    void onScenePhase(ui::ScenePhase phase);

    // ---- The tick's steps: the dirty mark (14) and the autosave (16) ----
    void markDirtyWhileRecording();
    // Every 60th tick: the take, when it changed and nothing is recording into it.
    void autosaveTick();
    bool loopDirty() const { return loopDirty_; }
    // The loop differs from its take on disk: recorded on since it was loaded or saved, or never
    // saved. An untouched loaded take is not written again, so a take cut to the tape, or
    // converted to the session's rate, stays whole on disk.
    bool loopChangedSinceSave() const;
    // A loop is on the tape that its take on disk does not hold (changed since its last save, or
    // never saved).
    bool loopUnsaved() const;
    std::uint64_t dirtyMarks() const { return dirtyMarks_; }
    // CLEAR and a new project drop the mark: there is nothing to save of what was cleared.
    void setLoopDirty(bool dirty) {
        loopDirty_ = dirty;
        ++dirtyMarks_;
    }

private:
    // Stores `value` under `key` unless the store holds it already.
    void storeIfChanged(const char* key, defaults::DefaultsValue value);
    std::optional<json::Date> publishPatch(const FXChainState& state);
    // The current take has a row but no file: said, and a new project begins.
    void noteMissingTake();
    // The steps of followTakeLoad.
    void takeNotLoaded(const TavrelTake* take, const WAVImport& loaded);
    void takeLoaded(const TavrelTake* take, const WAVImport& loaded);
    void saveLoopIfChanged();
    void autosave();
    // Saves the take in the background; the mark goes once it is written, unless the loop was
    // marked again meanwhile.
    void saveLoop();

    AudioEngine& engine_;
    defaults::Settings& store_;
    defaults::Settings* appGroup_;
    TavrelLibrary& library_;
    TransportModel& transport_;
    MixerModel& mixer_;
    std::optional<FXMacro> fxMacroX_, fxMacroY_;
    json::Date lastPatchStamp_ = json::Date::min();
    // The chain last restored or applied: its slots that have not arrived are saved as they were.
    std::optional<FXChainState> lastRestoredChain_;
    bool restored_ = false;
    std::optional<std::filesystem::path> pendingTake_;  // noted, not yet loading
    std::shared_ptr<const TapeLoad> takeLoad_;          // loading, until followTakeLoad took its outcome
    std::optional<family::UUID> takeLoadID_;            // whose file takeLoad_ reads
    std::optional<std::string> takeNotice_;
    bool noticeEndsOnRecording_ = false;  // the notice says the file stays whole until recorded on
    bool loopDirty_ = false;
    std::uint64_t dirtyMarks_ = 0;  // goes up whenever the mark is set or dropped
    int saveTick_ = 0;
    dispatch::Liveness liveness_;  // last: a save's completion checks it
};

}  // namespace tavrel
