#include "Tavrel/guide/TRTrainingToastModel.h"

namespace tavrel {

TRTrainingToastModel::TRTrainingToastModel(TRTrainingStore& store, dispatch::MainQueue& queue)
    : store_(store), queue_(queue) {}

void TRTrainingToastModel::update() {
    const std::optional<TRTraining::Step>& tab = store_.tab();
    if (reduceMotion_) {
        shown_ = tab;
        slide_.set(tab ? 0.0 : 1.0);
        return;
    }
    const double now = queue_.clock().now();
    if (tab) {
        // A fresh toast starts off the edge on a fresh clock; one sliding out turns back.
        if (!shown_) {
            slide_ = ui::SpringValue(1.0);
            slide_.step(now);
        }
        shown_ = tab;
        slide_.animate(0.0, kSlideSpring);
    } else if (shown_) {
        slide_.animate(1.0, kSlideSpring);
    }
    slide_.step(now);
    if (!tab && shown_ && (slide_.value() >= 1.0 || !slide_.isMoving())) shown_.reset();
}

void TRTrainingToastModel::tap() {
    if (store_.tab()) store_.dismissTab();
}

}  // namespace tavrel
