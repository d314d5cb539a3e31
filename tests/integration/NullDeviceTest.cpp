// With no server and no sound card the engine still starts, on the null device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioSession.h"
#include "tests/MainQueuePump.h"

using namespace tavrel;

TEST(NullDevice, StartFallsBackToTheNullDeviceAndRuns) {
    AudioEngine engine(1.0, PlatformServices::system());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(tavrel::testing::startEngine(engine));
    const std::string log = ::testing::internal::GetCapturedStdout();
    if (log.find("using the null device") == std::string::npos)
        GTEST_SKIP() << "a real audio device is present here: " << log;
    ASSERT_TRUE(engine.hasRemoteIO());
    EXPECT_TRUE(engine.alive());
    EXPECT_TRUE(engine.availableInputs().empty());
    // The null device's clock runs however loaded the machine is: wait for its passes.
    for (int i = 0; i < 6000 && engine.renderPasses() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(engine.renderPasses(), 10u);
    engine.stop();
    const uint64_t after = engine.renderPasses();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(engine.renderPasses(), after);
}
