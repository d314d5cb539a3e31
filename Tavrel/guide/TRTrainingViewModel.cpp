#include "Tavrel/guide/TRTrainingViewModel.h"

#include <algorithm>
#include <cctype>

namespace tavrel {

TRTrainingViewModel::TRTrainingViewModel(TRTrainingStore& store, std::string appName, dispatch::MainQueue& queue)
    : store_(store), appName_(std::move(appName)), queue_(queue) {}

TRTrainingViewModel::~TRTrainingViewModel() { liveness_.end(); }

std::string TRTrainingViewModel::title() const {
    std::string upper = appName_;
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
    for (const TRTraining::Step& step : store_.allSteps())
        if (store_.unseen().contains(step.id)) fresh_.push_back(step.id);
    for (const std::string& id : store_.done())
        if (!store_.unseen().contains(id)) checked_.insert(id);
    if (fresh_.empty()) {
        checked_ = store_.done();
        return;
    }
    running_ = true;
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
        focus_ = fresh_[index];
        scrollTarget = fresh_[index];
        queue_.postAfter(kFocusToCheck, liveness_.token().wrap([this, index] { step(index, false); }));
        return;
    }
    checked_.insert(fresh_[index]);
    ++next_;
    queue_.postAfter(kAfterCheck, liveness_.token().wrap([this, index] { step(index + 1, true); }));
}

void TRTrainingViewModel::finish() {
    for (; next_ < fresh_.size(); ++next_) checked_.insert(fresh_[next_]);
    running_ = false;
    focus_.reset();
    store_.clearUnseen();
}

void TRTrainingViewModel::dismissed() {
    if (running_) finish();
    store_.showing = false;
}

}  // namespace tavrel
