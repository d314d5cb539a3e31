#pragma once
// The input settings the next start takes (the preferred input and buffer size) and what the
// device offers and granted. Main thread only; the render never reads them (InputSettings.cpp).
#include <optional>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {

class OneWriter;

class InputSettings {
public:
    // main thread: taken by the next start.
    const std::optional<std::string>& preferredInputUID() const { return preferredInputUID_; }
    int preferredBufferFrames() const { return preferredBufferFrames_; }
    void setPreferredInputUID(std::optional<std::string> uid);
    // At least kEngineMinBufferFrames.
    void setPreferredBufferFrames(int frames);

    // main thread: one selectable input: `id` is the port's uid (the form `preferredInputUID` takes).
    using InputOption = EngineInputOption;
    std::vector<InputOption> availableInputs() const;
    std::optional<std::string> currentInputID() const;
    int currentBufferFrames() const;

protected:
    // `writer`: the check that only the engine's writer thread sets them.
    InputSettings(OneWriter& writer, const PlatformServices& platform);
    InputSettings(const InputSettings&) = delete;
    InputSettings& operator=(const InputSettings&) = delete;

private:
    OneWriter& writer_;
    PlatformServices platform_;
    std::optional<std::string> preferredInputUID_;
    int preferredBufferFrames_ = 256;
};

}  // namespace tavrel
