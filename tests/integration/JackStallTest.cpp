// An effect that sleeps ten seconds inside its render while the JACK server it plays on is
// killed and started again. The main queue's 30 Hz tick runs on throughout: the engine drops
// the output the stalled pass holds instead of waiting for it, names the plug-in, starts no other
// output while the pass is inside (passes never overlap), and rejoins the restarted server once
// the plug-in has returned, with the chain rendering there again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "JackClient.h"
#include "JackServer.h"
#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/log/Log.h"
#include "platform/units/FakeUnits.h"

using namespace tavrel;
using namespace std::chrono_literals;
using tavrel::testing::JackServer;
using tavrel::testing::pumpUntil;

namespace {

bool onJack() {
    const auto input = audio::AudioSession::shared().currentInput();
    return input && input->kind == "jack";
}

bool said(const log::Capture& capture, const std::string& line) {
    const std::vector<std::string> lines = capture.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(JackStall, APlugInAsleepInItsRenderHoldsUpNeitherTheMainThreadNorTheRejoin) {
    alarm(150);  // a wait that never ends must not hang the run: SIGALRM ends the process
    const std::string name = tavrel::testing::privateServerName("stall");
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    JackServer server(name);
    ASSERT_TRUE(server.start()) << "jackd did not come up";

    PlatformServices platform = PlatformServices::system();
    auto probe = std::make_shared<units::FakeProbe>();
    units::Component sleeper = units::fakeComponent("Sleeper", units::fourCC("slp1"), false, {}, probe);
    const units::AudioComponentDescription& d = sleeper.record.description;
    const InputFXChain::ComponentInfo info{std::to_string(d.componentType) + ":" + std::to_string(d.componentSubType) +
                                               ":" + std::to_string(d.componentManufacturer),
                                           sleeper.record.name, sleeper.record.manufacturerName, d};
    platform.components.addComponent(std::move(sleeper));

    AudioEngine engine(1.0, platform);
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_EQ(engine.output(), AudioEngine::Output::device);
    ASSERT_EQ(engine.effectChain().loadV2(info, 0, engine.sampleRate()), std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return probe->renders.load() > 10; })) << "the effect is not rendered";

    int ticks = 0;
    dispatch::RepeatingTimer tick(platform.mainQueue, 1.0 / 30, 1.0 / 30, [&] { ++ticks; });
    log::Capture capture;
    probe->sleepOnceMs = 10000;
    ASSERT_TRUE(pumpUntil([&] { return probe->sleepOnceMs.load() == 0; })) << "no render reached the effect";
    server.kill(SIGKILL);  // at once: a stopping server would wait for the stalled client first

    // The stream dies with its server; the pass inside the effect is not waited for.
    ASSERT_TRUE(pumpUntil([&] {
        return said(capture,
                    "[Engine] the audio callback is held inside the plug-in \"Sleeper\" — the output closes once it "
                    "returns");
    })) << capture.text();
    const int ticksAtDrop = ticks;
    ASSERT_TRUE(server.start()) << "jackd did not come back";
    ASSERT_TRUE(pumpUntil([&] { return ticks >= ticksAtDrop + 15; })) << "the main queue stopped ticking";
    ASSERT_TRUE(probe->insideRender.load()) << "the effect returned before the ticks were counted";
    // No output while the pass is inside: the face says why there is no sound.
    EXPECT_EQ(engine.output(), AudioEngine::Output::retrying);
    EXPECT_TRUE(engine.waitingForServer());

    // Once the effect returned, the engine is back on the restarted server, the effect in its chain.
    ASSERT_TRUE(pumpUntil([&] { return engine.output() == AudioEngine::Output::device && onJack(); }, 90s))
        << capture.text();
    const int renders = probe->renders.load();
    EXPECT_TRUE(pumpUntil([&] { return probe->renders.load() > renders + 10; })) << "the effect is not rendered again";
    const std::vector<std::string> lines = capture.lines();
    const auto lastAudio = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
        return l.rfind("[Audio]", 0) == 0 || l.rfind("[Engine] no audio device opened", 0) == 0;
    });
    ASSERT_NE(lastAudio, lines.rend()) << capture.text();
    EXPECT_EQ(lastAudio->rfind("[Audio] using JACK device", 0), 0u) << capture.text();
    tick.cancel();
    engine.stop();
}
