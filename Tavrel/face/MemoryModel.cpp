#include "Tavrel/face/MemoryModel.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/log/Log.h"

namespace tavrel {

namespace {

std::string_view text(const defaults::Data& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

defaults::Data bytes(const std::string& text) { return defaults::Data(text.begin(), text.end()); }

}  // namespace

MemoryModel::MemoryModel(Deps deps)
    : engine_(*deps.engine),
      store_(*deps.settings),
      appGroup_(deps.appGroup),
      library_(*deps.library),
      transport_(*deps.transport),
      mixer_(*deps.mixer) {
    assert(deps.engine && deps.settings && deps.library && deps.transport && deps.mixer &&
           "MemoryModel needs the engine, the standard store, the library, the transport and the mixer");
}

void MemoryModel::storeIfChanged(const char* key, defaults::DefaultsValue value) {
    if (const auto stored = store_.object(key); stored && *stored == value) return;
    store_.set(key, std::move(value));
}

// ---- Transport ----

void MemoryModel::saveTransportState() {
    transport_.save([this](const char* key, defaults::DefaultsValue value) { storeIfChanged(key, std::move(value)); });
}

void MemoryModel::restoreTransportState() {
    // Layering is never restored: a launch does not start recording.
    transport_.restore(store_);
}

// ---- Effect chain ----

std::optional<json::Date> MemoryModel::publishPatch(const FXChainState& state) {
    return SharedFXPatch::publish(appGroup_, state, fxMacroX_, fxMacroY_, SharedFXPatch::kTavrelAuthor,
                                  std::chrono::system_clock::now());
}

void MemoryModel::saveFXState() {
    FXChainState state = mixer_.chain().capture();
    bool loading = false;
    if (lastRestoredChain_) {
        for (const FXSlotState& saved : lastRestoredChain_->slots) {
            const auto arrival = mixer_.chain().arrival(static_cast<int>(saved.slot));
            if (arrival == FaceFXChain::Arrival::none) continue;
            loading = loading || arrival == FaceFXChain::Arrival::pending;
            const bool held = std::any_of(state.slots.begin(), state.slots.end(),
                                          [&](const FXSlotState& s) { return s.slot == saved.slot; });
            if (!held) state.slots.push_back(saved);
        }
        std::stable_sort(state.slots.begin(), state.slots.end(),
                         [](const FXSlotState& a, const FXSlotState& b) { return a.slot < b.slot; });
    }

    std::string why;
    if (const auto encoded = encodeFXChainState(state, &why)) {
        const defaults::Data data = bytes(*encoded);
        const auto stored = store_.object(keys::kFXChainState);
        const defaults::Data* storedData = stored ? stored->asData() : nullptr;
        if (!storedData || *storedData != data) {
            if (stored && (!storedData || !decodeFXChainState(text(*storedData)))) {
                store_.set(keys::kUnreadableFXChainState, *stored);
                log::line("Face", std::string("the stored effect chain did not decode; kept under \"") +
                                      keys::kUnreadableFXChainState + "\"");
            }
            store_.set(keys::kFXChainState, data);
        }
    } else {
        log::line("Face", "effect chain not saved: " + why);
    }

    // Siblings must not adopt a chain whose plug-ins are still on their way.
    if (!loading)
        if (const auto stamp = publishPatch(state)) lastPatchStamp_ = *stamp;

    mixer_.saveLevels(
        [this](const char* key, defaults::DefaultsValue value) { storeIfChanged(key, std::move(value)); });
    saveFXMacros();
}

void MemoryModel::saveFXMacros() {
    if (const auto encoded = encodeFXMacroPair({fxMacroX_, fxMacroY_}))
        storeIfChanged(keys::kFXMacros, bytes(*encoded));
}

void MemoryModel::setFXMacros(std::optional<FXMacro> x, std::optional<FXMacro> y) {
    fxMacroX_ = std::move(x);
    fxMacroY_ = std::move(y);
}

void MemoryModel::restoreFXState() {
    // A hand-edited store may hold anything: the controls clamp it to the pad's ranges.
    mixer_.restoreLevels(store_);

    // At launch the family's patch wins, whatever its age.
    if (const auto patch = SharedFXPatch::load(appGroup_)) return applySharedPatch(*patch);

    restoreFXMacros();
    const auto stored = store_.dataForKey(keys::kFXChainState);
    const auto state = stored ? decodeFXChainState(text(*stored)) : std::nullopt;
    if (!state) {
        // Nothing to restore (a first launch, or a stored chain that does not decode and is kept
        // aside at the next save): the fader is the truth, so the chain plays what it shows.
        mixer_.pushFXMix();
        return;
    }

    mixer_.showFXEnabled(!state->bypassAll);
    lastRestoredChain_ = *state;
    mixer_.chain().restore(*state, engine_.sampleRate());
    mixer_.syncFXMix();
    // The restored chain becomes the family's patch.
    if (const auto stamp = publishPatch(*state)) lastPatchStamp_ = *stamp;
}

void MemoryModel::restoreFXMacros() {
    const auto stored = store_.dataForKey(keys::kFXMacros);
    if (!stored) return;
    if (const auto pair = decodeFXMacroPair(text(*stored))) {
        fxMacroX_ = pair->x;
        fxMacroY_ = pair->y;
    }
}

void MemoryModel::applySharedPatch(const SharedFXPatch& patch) {
    fxMacroX_ = patch.macroX;
    fxMacroY_ = patch.macroY;
    mixer_.showFXEnabled(!patch.chain.bypassAll);
    lastRestoredChain_ = patch.chain;
    mixer_.chain().applyShared(patch.chain, engine_.sampleRate());
    mixer_.syncFXMix();
    lastPatchStamp_ = patch.updatedAt;
    saveFXMacros();
}

void MemoryModel::applyNewerSharedPatch() {
    if (!restored_) return;  // never before the face's own state is back
    if (const auto patch = SharedFXPatch::load(appGroup_); patch && patch->isNewerThan(lastPatchStamp_))
        applySharedPatch(*patch);
}

// ---- Appearing and scene phases ----

bool MemoryModel::restoreOnAppear() {
    if (restored_) return false;
    restored_ = true;
    // A long take would hold the window back: it loads once the window is up.
    pendingTake_ = library_.currentWAVURL();
    if (pendingTake_)
        takeLoadID_ = library_.currentID();
    else
        noteMissingTake();
    restoreTransportState();
    restoreFXState();
    return true;
}

void MemoryModel::beginTakeLoad() {
    if (!pendingTake_) return;
    takeLoad_ = engine_.loadWAV(pendingTake_->string());
    pendingTake_.reset();
}

namespace {

std::string quoted(const TavrelTake* take) {
    return take ? "\u201c" + take->title + "\u201d" : std::string("The current take");
}

// "12.3 s"
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", s);
    return text;
}

// "60:00", or "1:02:03" past the hour.
std::string clockTime(double s) {
    const auto whole = static_cast<long long>(std::floor(std::max(s, 0.0)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

constexpr const char* kNewTakeFollows = " It stays in the library; what you record now is a new take.";

}  // namespace

void MemoryModel::noteMissingTake() {
    const TavrelTake* take = library_.currentTake();
    if (!take) return;  // a new project with nothing saved yet: nothing was lost
    log::line("Face",
              "the current take " + take->wavName + " has no file; it stays in the library and a new project begins");
    takeNotice_ = quoted(take) + " could not be loaded \u2014 its file is missing." + kNewTakeFollows;
    library_.noteTakeFile(take->id, TavrelLibrary::TakeFile::missing);
    // Recording on under its id would give the new loop the old take's title and date.
    library_.startNewProject();
}

void MemoryModel::followTakeLoad() {
    if (!takeLoad_ || !takeLoad_->finished()) return;
    const WAVImport& loaded = takeLoad_->result();
    const TavrelTake* take = takeLoadID_ ? library_.takeWithID(*takeLoadID_) : nullptr;
    if (!loaded || loaded.frames < 1)
        takeNotLoaded(take, loaded);
    else
        takeLoaded(take, loaded);
    takeLoad_.reset();
    takeLoadID_.reset();
}

void MemoryModel::takeNotLoaded(const TavrelTake* take, const WAVImport& loaded) {
    // Saving the empty loop over it would delete the take: its files stay in the library
    // under its own id, and this session records into a new project.
    const std::string name = std::filesystem::path(takeLoad_->source()).filename().string();
    log::line("Face", "the current take " + name + " could not be loaded (" +
                          (loaded.message.empty() ? std::string("no audio") : loaded.message) +
                          "); it stays in the library and a new project begins");
    using Status = WAVImport::Status;
    std::string why;
    switch (loaded.status) {
        case Status::empty: why = "its file holds no audio"; break;
        case Status::unreadable:
        case Status::readFailed: why = "its file cannot be read as audio"; break;
        default: why = loaded.message.empty() ? std::string("it did not load") : loaded.message; break;
    }
    takeNotice_ = quoted(take) + " could not be loaded \u2014 " + why + "." + kNewTakeFollows;
    if (take &&
        (loaded.status == Status::empty || loaded.status == Status::unreadable || loaded.status == Status::readFailed))
        library_.noteTakeFile(take->id, loaded.status == Status::empty ? TavrelLibrary::TakeFile::empty
                                                                       : TavrelLibrary::TakeFile::unreadable);
    library_.startNewProject();
}

void MemoryModel::takeLoaded(const TavrelTake* take, const WAVImport& loaded) {
    const std::string name = std::filesystem::path(takeLoad_->source()).filename().string();
    log::line("Face", "the current take " + name + " is loaded: " + std::to_string(loaded.frames) + " frames");
    const double rate = loaded.sampleRate > 0 ? loaded.sampleRate : engine_.sampleRate();
    const double onTape = static_cast<double>(loaded.frames) / rate;
    if (loaded.cutToTape) {
        takeNotice_ = quoted(take) + " is longer than the tape: the loop was cut to " + clockTime(onTape) +
                      ". Its file stays whole until you record on it.";
        noticeEndsOnRecording_ = true;
        return;
    }
    if (!loaded.message.empty()) {
        // A read that failed part way: the file may hold more than came off it, so its row stays.
        takeNotice_ =
            quoted(take) + " was cut short: only " + seconds(onTape) + " of it could be read (" + loaded.message + ").";
        return;
    }
    if (!take || !(loaded.fileRate > 0)) return;
    const double onDisk = static_cast<double>(loaded.fileFrames) / loaded.fileRate;
    // The row says how long the take was when it was written; a file that lost its end since
    // (a disk that filled, a copy that stopped) is shorter.
    if (std::abs(onDisk - take->durationSec) * loaded.fileRate <= 1.0) return;
    if (onDisk < take->durationSec)
        takeNotice_ = quoted(take) + " was cut short on disk: only " + seconds(onDisk) + " of its " +
                      seconds(take->durationSec) + " could be loaded.";
    std::vector<float> waveform;
    for (const auto& [l, r] : sampledPeaks(engine_.tape(), loaded.frames, TavrelLibrary::kWaveformBins))
        waveform.push_back(std::max(l, r));
    library_.correctTake(family::UUID(take->id), onDisk, loaded.fileRate, std::move(waveform));
}

void MemoryModel::abandonTakeLoad() {
    if (!takeLoading()) return;
    const std::string name =
        std::filesystem::path(takeLoad_ ? takeLoad_->source() : pendingTake_->string()).filename().string();
    pendingTake_.reset();
    takeLoad_.reset();
    takeLoadID_.reset();
    engine_.cancelLoad();
    log::line("Face",
              "the current take " + name + " stopped loading; it stays in the library and a new project begins");
    library_.startNewProject();
}

void MemoryModel::onScenePhase(ui::ScenePhase phase) {
    if (phase == ui::ScenePhase::active) {
        applyNewerSharedPatch();
        return;
    }
    saveLoopIfChanged();
    saveFXState();
    saveTransportState();
}

bool MemoryModel::loopChangedSinceSave() const {
    // A loop with no take on disk was never saved, whatever the dirty mark says.
    return loopDirty_ || !library_.currentWAVURL();
}

bool MemoryModel::loopUnsaved() const { return engine_.loopFrames() >= 1 && loopChangedSinceSave(); }

void MemoryModel::saveLoopIfChanged() {
    // Focus leaves on every click elsewhere, and the take can be hundreds of MB. Leaving during
    // an overdub asks for the save all the same: it waits for the recording to end.
    if (engine_.loopFrames() < 1 || !loopChangedSinceSave()) return;
    saveLoop();
}

void MemoryModel::saveLoop() {
    const std::uint64_t marks = dirtyMarks_;
    library_.saveCurrent(engine_, [this, token = liveness_.token(), marks](bool saved) {
        const auto held = token.lock();
        if (held && saved && dirtyMarks_ == marks) loopDirty_ = false;
    });
}

// ---- The tick's steps ----

void MemoryModel::markDirtyWhileRecording() {
    if (!transport_.layering().value() && !transport_.dropHeld()) return;
    setLoopDirty(true);
    // Recorded on, the cut loop is what the next save writes: the notice would no longer be true.
    if (noticeEndsOnRecording_) dismissTakeNotice();
}

void MemoryModel::autosaveTick() {
    if (++saveTick_ < 60) return;
    saveTick_ = 0;
    autosave();
}

void MemoryModel::autosave() {
    if (!loopDirty_ || transport_.layering().value() || transport_.dropHeld() || engine_.loopFrames() < 1) return;
    // One at a time: a long take may take longer to write than the autosave's period.
    if (library_.saving()) return;
    // A save that failed (disk full, read-only library) stays dirty and is tried at the next boundary.
    saveLoop();
}

}  // namespace tavrel
