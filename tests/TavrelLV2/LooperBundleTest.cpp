// The bundle from outside: the LV2 tools list and describe it, lv2apply runs WAV files through
// it, and its shared library shows a host nothing but lv2_descriptor.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildTree.h"
#include "Tavrel/engine/render/LooperCore.h"
#include "TavrelLV2/LooperPorts.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Both channels must have the same length: writeWav takes the frame count from l and indexes r
// with it.
struct Stereo {
    std::vector<float> l, r;
};

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Each test gets a fresh directory, so the fixed names tool.log, in.wav and out.wav cannot collide
// between tests; within one test a later call overwrites them.
class LooperBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array rather than
        // a pointer to a literal.
        char pattern[] = "/tmp/tavrel-looper-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The command goes through the shell, so callers must quote paths themselves. The output is
    // collected in a log file and read back after the tool has ended.
    ToolResult runTool(const std::string& command) {
        const fs::path log = dir / "tool.log";
        ToolResult r;
        const int raw = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
        // std::system returns a wait status, not an exit code. Anything but a normal exit becomes
        // -1, which no test takes for success; a program the shell cannot find gives 127.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        r.output = text.str();
        return r;
    }

    // Runs `input` through the plug-in with lv2apply and returns what it wrote.
    Stereo lv2apply(const Stereo& input, const std::string& controls) {
        const fs::path in = dir / "in.wav", out = dir / "out.wav";
        writeWav(in, input);
        // The controls stay unquoted so that the shell splits "-c monitor 0" into separate
        // arguments, and an empty string adds none.
        const std::string command = std::string(LV2APPLY_PROGRAM) + " -i '" + in.string() + "' -o '" + out.string() +
                                    "' " + controls + " " + kLooperURI;
        const ToolResult r = runTool(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
        return readWav(out);
    }

    static void writeWav(const fs::path& path, const Stereo& s) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        // Float samples carry values beyond 1 and come back bit for bit; an integer format would
        // clip the ramps and round, and the exact comparisons in the tests would fail.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        // Samples are interleaved: frame 3 has its left sample at index 6 and its right one at 7.
        std::vector<float> frames(2 * s.l.size());
        for (size_t i = 0; i < s.l.size(); ++i) {
            frames[2 * i] = s.l[i];
            frames[2 * i + 1] = s.r[i];
        }
        // The count is in frames, not floats: 48000 frames write 96000 values.
        EXPECT_EQ(sf_writef_float(f, frames.data(), static_cast<sf_count_t>(s.l.size())),
                  static_cast<sf_count_t>(s.l.size()));
        sf_close(f);
    }

    static Stereo readWav(const fs::path& path) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        // A failed open is reported and gives an empty Stereo, so the callers' size assertion
        // stops the test before it indexes anything.
        if (!f) {
            ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
            return {};
        }
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 48000);
        std::vector<float> frames(2 * static_cast<size_t>(info.frames));
        sf_readf_float(f, frames.data(), info.frames);
        sf_close(f);
        Stereo s{std::vector<float>(info.frames), std::vector<float>(info.frames)};
        for (size_t i = 0; i < s.l.size(); ++i) {
            s.l[i] = frames[2 * i];
            s.r[i] = frames[2 * i + 1];
        }
        return s;
    }

    fs::path dir;
};

// A ramp from -2 to 2 on the left and back on the right: every region of the soft clip.
Stereo ramps(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t i = 0; i < frames; ++i) {
        // Dividing by frames - 1 makes the last frame exactly 2: with 48000 frames, i = 47999
        // gives -2 + 4 * 1. A single frame would divide zero by zero, so pass at least two.
        s.l[i] = -2.0f + 4.0f * static_cast<float>(i) / static_cast<float>(frames - 1);
        s.r[i] = -s.l[i];
    }
    return s;
}

TEST_F(LooperBundleTest, ToolsListAndDescribeIt) {
    const ToolResult ls = runTool(LV2LS_PROGRAM);
    EXPECT_EQ(ls.status, 0);
    EXPECT_NE(ls.output.find(kLooperURI), std::string::npos) << ls.output;

    const ToolResult info = runTool(std::string(LV2INFO_PROGRAM) + " " + kLooperURI);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("Name:              Tavrel Looper"), std::string::npos) << info.output;
    // The last entry spans two lines of output, which ties the X11 class to this very view.
    for (const char* line : {"Author:            Quorvane", "Symbol:      position", "Symbol:      ui_command",
                             "https://quorvane.app/lv2/tavrel-looper#ui\n\t\t\tClass:  "
                             "http://lv2plug.in/ns/extensions/ui#X11UI"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << " in\n" << info.output;
}

// The plug-in needs only the C library; its view adds Xlib and cairo, which hosts share.
TEST_F(LooperBundleTest, LibrariesExportOnlyTheirDescriptorAndNeedOnlySystemLibraries) {
    // The exported text must match exactly, while the needed list is an upper bound: a library may
    // need fewer of these, but no others.
    const struct {
        std::string library;
        const char* exported;
        std::vector<std::string> needed;
    } cases[] = {
        {testing::inBuildTree(LOOPER_LIBRARY),
         "T lv2_descriptor\n",
         {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}},
        {testing::inBuildTree(LOOPER_UI_LIBRARY),
         "T lv2ui_descriptor\n",
         {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libX11.so.6", "libcairo.so.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const ToolResult symbols = runTool(std::string("nm -D --defined-only '") + c.library + "'");
        ASSERT_EQ(symbols.status, 0) << symbols.output;
        // nm prints "<address> T <name>"; cutting through the first space drops the address, which
        // varies. A second exported symbol would leave another line and break the equality.
        // Without a space, npos + 1 wraps to 0 and the whole text is compared.
        EXPECT_EQ(symbols.output.substr(symbols.output.find(' ') + 1), c.exported);

        const ToolResult dynamic = runTool(std::string("readelf -d '") + c.library + "'");
        ASSERT_EQ(dynamic.status, 0) << dynamic.output;
        std::istringstream lines(dynamic.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(NEEDED)") == std::string::npos) continue;
            const bool allowed = std::any_of(c.needed.begin(), c.needed.end(), [&](const std::string& name) {
                // The brackets make the whole name match, so a library whose name merely contains
                // an allowed one is refused.
                return line.find("[" + name + "]") != std::string::npos;
            });
            EXPECT_TRUE(allowed) << line;
        }
    }
}

TEST_F(LooperBundleTest, DefaultsGiveTheSoftClippedInput) {
    const Stereo in = ramps(48000);
    const Stereo out = lv2apply(in, "");
    ASSERT_EQ(out.l.size(), in.l.size());
    for (size_t i = 0; i < in.l.size(); ++i) {
        // ASSERT stops at the first differing frame instead of reporting thousands.
        ASSERT_EQ(out.l[i], looper::softClip(in.l[i])) << "frame " << i;
        ASSERT_EQ(out.r[i], looper::softClip(in.r[i])) << "frame " << i;
    }
}

TEST_F(LooperBundleTest, MonitorOffGivesSilence) {
    // The input is loud at both ends, so zeros in the output come from the control and not from a
    // silent file.
    const Stereo out = lv2apply(ramps(48000), "-c monitor 0");
    ASSERT_EQ(out.l.size(), 48000u);
    for (size_t i = 0; i < out.l.size(); ++i) {
        ASSERT_EQ(out.l[i], 0.0f) << "frame " << i;
        ASSERT_EQ(out.r[i], 0.0f) << "frame " << i;
    }
}

// Recording from the first frame for one second longer than the one-minute tape: the take
// closes at the tape's length and the last second plays the first one back.
TEST_F(LooperBundleTest, RecordRunLongerThanTheTapeLoopsIt) {
    const size_t tape = 48000 * 60, extra = 48000;
    Stereo in{std::vector<float>(tape + extra), std::vector<float>(tape + extra)};
    // The monitored input adds nothing in that last second, so the output there is the loop alone.
    for (size_t j = 0; j < tape; ++j) {  // silence after the tape's length
        in.l[j] = 0.5f * std::sin(0.01f * static_cast<float>(j));
        in.r[j] = 0.25f * std::cos(0.013f * static_cast<float>(j));
    }
    const Stereo out = lv2apply(in, "-c record 1");
    ASSERT_EQ(out.l.size(), in.l.size());
    for (size_t j = 0; j < tape; ++j) {
        ASSERT_EQ(out.l[j], in.l[j]) << "the take is monitored, frame " << j;
        ASSERT_EQ(out.r[j], in.r[j]) << "the take is monitored, frame " << j;
    }
    float env = 0.0f;  // the recording envelope rising from rest over the take's first frames
    for (size_t j = 0; j < extra; ++j) {
        // The envelope steps before it is used, so loop frame 0 is already scaled by
        // kEnvelopeCoefficient, not by 0; each step closes that same fraction of the remaining
        // distance to 1. The monitored pass above is compared without it, since only the recorded
        // take carries the fade.
        env = env + (1.0f - env) * looper::kEnvelopeCoefficient;
        ASSERT_NEAR(out.l[tape + j], in.l[j] * env, 1e-6) << "loop frame " << j;
        ASSERT_NEAR(out.r[tape + j], in.r[j] * env, 1e-6) << "loop frame " << j;
    }
}

}  // namespace
}  // namespace tavrel
