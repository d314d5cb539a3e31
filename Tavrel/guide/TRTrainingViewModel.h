#pragma once
// What one presentation of the training sheet shows, and its catch-up: the goals found since the
// sheet was last seen are focused and checked off one after the other, then their "new" marks are
// cleared. The steps and the animations run on the main queue's clock (a manual clock in tests).
// Main thread only.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tavrel/guide/TRTraining.h"
#include "platform/ui/Animation.h"

namespace tavrel {

class TRTrainingViewModel {
public:
    static constexpr double kLeadIn = 0.42;  // before the first goal
    static constexpr double kFocusToCheck = 0.3;
    static constexpr double kAfterCheck = 0.56;
    static constexpr ui::Spring kCheckSpring{0.4, 0.6};
    static constexpr ui::Ease kFocusIn{ui::Curve::easeInOut, 0.35};
    static constexpr ui::Ease kFocusOut{ui::Curve::easeOut, 0.3};

    // One presentation: nothing checked, no focus, catch-up not started. `store` and `queue` must
    // outlive the model.
    TRTrainingViewModel(TRTrainingStore& store, std::string appName, dispatch::MainQueue& queue);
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

    // ---- Animation. A check of the catch-up springs in (the box grows, the mark scales up and
    // fades in, FOUND slides in, the counters roll); the focus highlight fades in and out. With
    // reduce motion every change shows its end state at once.
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    // Moves the springs to the clock's now; the screen calls it once per frame.
    void stepAnimations();
    // Whether anything still moves (the screen keeps drawing frames while it does).
    bool isAnimating() const;
    // 0 unchecked, 1 checked; on the way a spring, so a little past 1 and back.
    double checkProgress(const std::string& id) const;
    // The strength of a row's focus highlight, 0 to 1.
    double focusOpacity(const std::string& id) const;
    // A counter mid-change: `from` rolls out as `to` rolls in; progress 1 once it has landed.
    struct CounterRoll {
        std::string from, to;
        double progress = 1;
    };
    CounterRoll counterRoll() const;
    CounterRoll trackCounterRoll(const TRTraining::Track& track) const;

    // ---- Actions.
    // The list came on screen: starts the catch-up once per presentation.
    void appear();
    // The sheet closed, however: any catch-up still running finishes at once, the store's
    // `showing` goes false.
    void dismissed();

private:
    void step(std::size_t index, bool focusPhase);
    void finish();
    void setFocus(std::optional<std::string> id, ui::Ease ease);
    double now() const { return queue_.clock().now(); }
    // The last check's spring while it still moves: the counters roll with it.
    const ui::SpringValue* movingLastCheck() const;

    TRTrainingStore& store_;
    std::string appName_;
    dispatch::MainQueue& queue_;
    std::set<std::string> checked_;
    std::optional<std::string> focus_;
    bool caughtUp_ = false;
    bool running_ = false;
    std::vector<std::string> fresh_;  // the goals the catch-up plays, in order
    std::size_t next_ = 0;            // the first fresh goal not yet checked
    bool reduceMotion_ = false;
    std::map<std::string, ui::SpringValue> checkSprings_;  // goals the catch-up checked, 0 → 1
    std::map<std::string, ui::EasedValue> focusFades_;     // highlight strength per row
    std::optional<std::string> lastChecked_;
    dispatch::Liveness liveness_;  // last: a step due after the sheet is gone does nothing
};

}  // namespace tavrel
