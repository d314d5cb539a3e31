// Two copies of the app binary on the same folders, a JACK server and an X display: the second
// finds the take library held by the first and opens it read-only. A loop is recorded in each
// (clicks on their record buttons, a JACK client feeding noise to both); the first saves its
// take and quits. The second then takes the library over at its next save and writes its loop
// beside the first's take, which stays listed; quitting it says nothing of an unsaved loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "JackClient.h"
#include "Shell.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/library/TavrelTake.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppProcess;
using testing::shell;

// Polls `done` every 50 ms for at most `limit`; a passing run ends on the event.
template <class F>
bool waitFor(F done, std::chrono::seconds limit = 90s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The X window of process `pid` named "Tavrel"; 0 when there is none.
unsigned long windowOf(pid_t pid) {
    std::istringstream windows(shell("xdotool search --name '^Tavrel$' 2>/dev/null"));
    for (std::string id; windows >> id;)
        if (shell("xdotool getwindowpid " + id + " 2>/dev/null") == std::to_string(pid)) return std::stoul(id);
    return 0;
}

// Whether the JACK client `client` ("Tavrel", then "Tavrel-01" for the second copy) has its ports.
bool portsUp(const std::string& client) {
    return !shell("jack_lsp 2>/dev/null | grep -Fx '" + client + ":in_1'").empty();
}

// Presses of the record button of `window` (brought to the front: both windows open at the same
// place): a first take of one second of the feeder's frames, then (overdub is on at a first
// launch) a press that ends the recording on it.
void recordLoop(unsigned long window, testing::JackTestClient& feeder) {
    std::map<std::string, float> geometry;
    std::istringstream lines(shell("xdotool getwindowgeometry --shell " + std::to_string(window)));
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            geometry[line.substr(0, eq)] = std::strtof(line.c_str() + eq + 1, nullptr);
    const ContentViewLayout layout = ContentViewLayout::at(ImVec2(geometry["WIDTH"], geometry["HEIGHT"]));
    // The pointer moves inside the window before the click: over the same spot of the other
    // window, a raise alone tells the app nothing of where the pointer is.
    const std::string w = std::to_string(window);
    const int x = int(layout.record.center().x), y = int(layout.record.center().y);
    const std::string click = "xdotool windowraise " + w + " mousemove --window " + w + " " + std::to_string(x - 4) +
                              " " + std::to_string(y - 4) + " mousemove --window " + w + " " + std::to_string(x) + " " +
                              std::to_string(y) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(feeder.waitFed(feeder.fedFrames.load() + 48000));
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(feeder.waitFed(feeder.fedFrames.load() + 4800));
    ASSERT_EQ(std::system(click.c_str()), 0);
}

std::vector<TavrelTake> listed(const fs::path& library) {
    std::ifstream in(library / "index.json");
    std::stringstream text;
    text << in.rdbuf();
    return decodeTakeIndex(text.str(), 1 << 20).value_or(std::vector<TavrelTake>{});
}

// The RMS of a WAV's left channel; -1 when it cannot be read.
double levelOf(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    double sum = 0;
    for (sf_count_t i = 0; i < read; ++i) sum += double(frames[i * info.channels]) * frames[i * info.channels];
    return read > 0 ? std::sqrt(sum / double(read)) : 0;
}

TEST(AppSecondCopy, TheSecondCopySavesIntoTheLibraryOnceTheFirstQuits) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    testing::JackTestClient feeder("tavrel-second-copy-feed", 48000, 48000 * 240);
    if (!feeder.ok()) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    alarm(280);  // a JACK call that blocks must not hang the run

    const fs::path root = testing::appRoot("second-copy");
    const fs::path library = root / "data/app.quorvane.tavrel/Documents/Library";

    AppProcess first(root, "first.log");
    ASSERT_TRUE(waitFor([&] { return first.said("[UI] window \"Tavrel\" is on screen") && portsUp("Tavrel"); }))
        << first.console();
    AppProcess second(root, "second.log");
    ASSERT_TRUE(waitFor([&] { return second.said("[UI] window \"Tavrel\" is on screen") && portsUp("Tavrel-01"); }))
        << second.console();
    EXPECT_TRUE(second.said("[TavrelLibrary] \u26a0\ufe0f " + (library / ".lock").string() +
                            ": held by another process \u2014 this library is read-only"))
        << second.console();

    for (const char* app : {"Tavrel", "Tavrel-01"})
        for (int c = 0; c < 2; ++c)
            ASSERT_TRUE(feeder.connect(feeder.portName(true, c), std::string(app) + ":in_" + std::to_string(c + 1)));
    feeder.feeding = true;
    const unsigned long firstWindow = windowOf(first.pid()), secondWindow = windowOf(second.pid());
    ASSERT_NE(firstWindow, 0ul);
    ASSERT_NE(secondWindow, 0ul);

    // The second records first; the first records after it and its autosave lists its take.
    recordLoop(secondWindow, feeder);
    recordLoop(firstWindow, feeder);
    ASSERT_TRUE(waitFor([&] { return listed(library).size() == 1; })) << first.console();
    const TavrelTake firsts = listed(library)[0];
    EXPECT_GT(levelOf(library / firsts.wavName), 0.05);

    EXPECT_EQ(first.end(SIGTERM), 0) << first.console();
    // The second's next autosave takes the library over and lists its loop beside the first's.
    ASSERT_TRUE(waitFor([&] { return listed(library).size() == 2; })) << second.console();
    EXPECT_TRUE(second.said("[TavrelLibrary] " + (library / ".lock").string() +
                            ": the other Tavrel let go \u2014 this library is writable again (1 take listed)"))
        << second.console();
    EXPECT_EQ(second.end(SIGTERM), 0) << second.console();

    const std::vector<TavrelTake> takes = listed(library);
    ASSERT_EQ(takes.size(), 2u);
    const bool firstIsNewer = takes[0].id == firsts.id;
    EXPECT_EQ(takes[firstIsNewer ? 0 : 1], firsts) << "the first copy's take is not as it left it";
    const TavrelTake& seconds = takes[firstIsNewer ? 1 : 0];
    EXPECT_NE(seconds.id, firsts.id);
    EXPECT_EQ(seconds.title, "Take 2");
    EXPECT_GT(levelOf(library / seconds.wavName), 0.05) << "the second copy's loop is not in its WAV";
    EXPECT_GT(levelOf(library / firsts.wavName), 0.05) << "the first copy's take is gone";
    const std::string console = second.console();
    EXPECT_EQ(console.find("could not be saved"), std::string::npos) << console;
    EXPECT_EQ(console.find("not saved"), std::string::npos) << console;

    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tavrel
