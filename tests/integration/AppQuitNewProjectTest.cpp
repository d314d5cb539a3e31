// The app binary quit while "+" saves the loop, on a JACK server under an X display: the current
// take (five minutes, loaded at launch) is punched with DROP, "+" is clicked, and SIGTERM comes
// while the take's WAV is being written. The quit finishes the save and records the take's
// registry entry, so the next launch keeps the entry and its staged copy (it removes staged
// copies no entry names).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "JackClient.h"
#include "Shell.h"
#include "Tavrel/face/ContentView.h"
#include "Tavrel/face/TopBar.h"
#include "Tavrel/guide/TRWhatsNew.h"
#include "platform/paths/Paths.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrel::testing::AppProcess;
using tavrel::testing::shell;

constexpr const char* kTake = "6C0F3A2E-1B4D-4E5F-9A8B-7C6D5E4F3A2B";
constexpr int64_t kTakeFrames = 5 * 60 * 48000;

// Waits for `done`, checking every 5 ms; false after a generous bound.
template <typename F>
bool waitFor(F done, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The current take an earlier session left: its row, the current project, and a WAV of silence
// (sparse, so it takes no disk) in the library.
fs::path seedCurrentTake(const fs::path& root) {
    const fs::path library = root / "data" / std::string(paths::kAppID) / "Documents" / "Library";
    fs::create_directories(library);
    fs::create_directories(root / "config" / std::string(paths::kAppID));
    std::ofstream(root / "config" / std::string(paths::kAppID) / "defaults.json")
        << "{\"tavrel.currentProjectID\": \"" << kTake
        << "\", \"tavrel.overdubMode\": false, \"tr.whatsnew.lastSeenVersion\": \"" << appVersion()
        << "\"}";  // no notes over the face
    std::string zeros = "0";
    for (int i = 1; i < 64; ++i) zeros += ",0";
    std::ofstream(library / "index.json") << "[{\"id\": \"" << kTake
                                          << "\", \"title\": \"Take 1\", \"createdAt\": \"2026-01-01T10:00:00Z\", "
                                             "\"durationSec\": 300, \"sampleRate\": 48000, \"waveform\": ["
                                          << zeros << "], \"wavName\": \"" << kTake << ".wav\"}]";
    const fs::path wav = library / (std::string(kTake) + ".wav");
    const uint32_t data = static_cast<uint32_t>(kTakeFrames * 4);
    auto le32 = [](std::ofstream& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 255));
    };
    {
        std::ofstream out(wav, std::ios::binary);
        out << "RIFF";
        le32(out, 36 + data);
        out << "WAVEfmt ";
        le32(out, 16);
        out.write("\x01\x00\x02\x00", 4);
        le32(out, 48000);
        le32(out, 192000);
        out.write("\x04\x00\x10\x00", 4);
        out << "data";
        le32(out, data);
    }
    fs::resize_file(wav, 44 + static_cast<uintmax_t>(data));
    return library;
}

// Whether the save queue is writing `wav` now: its temporary file is beside it.
bool writing(const fs::path& wav) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(wav.parent_path(), error))
        if (entry.path().filename().string().starts_with(wav.filename().string() + ".tmp-")) return true;
    return false;
}

TEST(AppQuit, AQuitWhileNewProjectSavesKeepsTheTakesRegistryEntryAtTheNextLaunch) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (!testing::JackTestClient("tavrel-quit-probe").ok()) GTEST_SKIP() << "no JACK server reachable";
    const fs::path root = testing::appRoot("quit");
    const fs::path library = seedCurrentTake(root);
    const fs::path wav = library / (std::string(kTake) + ".wav");
    const fs::path container = root / "data" / "quorvane" / std::string(paths::kAppGroupID);
    const fs::path staged = container / "audio" / (std::string(kTake) + ".wav");

    {
        AppProcess first(root, "first.log");
        ASSERT_TRUE(first.waitSaid("[UI] window \"Tavrel\" is on screen")) << first.console();
        ASSERT_TRUE(first.waitSaid(std::string("the current take ") + kTake + ".wav is loaded")) << first.console();
        const std::string window =
            shell("xdotool search --sync --pid " + std::to_string(first.pid()) + " --name '^Tavrel$' | head -1");
        ASSERT_FALSE(window.empty());
        ASSERT_EQ(shell("xdotool getwindowgeometry " + window + " | grep Geometry"), "  Geometry: 1024x768");
        const ContentViewLayout layout = ContentViewLayout::at(ImVec2(1024, 768));
        const ui::Rect plus = TopBarLayout::button(TopBarLayout::newProject,
                                                   ImVec2(ContentViewLayout::kMargin, ContentViewLayout::kMargin + 14));
        auto at = [&](const ui::Rect& r) {
            return "xdotool mousemove --window " + window + " " + std::to_string(static_cast<int>(r.center().x)) + " " +
                   std::to_string(static_cast<int>(r.center().y));
        };
        // A punch held for a moment changes the loop; then "+".
        ASSERT_EQ(std::system((at(layout.drop) + " mousedown 1 sleep 0.3 mouseup 1 sleep 0.2").c_str()), 0);
        ASSERT_EQ(std::system((at(plus) + " mousedown 1 sleep 0.1 mouseup 1").c_str()), 0);
        ASSERT_TRUE(waitFor([&] { return writing(wav); }, 20s))
            << "the take was never written: " << first.console() << shell("ls -la '" + library.string() + "'")
            << fileText(root / "config" / std::string(paths::kAppID) / "defaults.json");
        EXPECT_EQ(first.end(SIGTERM, 120s), 0) << "a quit ends the app cleanly";
        const std::string said = first.console();
        EXPECT_EQ(said.find("quitting with the loop not saved"), std::string::npos) << said;
    }
    EXPECT_TRUE(fs::is_regular_file(staged)) << "the quit left no staged copy";
    EXPECT_EQ(shell("jq -r '.[].id' '" + (container / "registry.json").string() + "' 2>&1"), kTake);

    {
        AppProcess second(root, "second.log");
        ASSERT_TRUE(second.waitSaid("[UI] window \"Tavrel\" is on screen")) << second.console();
        EXPECT_EQ(shell("jq -r '.[].id' '" + (container / "registry.json").string() + "' 2>&1"), kTake);
        EXPECT_TRUE(fs::is_regular_file(staged)) << second.console();
        EXPECT_EQ(second.console().find("staged file"), std::string::npos) << second.console();
        EXPECT_EQ(second.end(SIGTERM, 120s), 0);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tavrel
