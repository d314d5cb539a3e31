// The take library: saving the engine's loop, renaming, deleting, importing, and what it does
// with files it cannot trust.
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "LibraryHarness.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::fillLoop;
using testing::LibraryTest;
using testing::readAll;
using testing::writeSoundFile;

std::optional<std::string> storedProject(defaults::Settings& settings) {
    return settings.stringForKey(TavrelLibrary::kCurrentProjectKey);
}

int64_t framesIn(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

TEST_F(LibraryTest, SaveLifecycle) {
    // First launch: nothing current.
    EXPECT_TRUE(library->takes().empty());
    EXPECT_EQ(library->currentID(), std::nullopt);
    EXPECT_EQ(library->currentTitle(), "");
    EXPECT_EQ(library->currentWAVURL(), std::nullopt);

    // First save: a new project and "Take 1".
    fillLoop(engine, 48000, 0.25f, -0.5f);
    ASSERT_TRUE(library->saveCurrent(engine));
    ASSERT_TRUE(library->currentID());
    const family::UUID id = *library->currentID();
    EXPECT_EQ(storedProject(settings), id.upperString());
    ASSERT_EQ(library->takes().size(), 1u);
    const TavrelTake first = library->takes()[0];
    EXPECT_EQ(first.title, "Take 1");
    EXPECT_EQ(first.wavName, id.upperString() + ".wav");
    EXPECT_EQ(first.durationSec, 1.0);
    EXPECT_EQ(first.sampleRate, 48000.0);
    EXPECT_EQ(first.waveform, std::vector<float>(64, 0.5f));
    EXPECT_EQ(library->currentWAVURL(), libraryDir() / first.wavName);
    EXPECT_EQ(framesIn(libraryDir() / first.wavName), 48000);

    // A re-save changes only the duration and the waveform; the user's title stays.
    library->renameCurrent("Night");
    fillLoop(engine, 24000, 0.125f, 0.0625f);
    ASSERT_TRUE(library->saveCurrent(engine));
    TavrelTake expected = first;
    expected.title = "Night";
    expected.durationSec = 0.5;
    expected.waveform = std::vector<float>(64, 0.125f);
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0], expected);
    EXPECT_EQ(framesIn(libraryDir() / first.wavName), 24000);

    // An empty loop deletes the take and keeps the project.
    engine.loopFrames.store(0);
    ASSERT_TRUE(library->saveCurrent(engine));
    EXPECT_TRUE(library->takes().empty());
    EXPECT_FALSE(fs::exists(libraryDir() / first.wavName));
    EXPECT_EQ(library->currentID(), id);
    EXPECT_EQ(storedProject(settings), id.upperString());

    // The next save re-creates it under the same id with a new default title.
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrent(engine));
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0].id, id);
    EXPECT_EQ(library->takes()[0].title, "Take 1");
    EXPECT_EQ(library->takes()[0].durationSec, 0.1);

    // A failed export reports false and changes nothing: a folder stands where the WAV goes.
    const auto takes = library->takes();
    const std::string index = readAll(libraryDir() / "index.json");
    fs::remove(libraryDir() / first.wavName);
    testing::writeAll(libraryDir() / first.wavName / "inside", "x");
    fillLoop(engine, 9600);
    log::Capture console;
    EXPECT_FALSE(library->saveCurrent(engine));
    EXPECT_EQ(library->takes(), takes);
    EXPECT_EQ(readAll(libraryDir() / "index.json"), index);

    // What was saved reads back whole at the next launch.
    fs::remove_all(libraryDir() / first.wavName);
    relaunch();
    EXPECT_EQ(library->takes(), takes);
    EXPECT_EQ(library->currentID(), id);
}

TEST_F(LibraryTest, RenameTrimsSpacesAndTabsAndWritesNothingForAnEmptyOrSameTitle) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrent(engine));
    settle();
    const family::UUID id = *library->currentID();
    const fs::path registryFile = root.container() / "registry.json";
    const struct {
        const char* input;
        const char* title;  // afterwards
        bool writes;
    } cases[] = {
        {"  Night \t", "Night", true},
        {"\tDawn\n", "Dawn\n", true},  // line breaks stay
        {" \t \xC2\xA0", "Dawn\n", false},
        {"Dawn\n", "Dawn\n", false},
        {"Caf\xC3\xA9", "Caf\xC3\xA9", true},
        {"Cafe\xCC\x81", "Caf\xC3\xA9", false},  // canonically equal
        {"a/b", "a/b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto indexBefore = paths::stampOf(libraryDir() / "index.json");
        const auto registryBefore = paths::stampOf(registryFile);
        library->renameCurrent(c.input);
        settle();
        EXPECT_EQ(library->currentTitle(), c.title);
        EXPECT_EQ(paths::stampOf(libraryDir() / "index.json") != indexBefore, c.writes);
        EXPECT_EQ(paths::stampOf(registryFile) != registryBefore, c.writes);
        ASSERT_TRUE(entryFor(id));
        EXPECT_EQ(entryFor(id)->title, c.title);
    }
    EXPECT_NE(readAll(libraryDir() / "index.json").find("\"title\": \"a/b\""), std::string::npos);
}

// A torn index is kept aside, and the takes it may have held are not withdrawn from the family.
TEST_F(LibraryTest, ATornIndexIsKeptAsideAndReconcileReleasesNothing) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrent(engine));
    const family::UUID id = *library->currentID();
    settle();
    ASSERT_TRUE(entryFor(id));

    const std::string torn = readAll(libraryDir() / "index.json").substr(0, 40);
    testing::writeAll(libraryDir() / "index.json", torn);
    log::Capture console;
    relaunch();
    EXPECT_TRUE(library->takes().empty());
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(libraryDir()))
        if (item.path().filename().string().starts_with("index.json.corrupt-")) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readAll(aside[0]), torn);
    EXPECT_FALSE(fs::exists(libraryDir() / "index.json"));
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].rfind("[TavrelLibrary] ⚠️ index.json does not decode", 0), 0u) << console.text();

    registry->loadRegistry();
    library->reconcileSuite();
    settle();
    ASSERT_TRUE(entryFor(id));
    EXPECT_TRUE(fs::exists(staged(id)));
}

TEST_F(LibraryTest, ImportsCopyRegularFilesAndIndexWhatWouldNotEncode) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const fs::path latin1 = root.path / "Caf\xE9.wav", dots = root.path / "a.b.wav", empty = root.path / "empty.wav";
    writeSoundFile(latin1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, {inf, 0.5f, nan, -inf, 0.25f, 0.0f});
    writeSoundFile(dots, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, std::vector<float>(4800, 0.5f));
    writeSoundFile(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, {});
    library->startNewProject();
    const auto project = library->currentID();

    const auto bad = library->importWAV(latin1);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->title, "Caf\xEF\xBF\xBD");
    EXPECT_EQ(bad->sampleRate, 44100);
    // Three frames over 64 bins; the middle frame holds only NaN and -Inf, which count as silence.
    ASSERT_EQ(bad->waveform.size(), 64u);
    EXPECT_EQ(bad->waveform[0], 0.5f);
    EXPECT_EQ(bad->waveform[30], 0.0f);
    EXPECT_EQ(bad->waveform[63], 0.25f);
    EXPECT_EQ(readAll(libraryDir() / bad->wavName), readAll(latin1));

    const auto named = library->importWAV(dots);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "a.b");
    EXPECT_EQ(named->durationSec, 0.1);

    const auto silent = library->importWAV(empty);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->durationSec, 0.0);
    EXPECT_TRUE(silent->waveform.empty());
    EXPECT_EQ(library->currentID(), project);

    // Refused at once: a FIFO (nothing would ever write it), a folder, a file that is not audio.
    const fs::path fifo = root.path / "fifo.wav", junk = root.path / "junk.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testing::writeAll(junk, "RIFF but not really");
    log::Capture console;
    for (const fs::path& picked : {fifo, root.path, junk}) EXPECT_EQ(library->importWAV(picked), std::nullopt);
    // The two that could not be copied are said on the console; a file that is not audio only
    // to the user.
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\u26a0\ufe0f TavrelLibrary.importWAV: " + fifo.string() + ": not a regular file"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(library->problem(), "Not imported \u2014 junk.wav: not an audio file");
    EXPECT_EQ(std::distance(fs::directory_iterator(libraryDir()), fs::directory_iterator{}),
              5);  // .lock, index, 3 WAVs

    const auto takes = library->takes();
    ASSERT_EQ(takes.size(), 3u);
    relaunch();
    EXPECT_EQ(library->takes(), takes);
}

TEST_F(LibraryTest, ASecondLibraryOnTheSameFolderIsReadOnly) {
    log::Capture console;
    defaults::MemorySettings otherSettings;
    TavrelLibrary second(otherSettings, *registry);
    EXPECT_TRUE(second.readOnly());
    EXPECT_FALSE(library->readOnly());
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("read-only"), std::string::npos);

    fillLoop(engine, 4800);
    EXPECT_FALSE(second.saveCurrent(engine));
    EXPECT_EQ(storedProject(otherSettings), std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(libraryDir()), fs::directory_iterator{}), 1);  // .lock
    EXPECT_TRUE(library->saveCurrent(engine));
}

// At launch the main face loads the current take back into the engine.
TEST_F(LibraryTest, TheCurrentTakeLoadsBackIntoTheEngine) {
    fillLoop(engine, 48000, 0.25f, -0.5f);
    ASSERT_TRUE(library->saveCurrent(engine));
    relaunch();
    const auto wav = library->currentWAVURL();
    ASSERT_TRUE(wav);
    AudioEngine next(1.0);
    EXPECT_EQ(next.importWAV((root.path / "missing.wav").string()).frames, 0);
    EXPECT_EQ(next.loopFrames.load(), 0);
    EXPECT_EQ(next.importWAV(wav->string()).frames, 48000);
    EXPECT_EQ(next.loopFrames.load(), 48000);
    EXPECT_FLOAT_EQ(next.loop.frameAt(47999)[1], -0.5f);
}

}  // namespace
}  // namespace tavrel
