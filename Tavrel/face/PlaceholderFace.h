#pragma once
// The main window's content until the main face lands: the brand title, the palette and one of
// each kit control, wired to the engine where a control has an engine field to drive.
#include <string>

#include "Tavrel/engine/AudioEngine.h"

namespace tavrel {

class PlaceholderFace {
public:
    // Where the brand title is drawn, and how big: the screenshot test looks for it there.
    static constexpr float kTitleX = 24.0f;
    static constexpr float kTitleY = 16.0f;
    static constexpr float kTitleSize = 56.0f;
    static constexpr const char* kTitle = "TAVREL";

    explicit PlaceholderFace(AudioEngine& engine) : engine_(engine) {}

    // main thread: draws one frame.
    void draw();

private:
    AudioEngine& engine_;
    int padMode_ = 0;
    float padX_[2] = {0.5f, 0.3f}, padY_[2] = {0.5f, 0.7f};
    int bufferFrames_ = 256;
    std::string source_ = "mic";
    bool showSheet_ = false;
};

}  // namespace tavrel
