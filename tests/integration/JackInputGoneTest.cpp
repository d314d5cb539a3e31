// The input the engine's JACK stream reads from is another client of the server: when that
// client goes, the output unit's monitor tells the session ("old device unavailable").
// The stream asks the server only after ports came or went, so this also shows that a client
// leaving is such an event.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/audio/OutputUnit.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/NotificationCenter.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

audio::OSStatus silence(void*, const float* const*, int, float* const* out, uint32_t frames) {
    std::fill_n(out[0], frames, 0.0f);
    std::fill_n(out[1], frames, 0.0f);
    return audio::noErr;
}

}  // namespace

TEST(JackInput, AFeedingClientThatGoesIsReported) {
    const std::string feederName = "tavrel-feeder-" + std::to_string(::getpid());
    jack_status_t status{};
    jack_client_t* feeder = jack_client_open(feederName.c_str(), JackNoStartServer, &status);
    if (!feeder) GTEST_SKIP() << "no JACK server reachable (scripts/with-servers starts one)";
    for (int c = 1; c <= 2; ++c)
        ASSERT_TRUE(jack_port_register(feeder, ("feed_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsOutput, 0));
    ASSERT_EQ(jack_activate(feeder), 0);

    dispatch::MainQueue queue;
    notify::NotificationCenter center{queue};
    audio::AudioSession session{center};
    std::vector<int64_t> reasons;
    auto token = center.addObserver(audio::kRouteChangeNotification, &session, [&](const notify::Notification& n) {
        reasons.push_back(std::get<int64_t>(n.userInfo.at(audio::kRouteChangeReasonKey)));
    });
    session.setPreferredInput("jack:" + std::string(jack_get_client_name(feeder)));
    // Streams use the session's client once it is open; opening it is the engine's, off the main thread.
    const auto joined = session.joinServer(5.0);
    ASSERT_TRUE(joined);
    audio::OutputUnit unit{session};
    unit.setRenderCallback(&silence, nullptr);
    unit.setNullDeviceAllowed(false);
    ASSERT_EQ(unit.initialize(), audio::noErr) << unit.lastError();
    ASSERT_EQ(unit.stream()->api, "jack");
    ASSERT_TRUE(unit.stream()->input);
    ASSERT_EQ(unit.stream()->input->name, jack_get_client_name(feeder));
    ASSERT_EQ(unit.start(), audio::noErr);

    jack_client_close(feeder);
    const auto end = std::chrono::steady_clock::now() + 30s;  // bounds a failure only
    while (reasons.empty() && std::chrono::steady_clock::now() < end) {
        queue.waitForWork(0.05);
        queue.pump();
    }
    unit.dispose();
    queue.pump();
    ASSERT_EQ(reasons, (std::vector<int64_t>{audio::kRouteChangeOldDeviceUnavailable}));
}
