#pragma once
// The guide on the main face: the info overlay (the face's logo opens it), the training toast,
// the training sheet, and the what's-new sheet the app entry presents when notes are pending.
// Holds the guide's screen models; the stores stay in AppServices.
#include <optional>

#include "Tavrel/guide/InfoOverlayModel.h"
#include "Tavrel/guide/TRDiamondView.h"
#include "Tavrel/guide/TRTrainingToastModel.h"
#include "Tavrel/guide/TRTrainingViewModel.h"
#include "Tavrel/guide/TRWhatsNewModel.h"
#include "platform/ui/Geometry.h"

namespace tavrel {

class FaceGuide {
public:
    struct Deps {
        TRTrainingStore* training = nullptr;
        TRWhatsNewStore* whatsNew = nullptr;
        OpenURLAction openURL;
        std::string version, build;
        bool reduceMotion = false;
        dispatch::MainQueue* mainQueue = nullptr;  // the app's: the guide's delayed steps run there
    };
    explicit FaceGuide(Deps deps);

    InfoOverlayModel& overlay() { return overlay_; }
    TRWhatsNewModel& whatsNew() { return whatsNew_; }
    TRTrainingViewModel* trainingSheet() { return trainingSheet_ ? &*trainingSheet_ : nullptr; }
    TRTrainingToastModel& toast() { return toast_; }
    // Read at start and on activation; every guide animation follows it.
    void setReduceMotion(bool on);

    // main thread, inside the main window's content. The training toast goes before the face, so
    // that a tap on it is the toast's and not the control under it (it draws in the foreground).
    void drawToast();
    // The sheets and the info overlay, after the face.
    void draw();

private:
    TRTrainingStore& training_;
    dispatch::MainQueue& mainQueue_;
    InfoOverlayModel overlay_;
    TRWhatsNewModel whatsNew_;
    TRTrainingToastModel toast_;
    std::optional<TRTrainingViewModel> trainingSheet_;  // one per presentation of the sheet
    TRDiamondView diamond_;
    bool reduceMotion_;
};

}  // namespace tavrel
