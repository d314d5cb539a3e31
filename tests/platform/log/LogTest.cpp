/*
 * Checks how log lines are laid out, as "[tag] text", and where they go. While a Capture lives it
 * holds them; without one, or once it is destroyed, they reach standard output, which GoogleTest's
 * own capture reads back. Several threads write at once in one test to show that lines stay whole.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::log {
namespace {

TEST(Log, ACaptureHoldsTheExactConsoleLines) {
    Capture console;
    line("Engine", "audio server reset — restarting");
    linef("LoopBuffer", "chunk allocation failed — tape stays silent past %lld frames", 2880000LL);
    line("Defaults", "refusing \"100%s\"");  // text from outside is never a format
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "[Engine] audio server reset — restarting",
                                   "[LoopBuffer] chunk allocation failed — tape stays silent past 2880000 frames",
                                   "[Defaults] refusing \"100%s\"",
                               }));
    EXPECT_EQ(console.text(),
              "[Engine] audio server reset — restarting\n"
              "[LoopBuffer] chunk allocation failed — tape stays silent past 2880000 frames\n"
              "[Defaults] refusing \"100%s\"\n");
}

TEST(Log, WithoutACaptureLinesGoToStandardOutputWhole) {
    constexpr int kThreads = 4, kLines = 200;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) linef("T" + std::to_string(t), "line %d of a thread's %d", i, kLines);
        });
    // All writers must be done before the captured output is taken, or late lines would be missing
    // from it.
    for (std::thread& t : threads) t.join();
    const std::string out = ::testing::internal::GetCapturedStdout();

    std::istringstream in(out);
    const std::regex whole(R"(\[T[0-3]\] line \d+ of a thread's 200)");
    int count = 0;
    for (std::string l; std::getline(in, l); ++count) EXPECT_TRUE(std::regex_match(l, whole)) << l;
    // 4 threads × 200 lines = 800: a lost line shows here even when the rest match.
    EXPECT_EQ(count, kThreads * kLines);
    // getline also accepts a last line without its newline, so that is checked apart.
    EXPECT_EQ(out.back(), '\n');
}

TEST(Log, LinesAfterACaptureEndsReachTheConsoleAgain) {
    { Capture console; }
    ::testing::internal::CaptureStdout();
    line("Paths", "refusing temporary directory /tmp/x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Paths] refusing temporary directory /tmp/x\n");
}

}  // namespace
}  // namespace tavrel::log
