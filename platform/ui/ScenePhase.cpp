#include "platform/ui/ScenePhase.h"

namespace tavrel::ui {

void ScenePhaseTracker::set(ScenePhase p) {
    if (p == phase_) return;
    phase_ = p;
    for (auto& w : watchers_) w(p);
}

void ScenePhaseTracker::update(bool anyFocused, bool allHidden) {
    set(allHidden ? ScenePhase::background : anyFocused ? ScenePhase::active : ScenePhase::inactive);
}

void ScenePhaseTracker::close() {
    // The declarative platform passes through inactive on its way out; savers hook either.
    if (phase_ == ScenePhase::active) set(ScenePhase::inactive);
    set(ScenePhase::background);
}

}  // namespace tavrel::ui
