/*
 * Keeps the input choices made on the writer thread as plain members, while the queries ask the
 * audio session afresh on each call, so wished and granted values can differ.
 */
#include <algorithm>
#include <cmath>

#include "Tavrel/engine/InputSettings.h"

#include "Tavrel/engine/render/LoopControls.h"
#include "platform/audio/AudioSession.h"

namespace tavrel {

// `writer` is held by reference and must outlive this object.
InputSettings::InputSettings(OneWriter& writer, const PlatformServices& platform)
    : writer_(writer), platform_(platform) {}

void InputSettings::setPreferredInputUID(std::optional<std::string> uid) {
    writer_.checkWriterThread();
    preferredInputUID_ = std::move(uid);
}

void InputSettings::setPreferredBufferFrames(int frames) {
    writer_.checkWriterThread();
    // Zero or negative requests become the minimum too; there is no upper limit here.
    preferredBufferFrames_ = std::max(frames, kEngineMinBufferFrames);
}

std::vector<InputSettings::InputOption> InputSettings::availableInputs() const {
    std::vector<InputOption> options;
    for (const audio::InputPort& port : platform_.session.availableInputs())
        options.push_back({port.uid, port.name, port.kind});
    return options;
}

std::optional<std::string> InputSettings::currentInputID() const {
    const std::optional<audio::InputPort> input = platform_.session.currentInput();
    if (!input) return std::nullopt;
    return input->uid;
}

int InputSettings::currentBufferFrames() const {
    // Rounded because the cast truncates: 0.0058 s at 44100 Hz is 255.78, giving 256, not 255.
    const double frames = std::round(platform_.session.ioBufferDuration() * platform_.session.sampleRate());
    return std::max(static_cast<int>(frames), 1);
}

}  // namespace tavrel
