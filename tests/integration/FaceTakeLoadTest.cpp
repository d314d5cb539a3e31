// The whole app on a JACK server at 48 kHz, over a library whose current take is a 44.1 kHz WAV
// and whose other take's file is gone: the take loads converted to the session's rate, the library
// screen marks the other row, and "+" with nothing recorded begins a new project without writing
// the converted loop over the take. Needs a JACK server and an X display.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "InProcessApp.h"
#include "JackClient.h"
#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/face/TavrelApp.h"
#include "Tavrel/face/WindowTestFixture.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/library/SettingsKeys.h"
#include "Tavrel/library/TavrelTake.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "tests/SoundFile.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

using testing::appConfig;
using testing::stepUntil;

TEST(FaceTakeLoad, AnUntouchedTakeAtAnotherRateIsLeftWholeByPlusAndAMissingOneIsMarked) {
    if (!std::getenv("DISPLAY") || !testing::JackTestClient("tavrel-takeload-probe").ok())
        GTEST_SKIP() << "needs DISPLAY and a JACK server (scripts/with-servers starts both)";
    const testing::WindowTestRoot root;

    // What a session at 44.1 kHz left: its take, the row of another whose file has gone since,
    // and the current project.
    const fs::path dir = paths::documentsDirectory() / "Library";
    fs::create_directories(dir);
    const family::UUID current = family::UUID::random(), gone = family::UUID::random();
    std::vector<float> stereo(2 * 6 * 44100);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = 0.5f * static_cast<float>(std::sin(0.03 * (i / 2)));
    const fs::path wav = dir / (current.upperString() + ".wav");
    testing::writeSoundFile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereo);
    const std::string saved = testing::readAll(wav);
    const family::Date when = family::nowWholeSeconds() - std::chrono::hours(1);
    const std::vector<TavrelTake> rows = {
        {current, "Take 2", when, 6.0, 44100, std::vector<float>(64, 0.5f), current.upperString() + ".wav"},
        {gone, "Take 1", when - std::chrono::hours(1), 2.0, 44100, std::vector<float>(64, 0.5f),
         gone.upperString() + ".wav"},
    };
    ASSERT_FALSE(paths::writeFileAtomically(dir / "index.json", *encodeTakeIndex(rows)));
    {
        defaults::UserDefaults store(root.defaultsFile());
        store.set(keys::kCurrentProjectID, current.upperString());
        ASSERT_TRUE(store.synchronize());
    }

    TavrelApp app(appConfig());
    ui::Application loop(ui::mainQueueHooks());
    for (ui::WindowGroup& group : app.body()) loop.addWindowGroup(std::move(group));
    app.watchScene(loop.scene());
    ASSERT_TRUE(loop.start());
    AudioEngine& engine = app.services().engine();
    TavrelLibrary& library = app.services().library();
    ASSERT_TRUE(stepUntil(loop, [&] {
        return app.face() && engine.hasRemoteIO() && !app.face()->memory().takeLoading() && engine.loopFrames() > 0;
    }));
    ContentViewModel& face = *app.face();
    ASSERT_EQ(engine.sampleRate(), 48000) << "the server's rate";
    EXPECT_NEAR(static_cast<double>(engine.loopFrames()), 6.0 * 48000, 2.0) << "converted, same length";
    EXPECT_EQ(library.currentID(), current);
    EXPECT_EQ(face.memory().takeNotice(), std::nullopt);

    face.showLibrary = true;
    ASSERT_TRUE(stepUntil(loop, [&] { return library.takeFile(gone) == TavrelLibrary::TakeFile::missing; }));
    EXPECT_EQ(library.takeFile(current), TavrelLibrary::TakeFile::ok);
    face.showLibrary = false;

    face.newProject();
    ASSERT_TRUE(stepUntil(loop, [&] { return engine.loopFrames() == 0 && !face.newProjectPending(); }));
    EXPECT_NE(library.currentID(), current) << "a new project is current";
    ASSERT_TRUE(stepUntil(loop, [&] { return !library.saving(); }));
    EXPECT_TRUE(testing::readAll(wav) == saved) << "the take was written over";
    ASSERT_TRUE(library.takeWithID(current));
    EXPECT_EQ(library.takeWithID(current)->durationSec, 6.0);
    EXPECT_EQ(library.takeWithID(current)->sampleRate, 44100);
    loop.finish();
}

}  // namespace
}  // namespace tavrel
