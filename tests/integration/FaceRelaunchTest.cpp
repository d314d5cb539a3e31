// The app keeps its loop and its effect switch across a kill: a first launch (a forked child, so
// the kill is real) records a loop from a JACK client's noise, or turns FX off, goes to the
// background and is killed; a second launch in this process finds the loop and the switch back.
// Needs a JACK server and an X display.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "InProcessApp.h"
#include "JackClient.h"
#include "Shell.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::appConfig;
using testing::stepUntil;

using tavrel::testing::shell;

// The first launch in a child: starts the app, runs `act` on it, sends it to the background,
// says so through a pipe and waits to be killed. True once the child got that far; what `act`
// put in its last argument comes back in `report`.
bool launchActBackgroundAndKill(const std::function<bool(TavrelApp&, ui::Application&, uint64_t&)>& act,
                                uint64_t* report = nullptr) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        char verdict = '0';
        uint64_t value = 0;
        {
            TavrelApp app(appConfig());
            ui::Application loop(ui::mainQueueHooks());
            for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
            app.watchScene(loop.scene());
            if (loop.start() && stepUntil(loop, [&] { return app.face() && app.services().engine().hasRemoteIO(); }) &&
                act(app, loop, value)) {
                // Every window minimised: the phase the face saves in. The take's save and the
                // settings go to the disk in the background; the kill comes once both are there.
                loop.scene().update(false, true);
                if (stepUntil(loop, [&] { return !app.services().library().saving(); })) {
                    app.services().waitForSettingsWrites();
                    verdict = '1';
                }
            }
            if (::write(ready[1], &verdict, 1) != 1 || ::write(ready[1], &value, sizeof value) != sizeof value)
                ::_exit(2);
            if (verdict == '1')
                for (;;) ::pause();  // killed here, as a user's kill would find it
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char verdict = '0';
    uint64_t value = 0;
    const bool told = ::read(ready[0], &verdict, 1) == 1 && ::read(ready[0], &value, sizeof value) == sizeof value;
    if (report) *report = value;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return told && verdict == '1';
}

// Set once this process has hosted an app: its threads (the audio session's JACK client among
// them) would not be in a child forked after them, so a second launch here cannot work. ctest
// runs each test in a process of its own.
bool hostedAnApp = false;

// Whether a JACK server and an X display are there, asked in a child: this process must start no
// thread before the first launch forks.
bool serverAndDisplay() {
    if (!std::getenv("DISPLAY") || hostedAnApp) return false;
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(testing::JackTestClient("tavrel-relaunch-probe").ok() ? 0 : 1);
    int status = 0;
    ::waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FaceRelaunch, ALoopRecordedBeforeTheBackgroundAndAKillIsBackAsA48kStereoTake) {
    if (!serverAndDisplay())
        GTEST_SKIP() << "needs DISPLAY, a JACK server and a process of its own (ctest gives each test one)";
    const testing::WindowTestRoot root;

    uint64_t recorded = 0;
    ASSERT_TRUE(launchActBackgroundAndKill(
        [](TavrelApp& app, ui::Application& loop, uint64_t& frames) {
            testing::JackTestClient feeder("tavrel-relaunch-feed");
            if (!feeder.ok()) return false;
            const std::string name = testing::engineClientName();
            for (int c = 0; c < 2; ++c)
                if (!feeder.connect(feeder.portName(true, c), name + ":in_" + std::to_string(c + 1))) return false;
            ContentViewModel& face = *app.face();
            AudioEngine& engine = app.services().engine();
            face.transport().overdubMode().mirror(false);  // the second press ends the take
            feeder.feeding = true;
            const size_t before = feeder.fedFrames.load();
            face.recordPressed();
            const size_t start = feeder.fedFrames.load();
            if (!stepUntil(loop, [&] { return feeder.fedFrames.load() >= start + 48000; })) return false;
            face.recordPressed();
            if (!stepUntil(loop, [&] { return engine.loopFrames() > 0 && !engine.layering(); })) return false;
            // The take spans the presses as the server counted them, however long the steps between
            // took: at least the second waited for, at most the frames served from before the first
            // press until the engine had taken the second (with a few periods for where in its cycle
            // the engine saw each press).
            frames = engine.loopFrames();
            return frames + 1024 >= 48000 && frames <= feeder.fedFrames.load() - before + 1024;
        },
        &recorded));

    hostedAnApp = true;
    TavrelApp app(appConfig());
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    AudioEngine& engine = app.services().engine();
    ASSERT_TRUE(stepUntil(loop, [&] { return app.face() && engine.loopFrames() > 0; }));
    EXPECT_EQ(engine.loopFrames(), recorded);
    app.face()->onTick();
    int loud = 0;
    for (const auto& [l, r] : app.face()->wave) loud += l > 0.1f && r > 0.1f;
    EXPECT_GT(loud, 150) << "the strip shows the noise again";

    const auto& library = app.services().library();
    ASSERT_TRUE(library.currentID());
    const fs::path wav = library.wavURL(*library.currentID());
    EXPECT_EQ(wav.filename().string(), library.currentID()->upperString() + ".wav");
    EXPECT_EQ(shell("ffprobe -v error -show_streams -of default=noprint_wrappers=1 '" + wav.string() +
                    "' | grep -E '^(channels|sample_rate)=' | sort | tr '\\n' ' '"),
              "channels=2 sample_rate=48000 ");
    loop.finish();
}

TEST(FaceRelaunch, FXTurnedOffBeforeTheBackgroundIsStoredSharedAndStillOffAfterAKill) {
    if (!serverAndDisplay())
        GTEST_SKIP() << "needs DISPLAY, a JACK server and a process of its own (ctest gives each test one)";
    const testing::WindowTestRoot root;

    ASSERT_TRUE(launchActBackgroundAndKill([](TavrelApp& app, ui::Application&, uint64_t&) {
        if (!app.face()->mixer().fxEnabled()) return false;
        app.face()->fxSwitchPressed();
        return !app.face()->mixer().fxEnabled();
    }));

    const std::string defaults = (paths::preferencesDirectory() / "defaults.json").string();
    const std::string suite = defaults::UserDefaults::suite(paths::kAppGroupID)->file().string();
    EXPECT_EQ(shell("jq -r '.\"tavrel.fxChainState\".\"$data\"' '" + defaults + "' | base64 -d | jq .bypassAll"),
              "true");
    EXPECT_EQ(shell("jq -r '.\"com.quorvane.fx.patch\".\"$data\"' '" + suite +
                    "' | base64 -d | jq -r '.author, .chain.bypassAll' | tr '\\n' ' '"),
              "tavrel true ");

    hostedAnApp = true;
    TavrelApp app(appConfig());
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(stepUntil(loop, [&] { return app.face() && app.face()->memory().restored(); }));
    EXPECT_FALSE(app.face()->mixer().fxEnabled());
    EXPECT_TRUE(app.services().engine().effectChain().bypassAll());
    loop.finish();
}

}  // namespace
}  // namespace tavrel
