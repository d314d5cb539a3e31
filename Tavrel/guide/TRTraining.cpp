/*
 * Holds the fixed list of goals and the store that tracks progress through them. A tick reads the
 * settings again, records the goal in the done, unseen and version collections, writes all three
 * back and then raises a toast that a delayed task on the queue takes down. Progress and version
 * lookups are answered from memory, so they are as fresh as the last load.
 */
#include "Tavrel/guide/TRTraining.h"

namespace tavrel {

const std::vector<TRTraining::Track>& TRTraining::tracks() {
    static const std::vector<Track> list{
        {"tape",
         "THE TAPE",
         {{"first-loop", "FIRST LOOP", "record something \u2014 the first take sets the loop"},
          {"first-layer", "STACK IT", "now layer a second pass on top"},
          {"reverse", "BACKWARDS", "hit \u25C0 and hear it run the other way"},
          {"drop", "DROP IT", "hold DROP and punch something in"}}},
        {"room",
         "PICTURE + SHARE",
         {{"fx", "PLUG IN", "put an effect in the chain"},
          {"camera", "SEE THE ROOM", "turn the camera on behind the controls"},
          {"mosaic", "MOSAIC", "record a lap with the video in MOSAIC"},
          {"wave-video", "WAVE VIDEO", "export your loop as a wave video"}}},
    };
    return list;
}

std::set<std::string> stringSet(const std::vector<std::string>& strings) {
    return std::set<std::string>(strings.begin(), strings.end());
}

TRTrainingStore::TRTrainingStore(std::vector<TRTraining::Track> tracks, defaults::Settings& settings,
                                 std::optional<std::string> legacyFoundIn, std::string version,
                                 dispatch::MainQueue& queue)
    : settings_(settings),
      legacyFoundIn_(std::move(legacyFoundIn)),
      tracks_(std::move(tracks)),
      version_(version.empty() ? "?" : std::move(version)),
      queue_(queue) {
    load();
}

// Ends the token first, so a hide still waiting in the queue cannot touch a destroyed store.
TRTrainingStore::~TRTrainingStore() { liveness_.end(); }

void TRTrainingStore::load() {
    // A missing key counts as an empty collection, which is how a first run starts.
    done_ = stringSet(settings_.stringArrayForKey(kDoneKey).value_or(std::vector<std::string>{}));
    unseen_ = stringSet(settings_.stringArrayForKey(kUnseenKey).value_or(std::vector<std::string>{}));
    foundIn_ = settings_.stringMapForKey(kFoundKey).value_or(std::map<std::string, std::string>{});
}

void TRTrainingStore::save() {
    settings_.setStringArray(kDoneKey, std::vector<std::string>(done_.begin(), done_.end()));
    settings_.setStringArray(kUnseenKey, std::vector<std::string>(unseen_.begin(), unseen_.end()));
    settings_.setStringMap(kFoundKey, foundIn_);
}

void TRTrainingStore::reload() { load(); }

void TRTrainingStore::tick(const std::string& id) {
    // Another copy of the app may have stored goals since: they are kept, not written over.
    load();
    if (done_.contains(id)) return;
    const TRTraining::Step* found = nullptr;
    for (const TRTraining::Track& track : tracks_) {
        for (const TRTraining::Step& step : track.steps)
            if (step.id == id) {
                found = &step;
                break;
            }
        if (found) break;
    }
    if (!found) return;
    done_.insert(id);
    unseen_.insert(id);
    foundIn_.insert_or_assign(id, version_);
    save();
    showTab(*found);
}

void TRTrainingStore::showTab(const TRTraining::Step& step) {
    // The bump must come before the generation is captured. A toast at 0 s captures 1 and a second
    // at 2 s captures 2; the first hide, at 4.5 s, finds 2 and leaves the second toast up until
    // 6.5 s.
    cancelHide();
    tab_ = step;
    const std::uint64_t generation = hideGeneration_;
    queue_.postAfter(kToastSeconds, liveness_.token().wrap([this, generation] {
        if (generation == hideGeneration_) tab_.reset();
    }));
}

void TRTrainingStore::dismissTab() {
    cancelHide();
    tab_.reset();
    showing = true;
}

std::vector<TRTraining::Step> TRTrainingStore::allSteps() const {
    std::vector<TRTraining::Step> steps;
    for (const TRTraining::Track& track : tracks_) steps.insert(steps.end(), track.steps.begin(), track.steps.end());
    return steps;
}

TRTrainingStore::Progress TRTrainingStore::progress() const { return progress(allSteps()); }

TRTrainingStore::Progress TRTrainingStore::progress(const std::vector<TRTraining::Step>& steps) const {
    Progress p{0, steps.size()};
    // Counts the given steps, not the size of the done set, so stored ids that no step has any
    // more cannot push the count past the total.
    for (const TRTraining::Step& step : steps) p.done += done_.contains(step.id) ? 1 : 0;
    return p;
}

std::optional<std::string> TRTrainingStore::foundVersion(const std::string& id) const {
    if (!done_.contains(id)) return std::nullopt;
    if (const auto it = foundIn_.find(id); it != foundIn_.end()) return it->second;
    // Reached by a goal that is done but has no recorded version; the fallback may itself be none.
    return legacyFoundIn_;
}

void TRTrainingStore::clearUnseen() {
    // Loading first keeps the save below from writing stale done goals over newer stored ones.
    load();
    if (unseen_.empty()) return;
    unseen_.clear();
    save();
}

}  // namespace tavrel
