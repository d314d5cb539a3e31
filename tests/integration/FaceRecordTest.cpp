// RECORD on the main face, end to end on a real JACK server: a first take of half a second of
// silence and a second and a half of fed noise becomes a two-second loop whose strip shows the
// noise where it was and nothing before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "JackClient.h"
#include "Tavrel/face/ContentViewModel.h"
#include "Tavrel/face/FaceFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "Tavrel/guide/TRWhatsNewStore.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

using testing::pumpUntil;

TEST(FaceRecord, RecordTwiceMakesATwoSecondLoopThatTheStripShows) {
    testing::JackTestClient feeder("tavrel-face-feed");
    if (!feeder.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    // Not connected to anything: its fed frames are the server's clock, silence or not.
    testing::JackTestClient clock("tavrel-face-clock", 16, 48000 * 4);
    ASSERT_TRUE(clock.ok());

    testing::TempRoot root;
    defaults::MemorySettings settings;
    AudioEngine engine(1.0, PlatformServices::system());
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    TRTrainingStore training(TRTraining::tracks(), settings, std::nullopt, "1.0.1", dispatch::mainQueue());
    TRWhatsNewStore whatsNew(TRWhatsNew::releases(), settings, "1.0.1", [] { return std::nullopt; });
    ContentViewModel face(testing::faceDeps(engine, settings, library, training, whatsNew, *dispatch::systemClock()));
    face.transport().overdubMode().mirror(false);  // the second press ends the take

    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    ASSERT_TRUE(engine.hasRemoteIO());
    const std::string name = testing::engineClientName();
    ASSERT_FALSE(name.empty());
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(feeder.connect(feeder.portName(true, c), name + ":in_" + std::to_string(c + 1)));

    const double rate = engine.sampleRate();
    const size_t period = static_cast<size_t>(engine.currentBufferFrames());
    clock.feeding = true;
    ASSERT_TRUE(clock.waitFed(static_cast<size_t>(rate * 0.1)));

    const size_t startBefore = clock.fedFrames.load();
    face.beginFrame();
    // The take begins in a cycle no earlier than the one already begun before the press, and
    // within a cycle or two of the one begun after it.
    const auto beforePress = static_cast<jack_nframes_t>(clock.lastCycleAt.load());
    face.recordPressed();
    const auto afterPress = static_cast<jack_nframes_t>(clock.lastCycleAt.load());
    const size_t startAfter = clock.fedFrames.load();
    ASSERT_TRUE(clock.waitFed(startAfter + static_cast<size_t>(rate * 0.5)));
    feeder.feeding = true;
    ASSERT_TRUE(clock.waitFed(startAfter + static_cast<size_t>(rate * 2.0)));
    const size_t stopBefore = clock.fedFrames.load();
    face.recordPressed();
    const size_t stopAfter = clock.fedFrames.load();
    ASSERT_TRUE(pumpUntil([&] { return engine.loopFrames() > 0; }));
    feeder.feeding = false;

    const int64_t loopFrames = engine.loopFrames();
    std::printf("[face] loop of %lld frames\n", static_cast<long long>(loopFrames));
    EXPECT_NEAR(static_cast<double>(loopFrames), 2.0 * rate, 0.1 * rate);
    EXPECT_GE(loopFrames, static_cast<int64_t>(stopBefore) - static_cast<int64_t>(startAfter + 2 * period));
    EXPECT_LE(loopFrames, static_cast<int64_t>(stopAfter + 2 * period) - static_cast<int64_t>(startBefore));

    face.onTick();
    ASSERT_EQ(face.wave.size(), 180u);
    // Silence, then noise of amplitude 0.3 (a bin's probes find close to it) from about a
    // quarter in. Where exactly is taken from the server's clock, not from when this thread got
    // to start the feeder: the take began within a period or two of the press, and the noise
    // reaches the take in the cycle it was fed or the next. Bin 0 holds the seam, where the
    // take's fade-out tail wraps round.
    const int64_t fedAt = feeder.firstFedAt.load();
    ASSERT_GE(fedAt, 0);
    const auto since = [&](jack_nframes_t t) { return static_cast<int64_t>(static_cast<jack_nframes_t>(fedAt - t)); };
    const int64_t slack = 3 * static_cast<int64_t>(period);
    const int64_t onsetFirst = since(afterPress) - slack, onsetLast = since(beforePress) + slack;
    const double binFrames = static_cast<double>(loopFrames) / 180.0;
    const int lastSilent = static_cast<int>(static_cast<double>(onsetFirst) / binFrames) - 1;
    const int firstNoisy = static_cast<int>(static_cast<double>(onsetLast) / binFrames) + 1;
    ASSERT_GE(lastSilent, 20) << "the noise began too soon to tell silence from it";
    ASSERT_LE(firstNoisy, 120) << "the noise began too late to tell it from silence";
    for (int b = 1; b <= lastSilent; ++b) EXPECT_LT(face.wave[b].first, 0.01f) << "bin " << b;
    for (int b = firstNoisy; b < 178; ++b) {
        EXPECT_GT(face.wave[b].first, 0.2f) << "bin " << b;
        EXPECT_LE(face.wave[b].first, 0.3001f) << "bin " << b;
        EXPECT_GT(face.wave[b].second, 0.2f) << "bin " << b;
    }

    // The strip's picture: bins of height where the noise is, none in the silence.
    const image::ImageRef picture = face.paintWave(720, 144);
    ASSERT_TRUE(picture);
    const auto inkInColumn = [&](int x) {
        int ink = 0;
        for (int y = 0; y < 144; ++y) ink += picture->pixel(x, y).a > 0;
        return ink;
    };
    EXPECT_GT(inkInColumn(600), 10);
    EXPECT_EQ(inkInColumn(40), 0);
    engine.stop();
}

}  // namespace
}  // namespace tavrel
