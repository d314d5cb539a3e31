/*
 * Drives CameraPassthrough through a PushedFrameCamera, whose devices, failures and frames the
 * tests control by way of its Shared state. Opening and closing cross two queues: the session
 * queue does the work and its outcome comes back on the main queue, so a test calls settle()
 * before checking the outcome, and checks before settle() what must hold at once. Frames need no
 * settling: their effects are checked straight after deliver() returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tavrel/video/CameraPassthrough.h"
#include "platform/camera/PushedFrameCamera.h"

namespace tavrel::video {
namespace {

using camera::PushedFrameCamera;

struct CameraFixture : ::testing::Test {
    // Held by the test as well as by the fake camera, so frames can still be delivered and streams
    // counted after `camera` is destroyed.
    std::shared_ptr<PushedFrameCamera::Shared> shared = std::make_shared<PushedFrameCamera::Shared>();
    // Declared before `camera`, which is built with it; members are destroyed in reverse order, so
    // the queue outlives the camera.
    dispatch::MainQueue main;
    std::unique_ptr<CameraPassthrough> camera =
        std::make_unique<CameraPassthrough>(std::make_unique<PushedFrameCamera>(shared), main);

    // What the session queue was asked, then what it handed back to the main queue, until
    // neither has anything left.
    void settle() {
        // The wait comes first because session work is what fills the main queue. A pump that ran
        // something may have asked for more session work, so only a pump that ran nothing ends the
        // loop.
        do camera->waitForSessionQueue();
        while (main.pump() > 0);
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(shared->mutex);
        return shared->opened;
    }
    int streamsOpen() {
        std::lock_guard lock(shared->mutex);
        return shared->streamsOpen;
    }
    static image::ImageRef frame() { return image::Image::filled(4, 4, {1, 0, 0, 1}); }
};

TEST_F(CameraFixture, FramesReachTheLatestFrameAndOnlyAnInstalledHook) {
    camera->start(std::nullopt);
    settle();
    ASSERT_TRUE(camera->running());
    EXPECT_TRUE(camera->dataOutputAttached());

    const auto first = frame();
    PushedFrameCamera::deliver(*shared, first);  // no hook: live mode
    EXPECT_EQ(camera->framesSeen(), 1u);
    EXPECT_EQ(camera->latestFrame(), first);

    int hooked = 0;
    camera->setBurnTarget([&](const image::ImageRef&) { ++hooked; });
    PushedFrameCamera::deliver(*shared, frame());
    camera->setBurnTarget(nullptr);
    // The hook is gone again, so of three frames seen only the second was hooked.
    PushedFrameCamera::deliver(*shared, frame());
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(camera->framesSeen(), 3u);
}

TEST_F(CameraFixture, StartingTwiceBeforeTheFirstLandsOpensOneSession) {
    camera->start(std::nullopt);
    camera->start(std::nullopt);  // the face's once-a-second retry, while the first still opens
    // The open has not been handed back through the main queue yet.
    EXPECT_FALSE(camera->running());
    settle();
    EXPECT_EQ(opened(), std::vector<std::string>{"cam-1"});
    EXPECT_EQ(streamsOpen(), 1);
    EXPECT_TRUE(camera->running());
    EXPECT_FALSE(camera->problem());
}

TEST_F(CameraFixture, AStoredCameraThatIsGoneFallsBackToTheFirst) {
    shared->devices = {{"a", "A"}, {"b", "B"}};
    camera->start("gone");
    settle();
    EXPECT_EQ(opened(), std::vector<std::string>{"a"});
    EXPECT_TRUE(camera->running());
}

TEST_F(CameraFixture, FailuresSetTheProblemAndLeaveItStopped) {
    // No device at all and a device that will not open share one text; a denial has its own.
    const struct {
        std::vector<camera::CameraDevice> devices;
        camera::OpenFailure failure;
        const char* problem;
    } cases[] = {
        {{}, camera::OpenFailure::none, kNoUsableCameraText},
        {{{"cam-1", "C"}}, camera::OpenFailure::unusable, kNoUsableCameraText},
        {{{"cam-1", "C"}}, camera::OpenFailure::denied, kCameraDeniedText},
    };
    for (const auto& c : cases) {
        shared->devices = c.devices;
        shared->failure = c.failure;
        // The new camera is built before the assignment destroys the old one, which is still
        // running from the previous round.
        camera = std::make_unique<CameraPassthrough>(std::make_unique<PushedFrameCamera>(shared), main);
        camera->start(std::nullopt);
        settle();
        EXPECT_EQ(camera->problem(), std::optional<std::string>(c.problem));
        EXPECT_FALSE(camera->running());
        EXPECT_FALSE(camera->hasSession());
        // The next start clears the problem before it tries again.
        shared->failure = camera::OpenFailure::none;
        shared->devices = {{"cam-1", "C"}};
        camera->start(std::nullopt);
        // Checked before settle(), so it is start() itself that clears the problem and not the
        // later success.
        EXPECT_FALSE(camera->problem());
        settle();
        EXPECT_TRUE(camera->running());
    }
}

TEST_F(CameraFixture, AStoppedSessionRestartsOnItsOwnDeviceUntilDiscarded) {
    shared->devices = {{"a", "A"}, {"b", "B"}};
    camera->start("a");
    settle();
    camera->stop();
    EXPECT_FALSE(camera->running());
    settle();
    // stop() changes running() at once, but the stream is only sure to be closed after settling.
    EXPECT_EQ(streamsOpen(), 0);
    EXPECT_TRUE(camera->hasSession());

    camera->startSession("b");
    EXPECT_TRUE(camera->running());  // at once, as the session exists
    settle();
    // The kept session ignores the "b" it was asked for and reopens "a".
    EXPECT_EQ(opened(), (std::vector<std::string>{"a", "a"}));

    // The face's device change: stop, discard, start on the new one.
    camera->stop();
    camera->discardSession();
    camera->startSession("b");
    settle();
    EXPECT_EQ(opened(), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(streamsOpen(), 1);
}

TEST_F(CameraFixture, ADeviceChangeOrStopWhileConfiguringIsAppliedWhenItLands) {
    shared->devices = {{"a", "A"}, {"b", "B"}};
    camera->start("a");
    camera->startSession("b");
    settle();
    EXPECT_EQ(opened(), (std::vector<std::string>{"a", "b"}));
    // The stream on "a" was closed when the change to "b" was applied.
    EXPECT_EQ(streamsOpen(), 1);
    EXPECT_TRUE(camera->running());

    camera->stop();
    camera->discardSession();
    camera->start("a");
    camera->stop();  // the camera switched off while it opens
    settle();
    EXPECT_FALSE(camera->running());
    EXPECT_EQ(streamsOpen(), 0);
}

TEST_F(CameraFixture, DestroyingTheCameraWhileFramesFlowStopsThemFirst) {
    camera->start(std::nullopt);
    settle();
    std::atomic<bool> done{false};
    // Atomic because the hook runs on the capture thread while this thread reads the count.
    std::atomic<int> hooked{0};
    camera->setBurnTarget([&](const image::ImageRef&) { hooked.fetch_add(1); });
    const auto picture = frame();
    std::thread capture([&] {
        while (!done.load()) PushedFrameCamera::deliver(*shared, picture);
    });
    while (camera->framesSeen() < 100) std::this_thread::yield();
    // By now 100 frames have arrived, so the capture thread is known to be delivering when the
    // camera goes.
    camera.reset();
    const int afterwards = hooked.load();
    EXPECT_EQ(streamsOpen(), 0);
    for (int i = 0; i < 100; ++i) PushedFrameCamera::deliver(*shared, picture);
    EXPECT_EQ(hooked.load(), afterwards);
    // Set only after the last check, so the capture thread also keeps delivering to the destroyed
    // camera's Shared until then.
    done = true;
    capture.join();
}

}  // namespace
}  // namespace tavrel::video
