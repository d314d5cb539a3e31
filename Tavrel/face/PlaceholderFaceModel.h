#pragma once
// What the main window shows until the main face lands, and what its controls do: the worked
// example of a screen model. No ImGui here; tests drive it headless, and
// PlaceholderFaceScreen.cpp only reads it and calls its actions.
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/Routes.h"

namespace tavrel {

class PlaceholderFaceModel {
public:
    // Keeps `engine`, which must outlive the model. Main thread, like everything below.
    PlaceholderFaceModel(AudioEngine& engine, OpenWindow openWindow);

    // ---- What the screen shows.
    float inputGain() const;  // the engine's, 0…2
    float inputPan() const;   // the engine's, -1…1
    bool monitorOn() const;
    bool aboutShown() const { return aboutShown_; }

    // Controls with nothing to drive yet keep their value here and edit it in place.
    int padMode = 0;
    float padX[2] = {0.5f, 0.3f};
    float padY[2] = {0.5f, 0.7f};
    int bufferFrames = 256;
    std::string source = "mic";

    // ---- Actions.
    void setInputGain(float gain);  // written to the engine at once
    void setInputPan(float pan);
    void setMonitor(bool on);
    void openInstrument();  // the instrument window, raised when already open
    void showAbout();
    void aboutDismissed();  // however the sheet closed

private:
    AudioEngine& engine_;
    OpenWindow openWindow_;
    bool aboutShown_ = false;
};

}  // namespace tavrel
