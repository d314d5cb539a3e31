// The "Audio" sheet and the instrument screens on a real JACK server: the sheet reads what the
// server granted and restarts the engine onto it when the buffer size changes; the built-in synth
// loaded through the picker sounds from the on-screen keys while one is held, and nothing sounds
// once it is removed.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "Tavrel/face/AudioSettingsModel.h"
#include "platform/defaults/Settings.h"
#include "platform/log/Log.h"
#include "platform/services/PlatformServices.h"
#include "platform/units/Lv2Catalog.h"

using namespace tavrel;
using tavrel::testing::engineClientName;
using tavrel::testing::pumpUntil;

namespace {

// The mean square of each of the latest cycles on one input port, and the server's frame clock.
class Meter {
public:
    Meter() {
        client_ = jack_client_open("tavrel-meter", JackNoStartServer, nullptr);
        if (!client_) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, process, this);
        jack_activate(client_);
    }
    ~Meter() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && in_; }
    bool listenTo(const std::string& port) { return jack_connect(client_, port.c_str(), jack_port_name(in_)) == 0; }
    // dBFS of the latest cycle's RMS.
    double level() const { return 10.0 * std::log10(std::max(1e-20, double(meanSquare.load()))); }
    // Waits for `frames` of the server's clock.
    bool wait(int64_t frames) {
        const int64_t from = frame.load();
        return pumpUntil([&] { return frame.load() >= from + frames; });
    }

    std::atomic<float> meanSquare{0};
    std::atomic<int64_t> frame{0};

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<Meter*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, n));
        double sum = 0;
        for (jack_nframes_t i = 0; i < n; ++i) sum += double(in[i]) * in[i];
        self->meanSquare.store(n ? float(sum / n) : 0.0f, std::memory_order_relaxed);
        self->frame.fetch_add(n, std::memory_order_relaxed);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
};

struct JackScreens : ::testing::Test {
    Meter meter;
    std::unique_ptr<AudioEngine> engine;
    AudioSessionReadouts session{PlatformServices::system().session};
    bool overdub = true;  // a fresh face's OVERDUB
    std::unique_ptr<AudioSettingsModel> sheet;

    void SetUp() override {
        if (!meter.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
        engine = std::make_unique<AudioEngine>(1.0, PlatformServices::system());
        ASSERT_TRUE(tavrel::testing::startEngine(*engine));
        ASSERT_TRUE(engine->hasRemoteIO());
        ASSERT_FALSE(engineClientName().empty()) << "the engine is not on JACK";
        sheet = std::make_unique<AudioSettingsModel>(AudioSettingsModel::Services{
            *engine,
            session,
            &overdub,
            engine->instrument(),
            {},
            [](std::function<void()> block) { dispatch::mainQueue().post(std::move(block)); },
            {}});
        sheet->appear();
    }
    void TearDown() override {
        sheet.reset();
        if (engine) engine->stop();
    }
    bool outputsPresent() {
        const std::string port = engineClientName() + ":out_1";
        jack_client_t* probe = jack_client_open("tavrel-ports", JackNoStartServer, nullptr);
        if (!probe) return false;
        const bool present = jack_port_by_name(probe, port.c_str()) != nullptr;
        jack_client_close(probe);
        return present;
    }
};

}  // namespace

TEST_F(JackScreens, ReadsWhatTheServerGrantedAndRestartsOntoANewSize) {
    EXPECT_EQ(sheet->grantedText(), std::to_string(engine->currentBufferFrames()) + " frames");
    EXPECT_EQ(sheet->grantedText(), "256 frames") << "scripts/test runs the server at -p 256";
    EXPECT_EQ(sheet->sampleRateText(), "48000 Hz");
    log::Capture capture;
    sheet->selectBufferFrames(512);
    EXPECT_EQ(engine->preferredBufferFrames(), 512);
    ASSERT_TRUE(pumpUntil([&] { return !engine->joiningServer(); }));  // the restart lands
    ASSERT_TRUE(engine->hasRemoteIO());
    EXPECT_TRUE(pumpUntil([&] { return outputsPresent(); })) << "Tavrel's ports did not come back";
    EXPECT_EQ(sheet->grantedText(), "256 frames") << "JACK keeps its own period";
    EXPECT_EQ(capture.text().find("Audio session setup failed"), std::string::npos) << capture.text();
}

TEST_F(JackScreens, TheSynthSoundsWhileAKeyIsHeldAndNotAfterItIsRemoved) {
    ASSERT_TRUE(meter.listenTo(engineClientName() + ":out_1"));
    sheet->showPicker();
    InstPickerModel& picker = *sheet->picker();
    picker.appear();
    ASSERT_TRUE(pumpUntil([&] { return !picker.waitingForCatalogue(); }));
    for (size_t i = 0; i < picker.instruments().size(); ++i)
        if (picker.instruments()[i].name == "Synth") picker.choose(i);
    sheet->pickerDismissed();
    ASSERT_TRUE(sheet->instrumentLoaded());
    EXPECT_DOUBLE_EQ(engine->instrument()->sampleRate, engine->sampleRate());

    KeyboardModel& keys = *sheet->keyboard();
    ASSERT_TRUE(meter.wait(2048));
    EXPECT_LT(meter.level(), -80.0) << "sound before any key";
    keys.touchChanged(0);
    EXPECT_TRUE(pumpUntil([&] { return meter.level() > -40.0; })) << "the held key is not heard";
    ASSERT_TRUE(meter.wait(4800));
    EXPECT_GT(meter.level(), -40.0) << "the note stopped while held";
    keys.touchEnded(0);
    EXPECT_TRUE(pumpUntil([&] { return meter.level() < -80.0; })) << "the note did not stop after release";

    sheet->removeInstrument();
    EXPECT_FALSE(sheet->instrumentLoaded());
    EXPECT_EQ(sheet->keyboard(), nullptr);
    engine->instrument()->sendMIDI(0x90, 60, 100);  // what a key would send now
    ASSERT_TRUE(meter.wait(9600));
    EXPECT_LT(meter.level(), -80.0);
}

// An LV2 instrument, as a new user would pick one: the catalogue is scanned after start-up, the
// picker waits for it, the v3 load finishes on the main queue and the held key is heard.
TEST_F(JackScreens, AnLv2InstrumentFromThePickerPlays) {
    ASSERT_TRUE(meter.listenTo(engineClientName() + ":out_1"));
    units::loadLv2Catalogue(units::ComponentManager::shared());
    sheet->showPicker();
    InstPickerModel& picker = *sheet->picker();
    picker.appear();
    ASSERT_TRUE(pumpUntil([&] {
        picker.update();  // each frame while shown
        return !picker.waitingForCatalogue();
    }));
    std::optional<size_t> piano;
    std::string listed;
    for (size_t i = 0; i < picker.instruments().size(); ++i) {
        const auto& info = picker.instruments()[i];
        listed += " [" + info.name + "]";
        if (info.name == "MDA Piano" || info.name == "mda Piano") piano = i;
    }
    std::printf("[instruments]%s\n", listed.c_str());
    if (!piano) GTEST_SKIP() << "mda-lv2's piano is not installed";
    picker.choose(*piano);
    ASSERT_TRUE(pumpUntil([&] { return !picker.loadingID(); }));
    ASSERT_EQ(picker.errorMsg(), std::nullopt);
    sheet->pickerDismissed();
    ASSERT_TRUE(engine->instrument()->hasRenderBlock());
    ASSERT_TRUE(sheet->instrumentLoaded());

    KeyboardModel& keys = *sheet->keyboard();
    keys.touchChanged(0);
    EXPECT_TRUE(pumpUntil([&] { return meter.level() > -40.0; })) << "the held key is not heard";
    keys.touchEnded(0);
    sheet->removeInstrument();
    ASSERT_TRUE(meter.wait(4800));
    EXPECT_LT(meter.level(), -80.0);
}

// avldrums (Debian's avldrums.lv2) from the picker, played from the on-screen keys: it loads its
// kit in its worker after its first run and is silent until then, so the first key (middle C, a
// percussion sound of the kit) is struck again until it is heard or a bound far past a slow
// disk's load time runs out.
TEST_F(JackScreens, AvlDrumsFromThePickerPlaysFromTheKeys) {
    ASSERT_TRUE(meter.listenTo(engineClientName() + ":out_1"));
    units::loadLv2Catalogue(units::ComponentManager::shared());
    const auto listed = [&] {
        for (const auto& info : engine->instrument()->availableInstruments())
            if (info.name == "Black Pearl Drumkit") return true;
        return false;
    };
    if (!pumpUntil(listed)) GTEST_SKIP() << "avldrums is not installed (Debian package avldrums.lv2)";
    sheet->showPicker();
    InstPickerModel& picker = *sheet->picker();
    picker.appear();
    ASSERT_TRUE(pumpUntil([&] {
        picker.update();
        return !picker.waitingForCatalogue();
    }));
    std::optional<size_t> kit;
    for (size_t i = 0; i < picker.instruments().size(); ++i)
        if (picker.instruments()[i].name == "Black Pearl Drumkit") kit = i;
    ASSERT_TRUE(kit) << "the picker does not list the kit";
    picker.choose(*kit);
    ASSERT_TRUE(pumpUntil([&] { return !picker.loadingID(); }));
    ASSERT_EQ(picker.errorMsg(), std::nullopt);
    sheet->pickerDismissed();
    ASSERT_TRUE(sheet->instrumentLoaded());

    KeyboardModel& keys = *sheet->keyboard();
    double loudest = -200;
    const bool heard = pumpUntil(
        [&] {
            keys.touchChanged(0);
            meter.wait(2400);
            loudest = std::max(loudest, meter.level());
            keys.touchEnded(0);
            meter.wait(2400);
            return loudest > -40.0;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(heard) << "no drum within a minute; loudest cycle " << loudest << " dBFS";
    sheet->removeInstrument();
}
