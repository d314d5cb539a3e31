// The take library, the registry and the keychain killed with SIGKILL at unchosen points of their
// writes, over and over: after the next start no temporary file is left, every take WAV has its
// row, every row its WAV, and no staged copy of a take is left without its entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BuildTree.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Starts the writer on `root`, lets it tell `steps` steps, then kills it. False when it died or
// stopped telling before that.
bool runAndKill(const fs::path& root, unsigned seed, int steps) {
    int told[2];
    if (::pipe(told) != 0) return false;
    const std::string writer = testing::inBuildTree(TAVREL_LIBRARY_WRITER);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(told[1], STDOUT_FILENO);
        ::close(told[0]);
        ::close(told[1]);
        ::execl(writer.c_str(), writer.c_str(), root.c_str(), std::to_string(seed).c_str(), nullptr);
        ::_exit(127);
    }
    ::close(told[1]);
    int heard = 0;
    char step;
    while (heard < steps && ::read(told[0], &step, 1) == 1) ++heard;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(told[0]);
    return heard == steps && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<fs::path> temporariesUnder(const fs::path& root) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path());
    return found;
}

TEST(KillLoop, AStartAfterAnyKillLeavesNoTemporaryAndNoTakeWithoutItsRow) {
    testing::TempRoot root;  // the writer's paths root too
    std::mt19937 random(20261213);
    constexpr int kKills = 50;
    for (int kill = 0; kill < kKills; ++kill)
        // Up to three rounds of four steps after the start's own.
        ASSERT_TRUE(runAndKill(root.path, random(), std::uniform_int_distribution<int>(1, 13)(random)))
            << "kill " << kill;

    // The next start, in the app's order.
    keychain::sweepFileKeychain(keychain::defaultFileKeychainFolder());
    defaults::MemorySettings settings;
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());

    EXPECT_EQ(temporariesUnder(root.path), std::vector<fs::path>{});
    std::set<family::UUID> rows;
    for (const TavrelTake& take : library.takes()) {
        rows.insert(take.id);
        EXPECT_TRUE(fs::exists(library.wavURL(take.id))) << "a row without its WAV: " << take.wavName;
    }
    for (const auto& entry : fs::directory_iterator(library.dir())) {
        if (const auto id = QuorVaneShared::idOfStagedName(entry.path().filename().string())) {
            EXPECT_TRUE(rows.contains(*id)) << "a take without its row: " << entry.path();
        }
    }
    std::set<std::string> named;
    for (const SuiteEntry& entry : registry.entries()) named.insert(entry.wavName);
    for (const auto& entry : fs::directory_iterator(*registry.container() / "audio")) {
        const auto id = QuorVaneShared::idOfStagedName(entry.path().filename().string());
        ASSERT_TRUE(id) << entry.path();
        EXPECT_TRUE(named.contains(entry.path().filename().string()) || !rows.contains(*id))
            << "a take's staged copy without its entry: " << entry.path();
    }
    EXPECT_FALSE(library.takes().empty());
    EXPECT_TRUE(keychain::makeFileKeychain(keychain::defaultFileKeychainFolder())
                    ->read("app.quorvane.social", "writer")
                    .has_value());
}

}  // namespace
}  // namespace tavrel
