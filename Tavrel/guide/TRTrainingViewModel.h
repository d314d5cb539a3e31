#pragma once
// What one presentation of the training sheet shows, and its catch-up: the goals found since the
// sheet was last seen are focused and checked off one after the other, then their "new" marks are
// cleared. The steps run on the main queue's clock (a manual clock in tests). Main thread only.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tavrel/guide/TRTraining.h"

namespace tavrel {

class TRTrainingViewModel {
public:
    static constexpr double kLeadIn = 0.42;  // before the first goal
    static constexpr double kFocusToCheck = 0.3;
    static constexpr double kAfterCheck = 0.56;

    // One presentation: nothing checked, no focus, catch-up not started. `store` and `queue` must
    // outlive the model.
    TRTrainingViewModel(TRTrainingStore& store, std::string appName,
                        dispatch::MainQueue& queue = dispatch::mainQueue());
    ~TRTrainingViewModel();
    TRTrainingViewModel(const TRTrainingViewModel&) = delete;
    TRTrainingViewModel& operator=(const TRTrainingViewModel&) = delete;

    // ---- What the sheet shows.
    TRTrainingStore& store() { return store_; }
    const std::string& appName() const { return appName_; }
    std::string title() const;  // appName upper-cased
    const std::set<std::string>& checked() const { return checked_; }
    bool isChecked(const std::string& id) const { return checked_.contains(id); }
    const std::optional<std::string>& focus() const { return focus_; }
    // The row the list should scroll to (centred); the screen clears it once it has scrolled.
    std::optional<std::string> scrollTarget;
    std::string counter() const;                                     // "checked / total"
    std::string trackCounter(const TRTraining::Track& track) const;  // "n/total"

    // ---- Actions.
    // The list came on screen: starts the catch-up once per presentation.
    void appear();
    // The sheet closed, however: any catch-up still running finishes at once, the store's
    // `showing` goes false.
    void dismissed();

private:
    void step(std::size_t index, bool focusPhase);
    void finish();

    TRTrainingStore& store_;
    std::string appName_;
    dispatch::MainQueue& queue_;
    std::set<std::string> checked_;
    std::optional<std::string> focus_;
    bool caughtUp_ = false;
    bool running_ = false;
    std::vector<std::string> fresh_;  // the goals the catch-up plays, in order
    std::size_t next_ = 0;            // the first fresh goal not yet checked
    dispatch::Liveness liveness_;     // last: a step due after the sheet is gone does nothing
};

}  // namespace tavrel
