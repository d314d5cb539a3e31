/*
 * Tests time-based animation values and the opening of links. Times are passed in by the tests, so
 * eased values and springs can be checked at exact moments without waiting. The link tests first
 * check which links are refused, then run a small script in place of the real opener to see
 * exactly what it receives.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/ui/Animation.h"
#include "platform/ui/OpenURL.h"

namespace tavrel::ui {
namespace {

TEST(Ease, CurvesAtTheirMarks) {
    // The ease curves are cubic: easeIn at 0.5 is 0.5^3 = 0.125, and easeInOut at 0.25 is 4 *
    // 0.25^3 = 0.0625. Times outside 0 to 1 are clamped, and NaN counts as finished.
    struct Case {
        Curve curve;
        double t, expected;
    } cases[] = {
        {Curve::linear, 0.25, 0.25},  {Curve::easeIn, 0.5, 0.125},      {Curve::easeOut, 0.5, 0.875},
        {Curve::easeInOut, 0.5, 0.5}, {Curve::easeInOut, 0.25, 0.0625}, {Curve::easeOut, -1.0, 0.0},
        {Curve::easeIn, 2.0, 1.0},    {Curve::linear, NAN, 1.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(curveProgress(c.curve, c.t), c.expected) << c.t;
}

TEST(Ease, RetargetsFromWhereItIs) {
    EasedValue v(0.0);
    v.animate(1.0, {Curve::linear, 0.2}, 10.0);
    EXPECT_NEAR(v.value(10.1), 0.5, 1e-9);
    EXPECT_TRUE(v.isMoving(10.1));
    v.animate(0.0, {Curve::linear, 0.1}, 10.1);  // turned back halfway
    // The new run starts from 0.5, where the value stood at 10.1, so halfway through its 0.1
    // seconds it is at 0.25 with no jump.
    EXPECT_NEAR(v.value(10.15), 0.25, 1e-9);
    EXPECT_DOUBLE_EQ(v.value(11.0), 0.0);
    EXPECT_FALSE(v.isMoving(11.0));
}

// Stepped at 60 frames a second by a clock the test moves.
double peakOf(SpringValue& s, double seconds) {
    double peak = s.value();
    // The clock starts afresh on each call, so a spring should go through here once, after a step
    // at time zero.
    for (double t = 1.0 / 60; t <= seconds; t += 1.0 / 60) {
        s.step(t);
        peak = std::max(peak, s.value());
    }
    return peak;
}

TEST(Spring, SettlesOnTargetAndOvershootsOnlyWhenUnderdamped) {
    SpringValue critical(0.0), bouncy(0.0);
    // Stepping at zero before animating gives each spring a starting time to measure its first
    // frame from.
    critical.step(0.0);
    bouncy.step(0.0);
    critical.animate(1.0, {.response = 0.4, .dampingFraction = 1.0});
    bouncy.animate(1.0, {.response = 0.4, .dampingFraction = 0.5});
    EXPECT_LE(peakOf(critical, 3.0), 1.0 + 1e-9);
    // With damping 0.5 the overshoot in theory is exp(-pi * 0.5 / sqrt(0.75)), about 0.16, so the
    // peak near 1.16 clears 1.1 with room to spare.
    EXPECT_GT(peakOf(bouncy, 3.0), 1.1);
    for (SpringValue* s : {&critical, &bouncy}) {
        EXPECT_NEAR(s->value(), 1.0, 1e-3);
        EXPECT_FALSE(s->isMoving());
    }
}

TEST(Spring, ALongGapLandsIt) {
    SpringValue s(0.0);
    s.step(0.0);
    s.animate(5.0, {.response = 0.4, .dampingFraction = 0.82});
    s.step(1.0 / 60);
    EXPECT_TRUE(s.isMoving());
    s.step(30.0);  // the window was minimised
    // Exact equality on purpose: after a long gap the spring is set on its target, not left close
    // to it.
    EXPECT_EQ(s.value(), 5.0);
    EXPECT_FALSE(s.isMoving());
}

TEST(OpenURL, RefusesWhatIsNotAWebOrMailLink) {
    // A null second entry means the link is accepted. The scheme's case does not matter and a
    // space is allowed, but a control character is not.
    const std::pair<const char*, const char*> cases[] = {
        {"https://discord.gg/abc", nullptr},
        {"HTTP://example.org/a b", nullptr},
        {"mailto:team@example.org", nullptr},
        {"", "The link is empty."},
        {"--help", "Only web and mail links can be opened."},
        {"file:///etc/passwd", "Only web and mail links can be opened."},
        {"https://x\n.org", "The link holds a control character."},
    };
    for (const auto& [url, refusal] : cases) {
        const auto got = urlRefusal(url);
        if (refusal)
            EXPECT_EQ(got, std::optional<std::string>(refusal)) << url;
        else
            EXPECT_FALSE(got) << url << ": " << *got;
    }
}

// The link reaches the opener as one argument, shell characters and all.
TEST(OpenURL, PassesTheLinkAsOneArgumentWithNoShell) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavrel-openurl-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path opener = dir / "opener", out = dir / "args";
    {
        std::ofstream script(opener);
        // The script writes its argument count and then each argument on a line, so a link that
        // was split would change the leading 1.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << out.string() << "\"\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    const std::string url = "https://example.org/?q=$(touch pwned);rm -rf x&a=`id`|b '\"";
    // Waiting for the opener to exit ensures the output file is complete before it is read.
    EXPECT_FALSE(openURL(url, {.program = opener.string(), .wait = true}));
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "1\n" + url + "\n");
    // Had a shell expanded the link, its touch command would have left this file in the working
    // directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_EQ(
        openURL("https://example.org", {.program = (dir / "missing").string(), .wait = true}),
        std::optional<std::string>("Could not start " + (dir / "missing").string() + ": No such file or directory"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::ui
