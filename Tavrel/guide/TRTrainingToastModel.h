#pragma once
// The training toast's slide: it springs in from the right edge when the store shows a goal and
// springs back out when the goal goes, still showing that goal on its way out. Runs on the main
// queue's clock (a manual clock in tests). Main thread only.
#include <optional>

#include "Tavrel/guide/TRTraining.h"
#include "platform/ui/Animation.h"

namespace tavrel {

class TRTrainingToastModel {
public:
    static constexpr ui::Spring kSlideSpring{0.4, 0.82};

    // `store` and `queue` must outlive the model.
    explicit TRTrainingToastModel(TRTrainingStore& store, dispatch::MainQueue& queue);

    // With reduce motion the toast appears and goes at once.
    void setReduceMotion(bool on) { reduceMotion_ = on; }
    // Follows the store's toast and moves the spring to the clock's now; once per frame.
    void update();

    // The goal drawn: the store's, or the one sliding out. None: nothing to draw.
    const std::optional<TRTraining::Step>& shown() const { return shown_; }
    // How far the toast sits out past the right edge, in toast widths: 0 in place, 1 gone.
    double offset() const { return slide_.value(); }
    bool isAnimating() const { return shown_ && slide_.isMoving(); }
    // A tap reaches the store only while its toast is up, not while one slides out.
    void tap();

private:
    TRTrainingStore& store_;
    dispatch::MainQueue& queue_;
    bool reduceMotion_ = false;
    std::optional<TRTraining::Step> shown_;
    ui::SpringValue slide_{1.0};
};

}  // namespace tavrel
