#pragma once
// [SECTION] Services and session read-outs
// [SECTION] Input, Record and Buffer Size sections
// [SECTION] The instrument row and its picker
//
// The "Audio" settings sheet: the audio input, OVERDUB, the IO buffer size with what the audio
// server granted, and the hosted instrument (add, open its window, play, remove). One model per
// presentation: it starts from its initial values and fills them in appear(). No ImGui here:
// AudioSettingsView.cpp draws it.
//
// The engine is restarted only when the wanted input or buffer size differs from the engine's,
// so opening the sheet restarts nothing. Credentials are not settings: the sheet reads no key
// holding one.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tavrel/engine/EngineTypes.h"
#include "Tavrel/engine/UnitTypes.h"
#include "Tavrel/face/InstPickerModel.h"
#include "Tavrel/face/InstWindowModel.h"
#include "Tavrel/face/KeyboardModel.h"
#include "Tavrel/kit/Routes.h"
#include "Tavrel/kit/TRPalette.h"
#include "platform/audio/SessionTypes.h"
#include "platform/dispatch/Liveness.h"
#include "platform/ui/Binding.h"

namespace tavrel {

namespace audio {
class AudioSession;  // read through AudioSessionReadouts
}

// ---- [SECTION] Services and session read-outs ----

// What the sheet reads of the audio session.
class SessionReadouts {
public:
    virtual ~SessionReadouts() = default;
    virtual audio::RecordPermission recordPermission() const = 0;
    virtual double ioBufferDuration() const = 0;  // seconds per granted buffer
    virtual double inputGain() const = 0;         // 0…1
    virtual bool isInputGainSettable() const = 0;
};

// An audio session's readouts.
class AudioSessionReadouts final : public SessionReadouts {
public:
    explicit AudioSessionReadouts(audio::AudioSession& session) : session_(session) {}
    audio::RecordPermission recordPermission() const override;
    double ioBufferDuration() const override;
    double inputGain() const override;
    bool isInputGainSettable() const override;

private:
    audio::AudioSession& session_;
};

// The lasting notice while no real device plays (on the face, where a tap opens this sheet, and
// above its Retry): why nothing is heard. None while a device plays or the engine is not started.
std::optional<std::string> audioOutputNotice(EngineOutput output, bool waitingForServer);

class AudioSettingsModel {
public:
    static constexpr const char* kTitle = "Audio";
    static constexpr std::array<int, 5> kBufferChoices = {64, 128, 256, 512, 1024};
    static constexpr int kMinBufferFrames = kEngineMinBufferFrames;
    static constexpr int kKeyboardLowNote = 60;
    static constexpr int kKeyboardKeys = 13;

    struct Services {
        AudioEngine& engine;
        const SessionReadouts& session;
        // The face's OVERDUB switch: the sheet reads and sets it there, and it is stored as it is set.
        ui::Binding<bool> overdubMode;
        // The engine's instrument host (tests host their own on fake units).
        std::shared_ptr<InstrumentHost> instrument;
        OpenWindow openWindow;          // opens the instrument window
        UnitMainQueue mainQueue;        // where v3 instrument loads finish
        std::function<void()> dismiss;  // closes the sheet ("Done")
        // Where the instrument's own view is asked for, and how its editor opens (the instrument
        // sheet's; none: the app's main queue, and no editors).
        dispatch::MainQueue* editorQueue = nullptr;
        RequestEditor requestEditor = noEditors;
    };

    // main thread, like everything below.
    explicit AudioSettingsModel(Services services);
    ~AudioSettingsModel();
    AudioSettingsModel(const AudioSettingsModel&) = delete;
    AudioSettingsModel& operator=(const AudioSettingsModel&) = delete;

    // The form came on screen: lists the inputs, loads the current values and the read-outs.
    // Writes nothing and restarts nothing.
    void appear();
    void done();  // "Done"

    // ---- [SECTION] Input, Record and Buffer Size sections ----

    // "System Default" (value "") first, then one (name, id) per input.
    std::vector<std::pair<std::string, std::string>> inputChoices() const;
    const std::string& selectedInput() const { return selectedInput_; }
    // Writes the engine's preferred input and restarts it, unless it is already the preferred one.
    void selectInput(const std::string& id);

    struct Message {
        std::string text;
        Color color;
    };
    // Above the input list while no real device plays: the face's notice, and "Retry".
    std::optional<std::string> outputNotice() const;
    bool retryOffered() const;
    // "Retry": tries to open a real device now; the inputs and read-outs then say what opened.
    void retryAudioDevice();

    // The line under an empty input list (none while inputs are listed), by record permission
    // and engine state.
    std::optional<Message> inputMessage() const;
    const std::string& activeName() const { return activeName_; }
    std::string channelsText() const;
    std::string hardwareGainText() const;

    bool overdubMode() const { return services_.overdubMode.get(); }
    void setOverdubMode(bool on) { services_.overdubMode.set(on); }  // stored at once

    int bufferFrames() const { return bufferFrames_; }
    // Writes the engine's preferred buffer size (at least kMinBufferFrames) and restarts it,
    // unless it is already the preferred one.
    void selectBufferFrames(int frames);
    std::string grantedText() const;         // "256 frames"
    std::string bufferDurationText() const;  // "5.33 ms"
    std::string latencyText() const;         // "10.7 ms"
    std::string sampleRateText() const;      // "48000 Hz", the engine's rate now

    // ---- [SECTION] The instrument row and its picker ----

    // The row's identity: raised after a load reports completion, a removal, and the picker
    // closing; the row is built anew (and re-reads the host) at each raise. Wraps around.
    uint32_t instVersion() const { return instVersion_; }
    bool instrumentLoaded() const { return rowLoaded_; }
    const std::string& instrumentName() const { return rowName_; }
    // The keys under the row's buttons while an instrument is loaded; null otherwise.
    KeyboardModel* keyboard() { return keyboard_.get(); }

    void showPicker();  // "+ instrument"
    bool pickerShown() const { return pickerShown_; }
    // The picker while shown; null otherwise.
    InstPickerModel* picker() { return picker_.get(); }
    // The picker sheet closed itself (a tap beside it, Escape); pickerDismissed() follows.
    void hidePicker() { pickerShown_ = false; }
    // However the picker closed: a v3 load still in flight is dropped, the row rebuilt.
    void pickerDismissed();
    void openInstrumentWindow();  // the name button
    void removeInstrument();      // the remove glyph

    // ---- [SECTION] The instrument's own view in a sheet ----
    // No control of this build raises it; while set, the sheet shows the instrument's editor,
    // a progress indicator, or "Instrument has no UI", under its name and "Done".
    bool showInstUI = false;
    // The sheet's model while showInstUI is set, one per presentation (its "Done" clears the
    // flag); null otherwise.
    InstWindowModel* instUI();
    // However the sheet closed: the editor and the request go with its model.
    void instUIClosed() { instUI_.reset(); }

    dispatch::WeakToken token() const { return liveness_.token(); }

private:
    void refreshReadouts();
    void restartEngine();
    void bumpInstVersion();
    void rebuildRow();

    Services services_;
    std::vector<EngineInputOption> inputs_;
    std::string selectedInput_;
    int bufferFrames_ = 256;
    int grantedFrames_ = 0;
    double grantedMs_ = 0;
    double latencyMs_ = 0;
    std::string activeName_ = "—";

    uint32_t instVersion_ = 0;
    bool rowLoaded_ = false;
    std::string rowName_;
    std::unique_ptr<KeyboardModel> keyboard_;
    bool pickerShown_ = false;
    std::unique_ptr<InstPickerModel> picker_;
    std::unique_ptr<InstWindowModel> instUI_;
    dispatch::Liveness liveness_;  // last
};

}  // namespace tavrel
