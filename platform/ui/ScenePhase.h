#pragma once
// The app's scene phase, from its windows' focus, minimising and closing.
#include <functional>
#include <vector>

namespace tavrel::ui {

enum class ScenePhase { active, inactive, background };

// Tracks the phase and tells watchers of every change.
//
//  windows                          phase
//  one has focus                    active
//  none focused, one still shown    inactive
//  all minimised or hidden          background
//  closing                          inactive (when active), then background, before exit
class ScenePhaseTracker {
public:
    ScenePhase phase() const { return phase_; }
    // main thread, all of them.
    void watch(std::function<void(ScenePhase)> watcher) { watchers_.push_back(std::move(watcher)); }
    void update(bool anyFocused, bool allHidden);
    void close();

private:
    void set(ScenePhase p);
    ScenePhase phase_ = ScenePhase::active;  // launched in front
    std::vector<std::function<void(ScenePhase)>> watchers_;
};

}  // namespace tavrel::ui
