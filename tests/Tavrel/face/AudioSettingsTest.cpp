// The "Audio" sheet over an engine on the manual device (a stepped engine), a fake session and a
// settings store that notes what is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/EngineDevice.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "Tavrel/face/AudioSettingsView.h"
#include "Tavrel/face/SettingsKeys.h"
#include "Tavrel/face/TransportModel.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"

namespace tavrel {
namespace {

// Answers the session's questions from plain fields, which a test changes before it presents the
// sheet.
struct FakeSession : SessionReadouts {
    audio::RecordPermission permission = audio::RecordPermission::granted;
    double duration = 256.0 / 48000.0;
    double gain = 1.0;
    bool settable = false;
    audio::RecordPermission recordPermission() const override { return permission; }
    double ioBufferDuration() const override { return duration; }
    double inputGain() const override { return gain; }
    bool isInputGainSettable() const override { return settable; }
};

// Notes each key asked for through object() before passing the call on, so a test can also show
// that a key was not read.
struct SpySettings : defaults::MemorySettings {
    std::vector<std::string> reads;
    std::optional<defaults::DefaultsValue> object(const std::string& key) override {
        reads.push_back(key);
        return MemorySettings::object(key);
    }
};

struct AudioSettings : testing::EngineOnManualDevice {
    FakeSession fakeSession;
    SpySettings settings;
    // Ids handed to the model's callback are only collected here; nothing is opened.
    std::vector<std::string> opened;
    std::unique_ptr<TransportModel> transport;  // the face's switches: OVERDUB lives there
    std::unique_ptr<AudioSettingsModel> model;

    void SetUp() override {
        EngineOnManualDevice::SetUp();
        // Mic A comes first, and it is the input in use when no preference is set.
        device->setInputs({{"manual:a", "Mic A", "manual"}, {"manual:b", "Line B", "manual"}});
        transport = std::make_unique<TransportModel>(*engine);
    }
    // Goes in the reverse order of building: the model uses the transport's overdub switch and the
    // engine, and the transport is built on the engine, so the base class takes its parts down
    // last.
    void TearDown() override {
        model.reset();
        transport.reset();
        EngineOnManualDevice::TearDown();
    }
    // A new presentation of the sheet.
    AudioSettingsModel& open() {
        // The earlier model is destroyed by this assignment, so a reference returned by a previous
        // open() must not be used after the next one.
        model = std::make_unique<AudioSettingsModel>(AudioSettingsModel::Services{
            *engine,
            fakeSession,
            transport->overdubMode().bindingSavedTo(settings),
            engine->instrument(),
            [this](std::string_view id) { opened.emplace_back(id); },
            [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); },
            {}});
        model->appear();
        return *model;
    }
    // The first open belongs to the start and is not a restart, so the count means something only
    // once the engine has opened the device; before that it would be -1.
    int restarts() const { return device->opens() - 1; }
};

TEST_F(AudioSettings, OpeningTheSheetRestartsNothing) {
    // Set before the start, so the first open already uses Line B and needs no second one.
    engine->setPreferredInputUID("manual:b");
    engine->start();
    ASSERT_EQ(device->opens(), 1);
    AudioSettingsModel& m = open();
    EXPECT_EQ(m.selectedInput(), "manual:b");
    EXPECT_EQ(m.bufferFrames(), 256);
    EXPECT_EQ(m.activeName(), "Line B");
    // What the form's controls hand back when they show the loaded values.
    m.selectInput("manual:b");
    // Both values are already in force. If the model acted on them regardless, merely showing the
    // sheet would interrupt the audio.
    m.selectBufferFrames(256);
    open();
    EXPECT_EQ(restarts(), 0);
}

TEST_F(AudioSettings, SystemDefaultClearsAPreferenceAndRestartsOnlyThen) {
    struct Case {
        std::optional<std::string> preferred;
        int restarts;
    };
    // With no preference, choosing the default changes nothing and opens no device; giving up
    // manual:a takes one reopen.
    for (const Case& c : {Case{std::nullopt, 0}, Case{"manual:a", 1}}) {
        SCOPED_TRACE(c.preferred.value_or("none"));
        engine->stop();
        engine->setPreferredInputUID(c.preferred);
        engine->start();
        // Opens add up over both cases, and the stop and start above add their own, so the count
        // is taken here to measure selectInput alone.
        const int before = device->opens();
        open().selectInput("");
        EXPECT_EQ(device->opens() - before, c.restarts);
        EXPECT_EQ(engine->preferredInputUID(), std::nullopt);
        EXPECT_EQ(model->selectedInput(), "");
    }
}

TEST_F(AudioSettings, ANewBufferSizeIsStoredAtLeast32AndRestartsOnce) {
    engine->start();
    AudioSettingsModel& m = open();
    m.selectBufferFrames(512);
    EXPECT_EQ(restarts(), 1);
    EXPECT_EQ(engine->preferredBufferFrames(), 512);
    EXPECT_TRUE(engine->hasRemoteIO());
    m.selectBufferFrames(512);
    EXPECT_EQ(restarts(), 1);
    // 16 is below the minimum and is stored as 32, which still differs from the 512 in force, so
    // it costs a restart, unlike the repeated 512 above.
    m.selectBufferFrames(16);
    EXPECT_EQ(restarts(), 2);
    EXPECT_EQ(engine->preferredBufferFrames(), 32);
}

TEST_F(AudioSettings, ReadoutsAt256FramesAnd48kHz) {
    engine->start();
    AudioSettingsModel& m = open();
    EXPECT_EQ(m.grantedText(), "256 frames");
    // 256 frames at 48000 Hz last 5.333 ms; the latency below is twice that, 10.667 ms, shown with
    // one decimal.
    EXPECT_EQ(m.bufferDurationText(), "5.33 ms");
    EXPECT_EQ(m.latencyText(), "10.7 ms");
    EXPECT_EQ(m.sampleRateText(), "48000 Hz");
}

TEST_F(AudioSettings, HardwareGainAndChannelsRead) {
    struct Gain {
        double gain;
        bool settable;
        const char* text;
    };
    // The percentage is cut, not rounded: 0.29 × 100 is slightly below 29 in a double and shows as
    // 28%. A gain that cannot be set is marked as fixed.
    for (const Gain& g : {Gain{0.333, true, "33%"}, Gain{0.5, false, "50% (fixed)"}, Gain{1.0, false, "100% (fixed)"},
                          Gain{0.29, true, "28%"}}) {
        fakeSession.gain = g.gain;
        fakeSession.settable = g.settable;
        EXPECT_EQ(open().hardwareGainText(), g.text);
    }
    struct Channels {
        int count;
        const char* text;
    };
    // A count of 0 reads as stereo just as 2 does, while 1 gets the note that mono goes to the
    // center.
    for (const Channels& c : {Channels{1, "1 (mono → center)"}, Channels{0, "0 (stereo)"}, Channels{2, "2 (stereo)"}}) {
        EngineTestAccess::setInputChannelCount(*engine, c.count);
        EXPECT_EQ(open().channelsText(), c.text);
    }
}

// Nothing is stored at first, so the switch being on is its default. Turning it off reaches the
// settings at once, without the sheet being closed, and a new presentation still shows it off.
TEST_F(AudioSettings, OverdubIsOnUntilTurnedOffAndIsStoredAtOnce) {
    EXPECT_TRUE(open().overdubMode());
    model->setOverdubMode(false);
    // Checked first, so that the false below is known to be a stored value and not just an absent
    // key.
    ASSERT_TRUE(settings.object(keys::kOverdubMode));
    EXPECT_FALSE(settings.boolForKey(keys::kOverdubMode));
    EXPECT_FALSE(open().overdubMode());
}

TEST_F(AudioSettings, AnEmptyInputListSaysWhy) {
    device->setInputs({});
    struct Case {
        audio::RecordPermission permission;
        bool running;
        const char* text;
        Color color;
    };
    // Permission has its own texts even while the engine runs; the engine or the server is named
    // only once permission is granted. Waiting for an answer is dim, the other states are red.
    const Case cases[] = {
        {audio::RecordPermission::undetermined, true, "Waiting on microphone permission.", TRPalette::dim},
        {audio::RecordPermission::denied, true,
         "Microphone access is off — enable it in your system's privacy settings, then reopen this screen.",
         TRPalette::red},
        {audio::RecordPermission::granted, false, "Audio engine isn't running, so the audio server reports no inputs.",
         TRPalette::red},
        {audio::RecordPermission::granted, true, "No inputs reported by the audio server.", TRPalette::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fakeSession.permission = c.permission;
        if (c.running)
            engine->start();
        else
            engine->stop();
        const auto message = open().inputMessage();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text, c.text);
        EXPECT_EQ(message->color, c.color);
    }
    device->setInputs({{"manual:a", "Mic A", "manual"}});
    EXPECT_FALSE(open().inputMessage());
    // The default entry has an empty id, the same one that selectInput takes to clear the
    // preference.
    EXPECT_EQ(model->inputChoices(),
              (std::vector<std::pair<std::string, std::string>>{{"System Default", ""}, {"Mic A", "manual:a"}}));
}

TEST(AudioOutputNotice, SaysWhyNothingIsHeardAndWhatToDo) {
    using Output = AudioEngine::Output;
    struct Case {
        Output output;
        // Changes the text for the same output state: retrying alone says that the device did not
        // open, while retrying with this set says that the server went away.
        bool waitingForServer;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {Output::device, false, std::nullopt},
        {Output::stopped, false, std::nullopt},  // not started yet, or between a stop and a start
        {Output::retrying, false, "NO SOUND — the audio device did not open."},
        // The server went away: said from its first retry on, not only once the retries ran out.
        {Output::retrying, true, "NO SOUND — the JACK server went away. Tavrel rejoins it as soon as it is back."},
        {Output::nullDevice, true, "NO SOUND — the JACK server went away. Tavrel rejoins it as soon as it is back."},
        {Output::nullDevice, false,
         "NO SOUND — no audio device opened (no JACK server, PulseAudio or sound card answered)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.output));
        EXPECT_EQ(audioOutputNotice(c.output, c.waitingForServer), c.notice);
    }
}

// Retry tries a device at once: a failure leaves the notice and the button, a success fills the
// inputs and read-outs and takes both away.
TEST_F(AudioSettings, RetryOpensADeviceNowAndTheSheetSaysWhatOpened) {
    // In place before the start, so the first open fails as well as the retries that follow it.
    device->setOpenFailure("device busy");
    engine->start();
    advance(5.0);  // every scheduled retry has failed too
    AudioSettingsModel& m = open();
    ASSERT_EQ(engine->output(), AudioEngine::Output::retrying);
    EXPECT_TRUE(m.retryOffered());
    // Compared with the function's own result, so the wording is fixed in one test only.
    EXPECT_EQ(m.outputNotice(), audioOutputNotice(AudioEngine::Output::retrying, false));
    const int opensBefore = device->opens();
    m.retryAudioDevice();
    EXPECT_EQ(device->opens(), opensBefore + 1);  // one attempt, at once
    EXPECT_TRUE(m.retryOffered());

    device->setOpenFailure("");
    m.retryAudioDevice();
    EXPECT_EQ(engine->output(), AudioEngine::Output::device);
    EXPECT_FALSE(m.retryOffered());
    EXPECT_FALSE(m.outputNotice());
    EXPECT_FALSE(m.inputMessage());
    EXPECT_EQ(m.activeName(), "Mic A");
    EXPECT_EQ(m.grantedText(), "256 frames");
    EXPECT_TRUE(step());
}

// A credential does not belong in plain settings: the sheet never reads one, drawn or not.
// The instrument's own view in a sheet: no control raises it, but set, it shows the host's name
// and "Done" over the placeholder (no instrument, so nothing to ask); Done and Escape close it,
// and each presentation starts afresh.
TEST_F(AudioSettings, TheInstrumentSheetShowsTheNoUIPlaceholderAndDoneOrEscapeClosesIt) {
    // The instrument's model exists only while its sheet is presented, so instUI() is null before
    // and after. Each change of showInstUI is followed by a drawn frame before the model is
    // checked.
    AudioSettingsModel& m = open();
    EXPECT_EQ(m.instUI(), nullptr) << "not presented";
    ui::HeadlessFrame frame(ImVec2(800, 600));
    bool settingsShown = true;
    const auto draw = [&] {
        // The settings are drawn as a sheet of their own, so Escape has two presentations to
        // choose from and must close only the inner one.
        frame.frame([&] { ui::sheet("settings", &settingsShown, [&] { drawAudioSettings(m); }); });
    };
    m.showInstUI = true;
    draw();
    ASSERT_NE(m.instUI(), nullptr);
    EXPECT_EQ(m.instUI()->shown(), InstWindowModel::Shown::placeholder) << "no unit: the placeholder at once";
    EXPECT_EQ(m.instUI()->title(), "");

    frame.pressKey(ImGuiKey_Escape);  // the topmost presentation: the instrument sheet
    draw();
    EXPECT_FALSE(m.showInstUI);
    EXPECT_EQ(m.instUI(), nullptr);
    EXPECT_TRUE(settingsShown);

    m.showInstUI = true;
    draw();
    // Asked for again, because the model of the first presentation went away with it.
    InstWindowModel* again = m.instUI();
    ASSERT_NE(again, nullptr);
    again->close();  // "Done"
    // close() clears the flag by itself, without a frame; that the model is gone is checked after
    // the next draw.
    EXPECT_FALSE(m.showInstUI);
    draw();
    EXPECT_EQ(m.instUI(), nullptr);
    EXPECT_TRUE(settingsShown);
}

TEST_F(AudioSettings, NeverReadsTheStoredCredentialKey) {
    // Stored first, so there is something to find; the test then looks at which keys were asked
    // for, not at what is drawn.
    settings.set("tavrel.anthropicKey", "sk-secret");
    engine->start();
    ui::HeadlessFrame frame(ImVec2(640, 900));
    open();
    for (int i = 0; i < 3; ++i) frame.frame([&] { drawAudioSettings(*model); });
    // Changing controls may read settings too, so two are changed after the frames and before the
    // reads are counted.
    model->setOverdubMode(true);
    model->selectBufferFrames(128);
    // Shows that the spy saw reads at all; without that, a count of 0 below would prove nothing.
    EXPECT_FALSE(settings.reads.empty());
    EXPECT_EQ(std::count(settings.reads.begin(), settings.reads.end(), "tavrel.anthropicKey"), 0);
}

}  // namespace
}  // namespace tavrel
