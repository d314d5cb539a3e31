/*
 * Holds what the audio sheet shows as values copied from the engine, the session and the
 * instrument host, and writes the user's choices back to them. Coming on screen only reads;
 * choosing a different input or buffer size stores the preference, stops and starts the engine,
 * and reads the granted values again once that start has landed. The instrument row works the same
 * way: a finished load, a removal or a closed picker raises a version and rebuilds the cached name
 * and keys from the host. Callbacks waiting for an engine start go through the liveness token,
 * which the destructor ends before anything else.
 */
#include "Tavrel/face/AudioSettingsModel.h"

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrel {

namespace {
// The format must consume exactly one double, since the compiler cannot check a format passed in
// at run time. A result longer than 63 characters is cut by snprintf rather than overrunning the
// buffer.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
}  // namespace

// Each read-out asks the session at the time of the call and keeps no copy, so the session must
// outlive this adapter.
audio::RecordPermission AudioSessionReadouts::recordPermission() const { return session_.recordPermission(); }
double AudioSessionReadouts::ioBufferDuration() const { return session_.ioBufferDuration(); }
double AudioSessionReadouts::inputGain() const { return session_.inputGain(); }
bool AudioSessionReadouts::isInputGainSettable() const { return session_.isInputGainSettable(); }

// The server flag matters only for retrying and nullDevice. Retrying without a lost server has its
// own line; with one, it leaves the switch and shares the JACK text with nullDevice. Stopped and
// device return before the flag is looked at.
std::optional<std::string> audioOutputNotice(AudioEngine::Output output, bool waitingForServer) {
    switch (output) {
        case AudioEngine::Output::stopped:
        case AudioEngine::Output::device: return std::nullopt;
        case AudioEngine::Output::retrying:
            if (!waitingForServer) return "NO SOUND — the audio device did not open.";
            break;
        case AudioEngine::Output::nullDevice: break;
    }
    if (waitingForServer) return "NO SOUND — the JACK server went away. Tavrel rejoins it as soon as it is back.";
    return "NO SOUND — no audio device opened (no JACK server, PulseAudio or sound card answered).";
}

AudioSettingsModel::AudioSettingsModel(Services services) : services_(std::move(services)) {}

AudioSettingsModel::~AudioSettingsModel() {
    // Ended by hand, ahead of the resets below, so that a start callback still pending finds the
    // token dead instead of a half-destroyed model.
    liveness_.end();
    // What was shown goes before the model: the picker abandons its load, the keys let go.
    picker_.reset();
    keyboard_.reset();
}

void AudioSettingsModel::appear() {
    AudioEngine& engine = services_.engine;
    // The input list is filled before refreshReadouts(), which looks up the active input's name in
    // it. No preferred input becomes the empty id, the value inputChoices() gives "System
    // Default", so that choice shows as selected.
    inputs_ = engine.availableInputs();
    selectedInput_ = engine.preferredInputUID().value_or("");
    bufferFrames_ = engine.preferredBufferFrames();
    refreshReadouts();
    rebuildRow();
}

void AudioSettingsModel::done() {
    if (services_.dismiss) services_.dismiss();
}

// [SECTION] Input, Record and Buffer Size sections

std::vector<std::pair<std::string, std::string>> AudioSettingsModel::inputChoices() const {
    std::vector<std::pair<std::string, std::string>> choices{{"System Default", ""}};
    for (const AudioEngine::InputOption& input : inputs_) choices.emplace_back(input.name, input.id);
    return choices;
}

void AudioSettingsModel::selectInput(const std::string& id) {
    selectedInput_ = id;
    // The sheet's empty id stands for the engine's "no preference", so it becomes nullopt before
    // comparing. With nothing preferred, tapping "System Default" compares nullopt with nullopt
    // and returns without interrupting the sound.
    std::optional<std::string> wanted;
    if (!id.empty()) wanted = id;
    if (wanted == services_.engine.preferredInputUID()) return;
    services_.engine.setPreferredInputUID(std::move(wanted));
    restartEngine();
}

std::optional<std::string> AudioSettingsModel::outputNotice() const {
    return audioOutputNotice(services_.engine.output(), services_.engine.waitingForServer());
}

// Wider than outputNotice(): a stopped engine has no notice but is still offered a retry.
bool AudioSettingsModel::retryOffered() const { return services_.engine.output() != AudioEngine::Output::device; }

void AudioSettingsModel::retryAudioDevice() {
    services_.engine.retryAudioDevice();
    // The device opens off the main thread: what it offers and granted is read once it did.
    services_.engine.whenStartLanded(token().wrap([this] {
        inputs_ = services_.engine.availableInputs();  // the device that opened offers its own
        refreshReadouts();
    }));
}

std::optional<AudioSettingsModel::Message> AudioSettingsModel::inputMessage() const {
    // The tests below run from the outermost cause inward: permission, then a missing IO unit,
    // then the null device. Only when none of them explains the empty list does the last, general
    // line apply.
    if (!inputs_.empty()) return std::nullopt;
    switch (services_.session.recordPermission()) {
        case audio::RecordPermission::undetermined: return Message{"Waiting on microphone permission.", TRPalette::dim};
        case audio::RecordPermission::denied:
            return Message{
                "Microphone access is off — enable it in your system's privacy settings, then reopen "
                "this screen.",
                TRPalette::red};
        case audio::RecordPermission::granted: break;
    }
    if (!services_.engine.hasRemoteIO())
        return Message{"Audio engine isn't running, so the audio server reports no inputs.", TRPalette::red};
    if (services_.engine.output() == AudioEngine::Output::nullDevice)
        return Message{"No audio device is open, so there are no inputs to list.", TRPalette::red};
    return Message{"No inputs reported by the audio server.", TRPalette::red};
}

std::string AudioSettingsModel::channelsText() const {
    const int count = services_.engine.inputChannelCount();
    if (count == 1) return "1 (mono → center)";
    return std::to_string(count) + " (stereo)";
}

std::string AudioSettingsModel::hardwareGainText() const {
    // Cut toward zero, as a percentage is read: 0.999 is 99 %.
    const double percent = services_.session.inputGain() * 100.0;
    // Converting a NaN or an infinity to an integer is undefined behaviour, so a gain that is not
    // finite reads as 0%. A fixed gain of 0.5 gives "50% (fixed)".
    const long long g = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    return std::to_string(g) + "%" + (services_.session.isInputGainSettable() ? "" : " (fixed)");
}

void AudioSettingsModel::selectBufferFrames(int frames) {
    // This is the requested size, kept for the segmented control; what the server really gave is
    // grantedFrames_, read again after the restart.
    bufferFrames_ = frames;
    if (frames == services_.engine.preferredBufferFrames()) return;
    services_.engine.setPreferredBufferFrames(frames);  // at least kMinBufferFrames
    restartEngine();
}

std::string AudioSettingsModel::grantedText() const { return std::to_string(grantedFrames_) + " frames"; }
std::string AudioSettingsModel::bufferDurationText() const { return formatted("%.2f ms", grantedMs_); }
std::string AudioSettingsModel::latencyText() const { return formatted("%.1f ms", latencyMs_); }
// Unlike the three texts above, which use values cached by refreshReadouts(), this asks the engine
// on each call.
std::string AudioSettingsModel::sampleRateText() const { return formatted("%.0f Hz", services_.engine.sampleRate()); }

void AudioSettingsModel::refreshReadouts() {
    grantedFrames_ = services_.engine.currentBufferFrames();
    // The session reports seconds. A 256-frame buffer at 48000 Hz lasts 0.005333 s, which shows as
    // "5.33 ms" and, doubled, as a latency of "10.7 ms".
    const double d = services_.session.ioBufferDuration();
    grantedMs_ = d * 1000.0;
    latencyMs_ = d * 1000.0 * 2.0;  // a round trip is shown as twice the buffer
    // The dash stays when the engine has no current input, or when that input's id is not in
    // inputs_; callers with a new list must therefore store it first.
    activeName_ = "—";
    if (const std::optional<std::string> current = services_.engine.currentInputID()) {
        const auto it = std::find_if(inputs_.begin(), inputs_.end(),
                                     [&](const AudioEngine::InputOption& input) { return input.id == *current; });
        if (it != inputs_.end()) activeName_ = it->name;
    }
}

void AudioSettingsModel::restartEngine() {
    // The start lands later, so the sheet keeps showing the old read-outs until the callback runs.
    services_.engine.stop();
    services_.engine.start();
    services_.engine.whenStartLanded(token().wrap([this] { refreshReadouts(); }));
}

// [SECTION] The instrument row and its picker

void AudioSettingsModel::showPicker() {
    // A second call while the picker is up would replace the model, and with it any load it has
    // running.
    if (pickerShown_) return;
    auto sampleRate = [&engine = services_.engine] { return engine.sampleRate(); };
    picker_ = std::make_unique<InstPickerModel>(
        InstPickerModel::Services{services_.instrument, sampleRate, services_.mainQueue}, [this] { bumpInstVersion(); },
        [this] { pickerShown_ = false; });
    pickerShown_ = true;
}

void AudioSettingsModel::pickerDismissed() {
    // The picker is told it is going while it still exists, and only then destroyed.
    if (picker_) picker_->disappear();
    picker_.reset();
    pickerShown_ = false;
    // The sheet's own close: whatever is still being instantiated is dropped when it completes.
    services_.instrument->loadGeneration.fetch_add(1, std::memory_order_relaxed);
    // A failed or abandoned load has already removed the old instrument; the row says so.
    bumpInstVersion();
}

void AudioSettingsModel::openInstrumentWindow() {
    if (services_.openWindow) services_.openWindow(routes::kInstrumentWindow);
}

// Called on each drawn frame, so the model is built on the first call and reused. Its "Done" only
// clears the flag: destroying the model there would free it inside its own callback, so
// instUIClosed() does that later.
InstWindowModel* AudioSettingsModel::instUI() {
    if (!showInstUI) return nullptr;
    if (!instUI_)
        instUI_ = std::make_unique<InstWindowModel>(
            services_.instrument, services_.editorQueue ? *services_.editorQueue : dispatch::mainQueue(),
            services_.requestEditor, [this] { showInstUI = false; });
    return instUI_.get();
}

void AudioSettingsModel::removeInstrument() {
    services_.instrument->unload();
    bumpInstVersion();
}

// The version and the cached row change together, because the view uses the version as the row's
// identity.
void AudioSettingsModel::bumpInstVersion() {
    ++instVersion_;  // unsigned: wraps rather than traps
    rebuildRow();
}

void AudioSettingsModel::rebuildRow() {
    keyboard_.reset();  // the old keys release what they hold first
    const InstrumentHost& host = *services_.instrument;
    rowLoaded_ = host.isLoaded();
    rowName_ = rowLoaded_ ? host.loadedName() : std::string();
    if (!rowLoaded_) return;
    // The keys hold the host weakly, so they do not prolong its life; a note sent after it is gone
    // is dropped.
    std::weak_ptr<InstrumentHost> weak = services_.instrument;
    keyboard_ = std::make_unique<KeyboardModel>(
        [weak](uint8_t status, uint8_t data1, uint8_t data2) {
            if (const auto host = weak.lock()) host->sendMIDI(status, data1, data2);
        },
        kKeyboardLowNote, kKeyboardKeys);
}

}  // namespace tavrel
