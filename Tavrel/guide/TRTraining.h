#pragma once
// The training goals: eight little goals in two tracks that tick themselves as the user plays,
// and the store that remembers which were reached, in which version, and which the training
// sheet has not yet played for. AppServices builds the app's one store. Main thread only.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/defaults/Settings.h"
#include "platform/dispatch/Liveness.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {

struct TRTraining {
    struct Step {
        std::string id;  // what callers tick
        std::string title;
        std::string line;
        friend bool operator==(const Step&, const Step&) = default;
    };
    struct Track {
        std::string id;
        std::string title;
        std::vector<Step> steps;
        friend bool operator==(const Track&, const Track&) = default;
    };
    // Built once on first use (thread-safe), never changed; the sheet's order and tick's search order.
    static const std::vector<Track>& tracks();
};

// The array's elements as a set; duplicates collapse.
std::set<std::string> stringSet(const std::vector<std::string>& strings);

class TRTrainingStore {
public:
    static constexpr const char* kDoneKey = "tr.training.done";
    static constexpr const char* kUnseenKey = "tr.training.unseen";
    static constexpr const char* kFoundKey = "tr.training.foundIn";
    static constexpr double kToastSeconds = 4.5;

    struct Progress {
        std::size_t done = 0, total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    // Reads the stored state from `settings`; `version` is the running app's ("?" when empty).
    // The toast's hide runs on `queue`. `settings` and `queue` must outlive the store.
    TRTrainingStore(std::vector<TRTraining::Track> tracks, defaults::Settings& settings,
                    std::optional<std::string> legacyFoundIn, std::string version, dispatch::MainQueue& queue);
    ~TRTrainingStore();
    TRTrainingStore(const TRTrainingStore&) = delete;
    TRTrainingStore& operator=(const TRTrainingStore&) = delete;

    // ---- Published state: views read it every frame.
    const std::vector<TRTraining::Track>& tracks() const { return tracks_; }
    const std::set<std::string>& done() const { return done_; }
    const std::set<std::string>& unseen() const { return unseen_; }
    const std::map<std::string, std::string>& foundIn() const { return foundIn_; }
    // The training sheet is presented; the face's sheet binding writes false when it closes.
    bool showing = false;
    // The goal the toast shows; none: no toast.
    const std::optional<TRTraining::Step>& tab() const { return tab_; }
    const std::string& currentVersion() const { return version_; }

    // Marks the goal done once, records the version, marks it unseen, saves, and shows the toast
    // for 4.5 s from now. An id no step has, or one already done, changes nothing.
    void tick(const std::string& id);
    std::vector<TRTraining::Step> allSteps() const;
    Progress progress() const;
    Progress progress(const std::vector<TRTraining::Step>& steps) const;
    // For a done goal its recorded version, else `legacyFoundIn`; none for a goal not done.
    std::optional<std::string> foundVersion(const std::string& id) const;
    // Reads the stored state again: another copy of the app may have reached goals since.
    void reload();
    // Empties `unseen` and saves; writes nothing when it is already empty.
    void clearUnseen();
    // The toast goes away at once (its hide is cancelled) and the training sheet opens.
    void dismissTab();

private:
    void load();
    void save();
    void showTab(const TRTraining::Step& step);
    void cancelHide() { ++hideGeneration_; }

    defaults::Settings& settings_;
    std::optional<std::string> legacyFoundIn_;
    std::vector<TRTraining::Track> tracks_;
    std::string version_;
    dispatch::MainQueue& queue_;
    std::set<std::string> done_, unseen_;
    std::map<std::string, std::string> foundIn_;
    std::optional<TRTraining::Step> tab_;
    // A scheduled hide runs only if no later toast or dismissal bumped this since it was posted.
    std::uint64_t hideGeneration_ = 0;
    dispatch::Liveness liveness_;  // last: a hide that fires after the store is gone does nothing
};

}  // namespace tavrel
