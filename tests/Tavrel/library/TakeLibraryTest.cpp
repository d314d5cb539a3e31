// The take library: saving the engine's loop, renaming, deleting, importing, and what it does
// with files it cannot trust.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "FifoReader.h"

#include "LibraryHarness.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/library/SettingsKeys.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::fillLoop;
using testing::framesIn;
using testing::LibraryTest;
using testing::readAll;
using testing::writeSoundFile;

std::optional<std::string> storedProject(defaults::Settings& settings) {
    return settings.stringForKey(keys::kCurrentProjectID);
}

// A process id that no process holds any more: a child that has exited and been reaped.
std::string deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(LibraryTest, SaveLifecycle) {
    // First launch: nothing current.
    EXPECT_TRUE(library->takes().empty());
    EXPECT_EQ(library->currentID(), std::nullopt);
    EXPECT_EQ(library->currentTitle(), "");
    EXPECT_EQ(library->currentWAVURL(), std::nullopt);

    // First save: a new project and "Take 1".
    fillLoop(engine, 48000, 0.25f, -0.5f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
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
    ASSERT_TRUE(library->saveCurrentNow(engine));
    TavrelTake expected = first;
    expected.title = "Night";
    expected.durationSec = 0.5;
    expected.waveform = std::vector<float>(64, 0.125f);
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0], expected);
    EXPECT_EQ(framesIn(libraryDir() / first.wavName), 24000);

    // An empty loop deletes the take and keeps the project.
    EngineTestAccess::setLoopFrames(engine, 0);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    EXPECT_TRUE(library->takes().empty());
    EXPECT_FALSE(fs::exists(libraryDir() / first.wavName));
    EXPECT_EQ(library->currentID(), id);
    EXPECT_EQ(storedProject(settings), id.upperString());

    // The next save re-creates it under the same id with a new default title.
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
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
    EXPECT_FALSE(library->saveCurrentNow(engine));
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
    ASSERT_TRUE(library->saveCurrentNow(engine));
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
TEST_F(LibraryTest, ATornIndexIsKeptAsideItsTakeComesBackAndReconcileReleasesNothing) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    const family::UUID id = *library->currentID();
    settle();
    ASSERT_TRUE(entryFor(id));

    const std::string torn = readAll(libraryDir() / "index.json").substr(0, 40);
    testing::writeAll(libraryDir() / "index.json", torn);
    log::Capture console;
    relaunch();
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(libraryDir()))
        if (item.path().filename().string().starts_with("index.json.corrupt-")) aside.push_back(item.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readAll(aside[0]), torn);
    // The WAV no row names any more is listed again, in a new index.
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0].id, id);
    EXPECT_EQ(library->takes()[0].title, "Take 1");
    EXPECT_EQ(library->takes()[0].durationSec, 0.1);
    EXPECT_NE(readAll(libraryDir() / "index.json").find(id.upperString()), std::string::npos);
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_EQ(console.lines()[0].rfind("[TavrelLibrary] ⚠️ index.json does not decode", 0), 0u) << console.text();
    EXPECT_EQ(console.lines()[1],
              "[TavrelLibrary] recovered " + id.upperString() + ".wav, which no row named, as \"Take 1\"");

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
    TavrelLibrary second(otherSettings, *registry, dispatch::mainQueue());
    EXPECT_TRUE(second.readOnly());
    EXPECT_FALSE(library->readOnly());
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("read-only"), std::string::npos);

    fillLoop(engine, 4800);
    EXPECT_FALSE(second.saveCurrentNow(engine));
    EXPECT_EQ(storedProject(otherSettings), std::nullopt);
    EXPECT_EQ(std::distance(fs::directory_iterator(libraryDir()), fs::directory_iterator{}), 1);  // .lock
    EXPECT_TRUE(library->saveCurrentNow(engine));
}

// The first copy lets go of the folder while the second runs (its lock is another open file
// description on the same file, as the other process's is): the second's next save takes the
// folder over and reads the index the first left. Two copies share the standard store, so both
// opened the same project: when the first saved that take again after the second opened, the
// second's loop goes to a new project; when the first left it alone, the second saves over it as
// one copy would.
TEST_F(LibraryTest, ASecondLibraryTakesTheFolderOverOnceTheFirstLetsGo) {
    for (const bool firstSavesAgain : {true, false}) {
        SCOPED_TRACE(firstSavesAgain ? "the first saved the shared take again" : "the first left it alone");
        library.reset();  // its lock goes with it, before its folder does
        fs::remove_all(libraryDir());
        library = std::make_unique<TavrelLibrary>(settings, *registry, dispatch::mainQueue());
        library->startNewProject();
        fillLoop(engine, 4800);
        ASSERT_TRUE(library->saveCurrentNow(engine));
        const family::UUID shared = *library->currentID();

        log::Capture console;
        TavrelLibrary second(settings, *registry, dispatch::mainQueue());
        ASSERT_TRUE(second.readOnly());
        AudioEngine secondEngine{1.0, PlatformServices::system()};
        fillLoop(secondEngine, 9600, 0.5f, 0.5f);
        EXPECT_FALSE(second.saveCurrentNow(secondEngine)) << "saved while the first holds the folder";
        EXPECT_EQ(second.problem(), "Loop not saved \u2014 another Tavrel holds the library");
        EXPECT_TRUE(second.readOnly());

        // After the second opened, the first saves a take of a new project (and the shared one).
        if (firstSavesAgain) {
            fillLoop(engine, 24000, 0.125f, 0.125f);
            ASSERT_TRUE(library->saveCurrentNow(engine));
        }
        library->startNewProject();
        fillLoop(engine, 2400);
        ASSERT_TRUE(library->saveCurrentNow(engine));
        const std::vector<TavrelTake> left = library->takes();
        settle();
        library.reset();

        ASSERT_TRUE(second.saveCurrentNow(secondEngine));
        EXPECT_FALSE(second.readOnly());
        EXPECT_EQ(second.problem(), std::nullopt);
        ASSERT_TRUE(second.currentID());
        const family::UUID mine = *second.currentID();
        EXPECT_EQ(mine == shared, !firstSavesAgain);
        EXPECT_EQ(storedProject(settings), mine.upperString());
        EXPECT_EQ(framesIn(second.wavURL(mine)), 9600);
        // Every take the first left is listed, as it left it, but the one saved over.
        for (const TavrelTake& take : left) {
            if (take.id == mine) continue;
            EXPECT_NE(std::find(second.takes().begin(), second.takes().end(), take), second.takes().end())
                << take.title;
        }
        ASSERT_EQ(second.takes().size(), firstSavesAgain ? 3u : 2u);
        if (firstSavesAgain) {
            EXPECT_EQ(framesIn(second.wavURL(shared)), 24000);
            EXPECT_EQ(second.takes()[0].title, "Take 3");
        }

        const std::string lock = libraryDir().string() + "/.lock";
        std::vector<std::string> said = {
            "[TavrelLibrary] \u26a0\ufe0f " + lock + ": held by another process \u2014 this library is read-only",
            "[TavrelLibrary] " + lock + ": the other Tavrel let go \u2014 this library is writable again (" +
                std::to_string(left.size()) + " takes listed)"};
        if (firstSavesAgain)
            said.push_back("[TavrelLibrary] the current take " + shared.upperString() +
                           ".wav was saved by the other Tavrel meanwhile; this loop goes to a new project");
        EXPECT_EQ(console.lines(), said);

        // The folder is this copy's now: a third one opened beside it is read-only, and the index
        // on disk lists what this one lists.
        defaults::MemorySettings otherSettings;
        TavrelLibrary third(otherSettings, *registry, dispatch::mainQueue());
        EXPECT_TRUE(third.readOnly());
        EXPECT_EQ(third.takes(), second.takes());
        second.waitForStaging();
        dispatch::mainQueue().pump();
    }
}

// At launch the main face loads the current take back into the engine.
TEST_F(LibraryTest, TheCurrentTakeLoadsBackIntoTheEngine) {
    fillLoop(engine, 48000, 0.25f, -0.5f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    relaunch();
    const auto wav = library->currentWAVURL();
    ASSERT_TRUE(wav);
    AudioEngine next(1.0, PlatformServices::system());
    EXPECT_EQ(next.importWAV((root.path / "missing.wav").string()).frames, 0);
    EXPECT_EQ(next.loopFrames(), 0);
    EXPECT_EQ(next.importWAV(wav->string()).frames, 48000);
    EXPECT_EQ(next.loopFrames(), 48000);
    EXPECT_FLOAT_EQ(next.tape().frameAt(47999)[1], -0.5f);
}

// A 48000 Hz take loaded by a session at 44100 Hz is converted; its file keeps its own rate until
// the take is saved again, and then the file and its row both say the rate of the samples.
TEST_F(LibraryTest, ATakeLoadedAtAnotherRateIsSavedAtTheRateOfItsSamples) {
    fillLoop(engine, 48000, 0.25f, -0.5f);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    const fs::path wav = *library->currentWAVURL();
    AudioEngine next(1.0, PlatformServices::system());
    EngineTestAccess::setSampleRate(next, 44100);
    const auto loaded = next.importWAV(wav.string());
    EXPECT_NEAR(static_cast<double>(loaded.frames), 44100, 2);
    auto rateOf = [](const fs::path& file) {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (f) sf_close(f);
        return info.samplerate;
    };
    EXPECT_EQ(rateOf(wav), 48000);
    EXPECT_EQ(framesIn(wav), 48000);

    ASSERT_TRUE(library->saveCurrentNow(next));
    EXPECT_EQ(rateOf(wav), 44100);
    EXPECT_EQ(framesIn(wav), loaded.frames);
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0].sampleRate, 44100.0);
    EXPECT_NEAR(library->takes()[0].durationSec, 1.0, 0.001);
}

// What writers killed part way left: their temporaries go, audio no row names comes back as a
// take, and staged copies of our takes that no entry names go; nothing else is touched.
TEST_F(LibraryTest, AStartSweepsWhatKilledWritersLeftAndListsEveryTakeAgain) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    const family::UUID saved = *library->currentID();
    settle();
    library.reset();

    const std::string dead = deadPid();
    const family::UUID unlisted = family::UUID::random(), junk = family::UUID::random(), fifo = family::UUID::random(),
                       sibling = family::UUID::random();
    const fs::path audio = root.container() / "audio";
    const std::set<std::string> litter = {
        "index.json.tmp-" + dead + "-0",
        saved.upperString() + ".wav.tmp-" + dead + "-1",
        unlisted.upperString() + ".wav.tmp-" + dead + "-2",
    };
    for (const std::string& name : litter) testing::writeAll(libraryDir() / name, "half");
    testing::writeAll(root.container() / ("registry.json.tmp-" + dead + "-3"), "[");
    testing::writeAll(audio / (unlisted.upperString() + ".wav.tmp-" + dead + "-4"), "RIFF");
    const std::set<std::string> kept = {
        "index.json.tmp-1-0",            // held by a live writer (below), whatever its pid
        "notes.wav.tmp-" + dead + "-0",  // not a name the library writes
        "notes.wav",
        junk.upperString() + ".wav",  // an import killed before it was checked: not audio
        fifo.upperString() + ".wav",
    };
    for (const std::string& name : kept) testing::writeAll(libraryDir() / name, "x");
    fs::remove(libraryDir() / (fifo.upperString() + ".wav"));
    ASSERT_EQ(::mkfifo((libraryDir() / (fifo.upperString() + ".wav")).c_str(), 0600), 0);
    // A take written whole whose row never was, an hour older than the saved one.
    writeSoundFile(libraryDir() / (unlisted.upperString() + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                   std::vector<float>(2 * 4410, 0.5f));
    const auto hourAgo = fs::last_write_time(libraryDir() / (saved.upperString() + ".wav")) - std::chrono::hours(1);
    fs::last_write_time(libraryDir() / (unlisted.upperString() + ".wav"), hourAgo);
    // Staged copies no entry names: ours (its publish was killed) and a sibling's (maybe mid-publish).
    testing::writeAll(audio / (unlisted.upperString() + ".wav"), "staged");
    testing::writeAll(audio / (sibling.upperString() + ".wav"), "staged");
    testing::writeAll(root.container() / ("shared.json.tmp-" + dead + "-0"), "a sibling's");

    const int live = ::open((libraryDir() / "index.json.tmp-1-0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    auto console = std::make_unique<log::Capture>();
    registry = std::make_unique<QuorVaneShared>();
    library = std::make_unique<TavrelLibrary>(settings, *registry, dispatch::mainQueue());
    ::close(live);

    std::set<std::string> expected = kept;
    expected.insert({".lock", "index.json", saved.upperString() + ".wav", unlisted.upperString() + ".wav"});
    EXPECT_EQ(namesIn(libraryDir()), expected);
    EXPECT_EQ(namesIn(audio), (std::set<std::string>{saved.upperString() + ".wav", sibling.upperString() + ".wav"}));
    EXPECT_TRUE(fs::exists(root.container() / ("shared.json.tmp-" + dead + "-0")));
    EXPECT_FALSE(fs::exists(root.container() / ("registry.json.tmp-" + dead + "-3")));

    ASSERT_EQ(library->takes().size(), 2u);
    const TavrelTake& recovered = library->takes()[1];  // older: listed after the saved one
    EXPECT_EQ(library->takes()[0].id, saved);
    EXPECT_EQ(recovered.id, unlisted);
    EXPECT_EQ(recovered.title, "Take 2");
    EXPECT_EQ(recovered.wavName, unlisted.upperString() + ".wav");
    EXPECT_EQ(recovered.sampleRate, 44100.0);
    EXPECT_EQ(recovered.durationSec, 0.1);
    EXPECT_EQ(recovered.waveform, std::vector<float>(64, 0.5f));
    EXPECT_EQ(recovered.createdAt, std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(hourAgo)));
    const std::vector<std::string> lines = console->lines();
    ASSERT_EQ(lines.size(), 5u) << console->text();
    EXPECT_EQ(lines[0], "[QuorVaneShared] removed 2 files left by killed writers");
    EXPECT_EQ(lines[1], "[TavrelLibrary] removed 3 files left by killed writers");
    EXPECT_EQ(lines[2],
              "[TavrelLibrary] recovered " + unlisted.upperString() + ".wav, which no row named, as \"Take 2\"");
    EXPECT_EQ(lines[3].rfind("[TavrelLibrary] ⚠️ " + junk.upperString() + ".wav is in no row and is not audio", 0),
              0u);
    EXPECT_TRUE(lines[3].ends_with("— left as it is")) << lines[3];
    EXPECT_EQ(lines[4], "[QuorVaneShared] removed 1 staged file no entry names");

    // The recovered row was written: the next start finds nothing to do but the junk, and the
    // temp its writer has let go of since.
    const auto takes = library->takes();
    console.reset();
    console = std::make_unique<log::Capture>();
    relaunch();
    EXPECT_EQ(library->takes(), takes);
    ASSERT_EQ(console->lines().size(), 2u) << console->text();
    EXPECT_EQ(console->lines()[0], "[TavrelLibrary] removed 1 file left by killed writers");
    EXPECT_FALSE(fs::exists(libraryDir() / "index.json.tmp-1-0"));
}

TEST_F(LibraryTest, ARecoveredTakeWhoseFileTimeTheIndexCannotHoldIsDatedNow) {
    const family::UUID id = family::UUID::random();
    const fs::path wav = libraryDir() / (id.upperString() + ".wav");
    writeSoundFile(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<float>(2 * 480, 0.25f));
    const struct timespec year2300[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};  // past the clock's range
    ASSERT_EQ(::utimensat(AT_FDCWD, wav.c_str(), year2300, 0), 0);
    const family::Date before = family::nowWholeSeconds();
    log::Capture console;
    relaunch();
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_GE(library->takes()[0].createdAt, before);
    EXPECT_LE(library->takes()[0].createdAt, family::nowWholeSeconds());
    const auto takes = library->takes();
    relaunch();
    EXPECT_EQ(library->takes(), takes);  // the index it wrote reads back
}

TEST_F(LibraryTest, AFifoInPlaceOfTheIndexOrTheCurrentTakeIsRefusedAtOnce) {
    fillLoop(engine, 4800);
    ASSERT_TRUE(library->saveCurrentNow(engine));
    const fs::path wav = *library->currentWAVURL();
    fs::remove(wav);
    ASSERT_EQ(::mkfifo(wav.c_str(), 0600), 0);
    AudioEngine next(1.0, PlatformServices::system());
    AudioEngine::WAVImport loaded;
    EXPECT_TRUE(testing::returnsWithoutAWriter(wav, [&] { loaded = next.importWAV(wav.string()); }));
    EXPECT_EQ(loaded.status, AudioEngine::WAVImport::Status::unreadable);
    EXPECT_EQ(loaded.message, "not a regular file");

    const fs::path index = libraryDir() / "index.json";
    fs::remove(index);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    log::Capture console;
    EXPECT_TRUE(testing::returnsWithoutAWriter(index, [&] { relaunch(); }));
    EXPECT_TRUE(library->takes().empty());
    EXPECT_NE(console.text().find("index.json cannot be read: not a regular file"), std::string::npos)
        << console.text();
}

}  // namespace
}  // namespace tavrel
