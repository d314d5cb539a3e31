// A loop made by sox goes through the engine into the take library and out to the family
// registry; ffprobe, jq and cmp check what landed on disk as a sibling app would see it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// A status of -1 means the command never started or did not exit normally, so a check for 0 fails
// in those cases too.
struct Result {
    int status = -1;
    std::string out;
};

// Runs a shell command; its standard output and exit status.
Result run(const std::string& command) {
    Result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    // Each fgets call takes at most 255 characters, so a longer line arrives in pieces and is
    // joined again in `out`.
    std::array<char, 256> buf;
    while (std::fgets(buf.data(), buf.size(), pipe)) result.out += buf.data();
    // Closing waits for the shell to end, and only then is there a status to decode; the loop
    // above has already read to the end of output.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The single quotes keep the shell from splitting a path at spaces or expanding characters in it.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(LibraryPublish, ASoxLoopSavedAndPublishedReadsRightToOutsideTools) {
    for (const char* tool : {"sox", "ffprobe", "jq", "cmp"})
        ASSERT_EQ(run(std::string("command -v ") + tool + " >/dev/null").status, 0)
            << tool << " is missing (scripts/setup installs it)";
    testing::TempRoot root;
    const fs::path source = root.path / "t.wav";
    // One second at 48000 Hz gives the 48000 frames expected below, and the volume of 0.5 is the
    // peak later looked for in the waveform.
    ASSERT_EQ(run("sox -n -r 48000 -c 2 " + quoted(source) + " synth 1 sine 440 vol 0.5").status, 0);

    defaults::MemorySettings settings;
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    AudioEngine engine(1.0, PlatformServices::system());
    engine.importWAV(source.string());
    ASSERT_EQ(engine.loopFrames(), 48000);
    ASSERT_TRUE(library.saveCurrentNow(engine));
    // Work left for the main queue runs only when it is pumped here, so the wait for staging comes
    // first.
    library.waitForStaging();
    dispatch::mainQueue().pump();

    const std::string id = library.currentID()->upperString();
    const fs::path wav = library.dir() / (id + ".wav"), index = library.dir() / "index.json";
    const fs::path container = root.container(), registryFile = container / "registry.json";

    const Result probe =
        run("ffprobe -v error -select_streams a:0 -show_entries "
            "stream=codec_name,sample_rate,channels,duration -of default=nw=1 " +
            quoted(wav));
    ASSERT_EQ(probe.status, 0) << probe.out;
    EXPECT_NE(probe.out.find("codec_name=pcm_s16le\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=48000\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("channels=2\n"), std::string::npos) << probe.out;
    // The number starts 9 characters on, the length of "duration=", and strtod stops at the
    // newline after it.
    const auto at = probe.out.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe.out;
    const double probed = std::strtod(probe.out.c_str() + at + 9, nullptr);

    // With -e, jq exits 0 only when its last result is neither false nor null, so the exit status
    // alone carries the answer. The pattern allows whole seconds in UTC and no fraction.
    EXPECT_EQ(run("jq -e '.[0].createdAt|test(\"^[0-9-]{10}T[0-9:]{8}Z$\")' " + quoted(index)).status, 0);
    const Result duration = run("jq -r '.[0].durationSec' " + quoted(index));
    EXPECT_DOUBLE_EQ(std::strtod(duration.out.c_str(), nullptr), probed) << duration.out;
    EXPECT_EQ(run("jq -e '.[0].waveform|length == 64' " + quoted(index)).status, 0);
    // A peak near 0.5 shows that the waveform keeps the take's level and is not scaled up to 1.
    const Result peak = run("jq -r '.[0].waveform|max' " + quoted(index));
    EXPECT_NEAR(std::strtod(peak.out.c_str(), nullptr), 0.5, 0.01) << peak.out;

    // cmp exits 0 only when the two files are identical byte for byte.
    EXPECT_EQ(run("cmp " + quoted(wav) + " " + quoted(container / "audio" / (id + ".wav"))).status, 0);
    EXPECT_EQ(run("jq -e --arg id " + id + " '.[0] | .id == $id and .owner == \"tavrel\" and .apps == [\"tavrel\"]' " +
                  quoted(registryFile))
                  .status,
              0);

    // An entry of ours whose take is gone, naming a file outside the audio folder: reconcile
    // withdraws it and removes nothing outside "audio/<ID>.wav".
    testing::writeAll(container / "canary", "canary");
    const std::string stray = family::UUID::random().upperString();
    // The JSON holds no single quote, so it can sit inside the quoted jq program below.
    const std::string seeded =
        R"({"id":")" + stray +
        R"(","title":"gone","owner":"tavrel","apps":[],"createdAt":"2024-01-01T00:00:00Z","durationSec":1,)"
        R"("sampleRate":48000,"waveform":[],"wavName":"../canary"})";
    // Redirecting straight onto the registry would empty it before jq read it, so the result goes
    // to a second file, moved over only if jq succeeds.
    ASSERT_EQ(run("jq '. + [" + seeded + "]' " + quoted(registryFile) + " > " + quoted(root.path / "seeded.json") +
                  " && mv " + quoted(root.path / "seeded.json") + " " + quoted(registryFile))
                  .status,
              0);
    // The registry was edited by another process, so it is loaded again; two entries are the saved
    // take and the stray.
    ASSERT_EQ(registry.loadRegistry(), QuorVaneShared::LoadStatus::ok);
    ASSERT_EQ(registry.entries().size(), 2u);
    library.reconcileSuite();
    library.waitForStaging();
    dispatch::mainQueue().pump();
    EXPECT_EQ(
        run("jq -e --arg id " + stray + " 'map(select(.id == $id)) | length == 0' " + quoted(registryFile)).status, 0);
    // The stray went and the saved take's entry stayed.
    EXPECT_EQ(run("jq -e 'length == 1' " + quoted(registryFile)).status, 0);
    EXPECT_EQ(testing::readAll(container / "canary"), "canary");
}

}  // namespace
}  // namespace tavrel
