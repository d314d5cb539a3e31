// A library preview on a real JACK server: a 44.1 kHz sine made by sox plays through the preview
// player's own client at the server's 48 kHz and is recorded by a listening client; the end of
// the file clears the playing id.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "JackClient.h"
#include "Tavrel/library/PreviewPlayer.h"
#include "platform/audio/FilePlayer.h"
#include "platform/dispatch/MainQueue.h"

using namespace tavrel;
using tavrel::testing::pumpUntil;

TEST(PreviewOnJack, PlaysTheFileResampledAndClearsAtTheEnd) {
    char name[] = "/tmp/tavrel-preview-jack-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(name);
    const std::filesystem::path file = dir / "t.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 '" + file.string() + "' synth 1 sine 440 vol 0.5").c_str()), 0);

    tavrel::testing::JackTestClient listener("preview-listener", 48000 * 3);
    ASSERT_TRUE(listener.ok()) << "no JACK server (JACK_DEFAULT_SERVER)";
    PreviewPlayer player{audio::systemOutput(), dispatch::mainQueue()};  // the system output: JACK first
    const family::UUID id = family::UUID::random();
    player.toggle(id, file);
    ASSERT_EQ(player.playingID(), id);
    ASSERT_EQ(player.player()->outputAPI(), "jack");
    ASSERT_EQ(player.player()->outputSampleRate(), 48000);

    // The preview's own client and its two output ports.
    std::vector<std::string> ports;
    if (const char** names =
            jack_get_ports(listener.client(), "^Tavrel Preview[^:]*:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** p = names; *p; ++p) ports.push_back(*p);
        jack_free(names);
    }
    ASSERT_EQ(ports.size(), 2u);
    ASSERT_TRUE(listener.connect(ports[0], listener.portName(false, 0)));
    listener.capturing = true;

    ASSERT_TRUE(pumpUntil([&] { return !player.playingID(); })) << "the end of the file did not arrive";
    listener.capturing = false;
    const std::size_t n = listener.capturedFrames.load(std::memory_order_acquire);
    const std::vector<float>& c = listener.captured;
    // What was heard: from the first to the last sample above the noise floor.
    std::size_t first = 0, last = n;
    while (first < n && std::abs(c[first]) < 1e-3f) ++first;
    while (last > first && std::abs(c[last - 1]) < 1e-3f) --last;
    ASSERT_GT(last - first, 48000u * 8 / 10) << "at least most of the second was heard";
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = first; i < last; ++i) {
        sum += static_cast<double>(c[i]) * c[i];
        if (i > first && (c[i - 1] < 0) != (c[i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(last - first) / 48000.0;
    std::printf("heard %.3f s, RMS %.4f, %.2f Hz\n", seconds, std::sqrt(sum / static_cast<double>(last - first)),
                crossings / 2.0 / seconds);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(last - first)), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 2.0);
    EXPECT_LE(seconds, 1.01);
    std::filesystem::remove_all(dir);
}
