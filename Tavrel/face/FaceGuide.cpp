/*
 * Owns the guide's screen models and draws them in two passes, the toast on its own and then the
 * sheets with the info overlay. The training store's `showing` flag drives the training sheet:
 * draw() builds a model when it turns true and drops it when the sheet reports its closing.
 * Reduced motion is kept here and passed on to the models.
 */
#include "Tavrel/face/FaceGuide.h"

#include <imgui.h>
#include <cassert>

#include "Tavrel/guide/InfoOverlayScreen.h"
#include "Tavrel/guide/TRTrainingScreen.h"
#include "Tavrel/guide/TRWhatsNewScreen.h"
#include "Tavrel/kit/KitFonts.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/ui/Presenters.h"
#include "platform/ui/UiContext.h"

namespace tavrel {

FaceGuide::FaceGuide(Deps deps)
    : training_(*deps.training),
      mainQueue_(*deps.mainQueue),
      overlay_({deps.training, deps.whatsNew, deps.openURL, deps.version, deps.build, nullptr, deps.mainQueue}),
      whatsNew_(*deps.whatsNew, "TAVREL", deps.openURL),
      toast_(*deps.training, *deps.mainQueue),
      reduceMotion_(deps.reduceMotion) {
    assert(deps.training && deps.whatsNew && deps.mainQueue && "FaceGuide needs both guide stores and the main queue");
    setReduceMotion(deps.reduceMotion);
}

void FaceGuide::setReduceMotion(bool on) {
    reduceMotion_ = on;
    overlay_.setReduceMotion(on);
    toast_.setReduceMotion(on);
    // No sheet may be up; a model built later takes the kept value in draw().
    if (trainingSheet_) trainingSheet_->setReduceMotion(on);
}

void FaceGuide::drawToast() { drawTrainingToast(toast_, diamond_, reduceMotion_); }

void FaceGuide::draw() {
    // The training sheet, one model per presentation; however it closes, the catch-up finishes.
    if (training_.showing && !trainingSheet_) {
        trainingSheet_.emplace(training_, "TAVREL", mainQueue_);
        trainingSheet_->setReduceMotion(reduceMotion_);
    }
    // Tests the model, not `showing`: after the flag turns false the sheet is still submitted
    // until its closing callback has run.
    if (trainingSheet_) {
        TRTrainingViewModel* sheet = &*trainingSheet_;
        ui::sheet(
            routes::kTrainingSheet,
            ui::Presented{[this] { return training_.showing; }, [this] { training_.showing = false; }},
            [sheet] { drawTrainingSheet(*sheet); },
            [this] {
                // dismissed() needs the model alive, so reset() comes last; it also lets the next
                // presentation start with a new one.
                trainingSheet_->dismissed();
                trainingSheet_.reset();
            });
    }

    presentWhatsNew(routes::kWhatsNewSheet, whatsNew_);
    drawInfoOverlay(overlay_);
}

}  // namespace tavrel
