/*
 * Plays the training sheet's catch-up as a chain of delayed tasks on the main queue. appear()
 * splits the store's goals into checked and fresh, then step() alternates between focusing a fresh
 * goal and checking it, each phase posting the next. step() and finish() share the cursor next_,
 * so a task that arrives after an early finish finds running_ false and does nothing. The check
 * springs move only when stepAnimations() runs, while the focus fades are worked out from the
 * clock on each read.
 */
#include "Tavrel/guide/TRTrainingViewModel.h"

#include <algorithm>
#include <cctype>

namespace tavrel {

TRTrainingViewModel::TRTrainingViewModel(TRTrainingStore& store, std::string appName, dispatch::MainQueue& queue)
    : store_(store), appName_(std::move(appName)), queue_(queue) {}

TRTrainingViewModel::~TRTrainingViewModel() { liveness_.end(); }

std::string TRTrainingViewModel::title() const {
    std::string upper = appName_;
    // std::toupper is undefined for negative values, so the byte is taken as unsigned char.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

std::string TRTrainingViewModel::counter() const {
    return std::to_string(checked_.size()) + " / " + std::to_string(store_.progress().total);
}

std::string TRTrainingViewModel::trackCounter(const TRTraining::Track& track) const {
    std::size_t n = 0;
    for (const TRTraining::Step& step : track.steps) n += checked_.contains(step.id) ? 1 : 0;
    return std::to_string(n) + "/" + std::to_string(store_.progress(track.steps).total);
}

void TRTrainingViewModel::appear() {
    if (caughtUp_) return;
    caughtUp_ = true;
    store_.reload();  // the goals as stored, whoever reached them
    // fresh_ takes its order from allSteps(), not from the unseen set, so goals are played in the
    // order of the list.
    for (const TRTraining::Step& step : store_.allSteps())
        if (store_.unseen().contains(step.id)) fresh_.push_back(step.id);
    // Goals already seen start out checked and new ones wait for their step. With done {a, b, c}
    // and unseen {c}, the counter starts at 2 and rises to 3 when c is checked.
    for (const std::string& id : store_.done())
        if (!store_.unseen().contains(id)) checked_.insert(id);
    // With nothing to play, running_ stays false, so a later dismissed() does not go through
    // finish().
    if (fresh_.empty()) {
        checked_ = store_.done();
        return;
    }
    running_ = true;
    // With two fresh goals the focus comes at 0.42 s, the check at 0.72, the second focus at 1.28,
    // its check at 1.58 and finish() at 2.14.
    queue_.postAfter(kLeadIn, liveness_.token().wrap([this] { step(0, true); }));
}

// Each goal: focus and scroll, 0.3 s, check, 0.56 s; after the last, the focus fades and the
// marks are cleared.
void TRTrainingViewModel::step(std::size_t index, bool focusPhase) {
    if (!running_ || index != next_) return;  // finished early by a dismissal
    if (index == fresh_.size()) {
        finish();
        return;
    }
    if (focusPhase) {
        setFocus(fresh_[index], kFocusIn);
        scrollTarget = fresh_[index];
        queue_.postAfter(kFocusToCheck, liveness_.token().wrap([this, index] { step(index, false); }));
        return;
    }
    checked_.insert(fresh_[index]);
    lastChecked_ = fresh_[index];
    // With reduce motion no spring is stored, and checkProgress() then reports a checked goal as 1
    // at once.
    if (!reduceMotion_) {
        ui::SpringValue& spring = checkSprings_.insert_or_assign(fresh_[index], ui::SpringValue(0.0)).first->second;
        spring.animate(1.0, kCheckSpring);
        spring.step(now());  // starts its clock
    }
    // Must advance before the next task runs: step() drops a task whose index differs from next_.
    ++next_;
    queue_.postAfter(kAfterCheck, liveness_.token().wrap([this, index] { step(index + 1, true); }));
}

void TRTrainingViewModel::finish() {
    // Does nothing after a full run. With three fresh goals and a dismissal after the first check,
    // next_ is 1 and the other two are checked here without springs.
    for (; next_ < fresh_.size(); ++next_) checked_.insert(fresh_[next_]);
    running_ = false;
    setFocus(std::nullopt, kFocusOut);
    store_.clearUnseen();
}

void TRTrainingViewModel::setFocus(std::optional<std::string> id, ui::Ease ease) {
    const double t = now();
    auto fade = [&](const std::string& row, double target) {
        ui::EasedValue& value = focusFades_[row];
        if (reduceMotion_)
            value.set(target);
        else
            value.animate(target, ease, t);
    };
    // The old row fades out only when the focus really moves; passing nullopt fades it out and
    // lights no other.
    if (focus_ && focus_ != id) fade(*focus_, 0.0);
    if (id) fade(*id, 1.0);
    focus_ = std::move(id);
}

void TRTrainingViewModel::stepAnimations() {
    const double t = now();
    for (auto& [id, spring] : checkSprings_) spring.step(t);
}

bool TRTrainingViewModel::isAnimating() const {
    // Covers the waits between steps, when no spring or fade may be moving but frames are still
    // needed for the next one.
    if (running_) return true;
    for (const auto& [id, spring] : checkSprings_)
        if (spring.isMoving()) return true;
    const double t = now();
    for (const auto& [id, fade] : focusFades_)
        if (fade.isMoving(t)) return true;
    return false;
}

double TRTrainingViewModel::checkProgress(const std::string& id) const {
    if (!checked_.contains(id)) return 0.0;
    const auto spring = checkSprings_.find(id);
    // A checked goal without a spring was done before this presentation, checked under reduce
    // motion or checked by finish().
    return spring == checkSprings_.end() ? 1.0 : spring->second.value();
}

double TRTrainingViewModel::focusOpacity(const std::string& id) const {
    const auto fade = focusFades_.find(id);
    return fade == focusFades_.end() ? 0.0 : fade->second.value(now());
}

const ui::SpringValue* TRTrainingViewModel::movingLastCheck() const {
    if (!lastChecked_) return nullptr;
    const auto spring = checkSprings_.find(*lastChecked_);
    return spring != checkSprings_.end() && spring->second.isMoving() ? &spring->second : nullptr;
}

TRTrainingViewModel::CounterRoll TRTrainingViewModel::counterRoll() const {
    const std::string to = counter();
    const ui::SpringValue* spring = movingLastCheck();
    if (!spring) return {to, to, 1.0};
    // A moving spring means that its goal is already in checked_, so the size is at least 1 and
    // the subtraction cannot wrap. With 4 of 12 checked, "3 / 12" rolls out and "4 / 12" rolls in.
    return {std::to_string(checked_.size() - 1) + " / " + std::to_string(store_.progress().total), to, spring->value()};
}

TRTrainingViewModel::CounterRoll TRTrainingViewModel::trackCounterRoll(const TRTraining::Track& track) const {
    const std::string to = trackCounter(track);
    const ui::SpringValue* spring = movingLastCheck();
    // Testing spring first also guards *lastChecked_, which is set whenever movingLastCheck()
    // returns a spring. Other tracks keep their counter still.
    const bool inTrack = spring && std::any_of(track.steps.begin(), track.steps.end(),
                                               [&](const TRTraining::Step& s) { return s.id == *lastChecked_; });
    if (!inTrack) return {to, to, 1.0};
    std::size_t n = 0;
    for (const TRTraining::Step& step : track.steps) n += checked_.contains(step.id) ? 1 : 0;
    return {std::to_string(n - 1) + "/" + std::to_string(store_.progress(track.steps).total), to, spring->value()};
}

void TRTrainingViewModel::dismissed() {
    if (running_) finish();
    store_.showing = false;
}

}  // namespace tavrel
