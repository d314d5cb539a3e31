// How soon the engine is back on a JACK server that stayed away longer than its start retries:
// from the moment the restarted server answers to the engine's ports on it and its render passes
// running there again. A server of the bench's own (jackd on the dummy driver) is stopped, the
// engine is left on the null device, and the server is started again under the same name.
//   jack_rejoin_bench            (needs jackd; no sound card)
// Reported per rejoin (manual time), with the slowest of the run and the mean from launching
// jackd (its own start-up included) as counters.
//
// BM_ServerKilledAndRestarted: the server killed outright (SIGKILL) under the running engine and
// started again at once, as often as $TAVREL_BENCH_KILLS says (20 by default). Reported: the main
// thread's longest stall (the longest single run of the main queue's due work) from the kill to
// the rejoin, the slowest rejoin after the server answers, and the rounds in which the engine
// never came back within 30 s (hangs).
//
// BM_StalledPlugInWhileServerGoes: an effect sleeps 3 s inside its render and the server is
// killed and restarted meanwhile. Reported: the longest gap between two runs of a 30 Hz tick on
// the main queue from the kill until the engine is back on the server (33 ms when nothing
// stalls it), and the time from the kill to that rejoin.
#include <benchmark/benchmark.h>
#include <jack/jack.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RepeatingTimer.h"
#include "platform/jack/JackClient.h"
#include "platform/units/FakeUnits.h"
#include "tests/integration/JackClient.h"
#include "tests/integration/JackServer.h"

namespace {

using namespace std::chrono_literals;
using tavrel::AudioEngine;

// The engine's client with its audio and MIDI ports, as another client on the server sees it.
bool enginePortsOnServer() {
    jack_status_t status;
    jack_client_t* look = jack_client_open("tavrel-bench-look", JackNoStartServer, &status);
    if (!look) return false;
    const std::string app = tavrel::testing::engineClientName();
    bool found = !app.empty();
    for (const char* port : {"Tavrel", "in_1", "in_2", "out_1", "out_2"})
        found = found && jack_port_by_name(look, (app + ":" + port).c_str()) != nullptr;
    jack_client_close(look);
    return found;
}

// A jackd of the bench's own for `purpose`, up and this process's default server; null (the
// bench skipped) when it does not come up.
std::unique_ptr<tavrel::testing::JackServer> ownServer(benchmark::State& state, const std::string& purpose) {
    const std::string name = tavrel::testing::privateServerName(purpose);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    auto server = std::make_unique<tavrel::testing::JackServer>(name);
    if (!server->start()) {
        state.SkipWithError("jackd did not come up");
        return nullptr;
    }
    return server;
}

void BM_RejoinAfterServerReturns(benchmark::State& state) {
    const std::unique_ptr<tavrel::testing::JackServer> own = ownServer(state, "rejoin-bench");
    if (!own) return;
    tavrel::testing::JackServer& server = *own;
    AudioEngine engine(1.0, tavrel::PlatformServices::system());
    tavrel::testing::startEngine(engine);
    if (engine.output() != AudioEngine::Output::device) {
        state.SkipWithError("the engine did not start on JACK");
        return;
    }
    double worst = 0, fromLaunch = 0;
    for (auto _ : state) {
        server.stop();
        if (!tavrel::testing::pumpUntil([&] { return engine.output() == AudioEngine::Output::nullDevice; }, 60s)) {
            state.SkipWithError("the engine never fell back to the null device");
            return;
        }
        const auto launched = std::chrono::steady_clock::now();
        if (!server.start()) {  // returns once the server answers a client
            state.SkipWithError("jackd did not come back");
            return;
        }
        const auto back = std::chrono::steady_clock::now();
        uint64_t passes = 0;
        const bool rejoined = tavrel::testing::pumpUntil(
            [&] {
                if (engine.output() != AudioEngine::Output::device) return false;
                if (passes == 0) passes = engine.renderPasses() + 1;
                return engine.renderPasses() > passes && enginePortsOnServer();
            },
            30s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
        if (!rejoined) {
            state.SkipWithError("the engine never rejoined the server");
            return;
        }
        worst = std::max(worst, seconds);
        fromLaunch += std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
        state.SetIterationTime(seconds);
    }
    state.counters["worst_s"] = worst;
    // Including jackd's own start-up, from launching it.
    state.counters["from_launch_s"] = benchmark::Counter(fromLaunch, benchmark::Counter::kAvgIterations);
    engine.stop();
}
BENCHMARK(BM_RejoinAfterServerReturns)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int kills() {
    const char* n = std::getenv("TAVREL_BENCH_KILLS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 20;
}

void BM_ServerKilledAndRestarted(benchmark::State& state) {
    const std::unique_ptr<tavrel::testing::JackServer> own = ownServer(state, "kill-bench");
    if (!own) return;
    tavrel::testing::JackServer& server = *own;
    AudioEngine engine(1.0, tavrel::PlatformServices::system());
    engine.start();
    tavrel::dispatch::MainQueue& main = tavrel::dispatch::mainQueue();
    double stall = 0;  // seconds: the longest run of the main queue's due work
    // Runs the main queue as the app's loop does until `done` holds; false after `limit`.
    const auto runUntil = [&](auto done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            main.waitForWork(0.005);
            const auto before = std::chrono::steady_clock::now();
            main.runDue();
            stall = std::max(stall, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
        }
        return true;
    };
    const auto onServer = [&] { return engine.output() == AudioEngine::Output::device && enginePortsOnServer(); };
    if (!runUntil(onServer, 60s)) {
        state.SkipWithError("the engine did not start on JACK");
        return;
    }
    stall = 0;
    double worstRejoin = 0;
    int hangs = 0;
    for (auto _ : state) {
        server.kill(SIGKILL);
        // The loss lands first: an open in this process while the dead client is unclosed would
        // make libjack close and delete it under the engine.
        if (!runUntil([&] { return !engine.alive(); }, 30s)) {
            state.SkipWithError("the engine never saw the server go");
            return;
        }
        if (!server.start()) {  // returns once the server answers a client (asked from outside)
            state.SkipWithError("jackd did not come back");
            return;
        }
        const auto back = std::chrono::steady_clock::now();
        uint64_t passes = 0;
        const bool rejoined = runUntil(
            [&] {
                if (engine.output() != AudioEngine::Output::device || !engine.alive()) return false;
                if (passes == 0) passes = engine.renderPasses() + 1;
                return engine.renderPasses() > passes && enginePortsOnServer();
            },
            30s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
        if (!rejoined) ++hangs;
        worstRejoin = std::max(worstRejoin, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["main_stall_ms"] = stall * 1000;
    state.counters["worst_rejoin_s"] = worstRejoin;
    state.counters["hangs"] = hangs;
    engine.stop();
    runUntil([] { return tavrel::jack::JackClient::unsettled() == 0; }, 10s);
}
BENCHMARK(BM_ServerKilledAndRestarted)->UseManualTime()->Iterations(kills())->Unit(benchmark::kMillisecond);

void BM_StalledPlugInWhileServerGoes(benchmark::State& state) {
    const std::unique_ptr<tavrel::testing::JackServer> own = ownServer(state, "stall-bench");
    if (!own) return;
    tavrel::testing::JackServer& server = *own;
    tavrel::PlatformServices platform = tavrel::PlatformServices::system();
    auto probe = std::make_shared<tavrel::units::FakeProbe>();
    tavrel::units::Component sleeper =
        tavrel::units::fakeComponent("Sleeper", tavrel::units::fourCC("slpb"), false, {}, probe);
    const tavrel::units::AudioComponentDescription d = sleeper.record.description;
    const tavrel::InputFXChain::ComponentInfo info{std::to_string(d.componentType) + ":" +
                                                       std::to_string(d.componentSubType) + ":" +
                                                       std::to_string(d.componentManufacturer),
                                                   sleeper.record.name, sleeper.record.manufacturerName, d};
    platform.components.addComponent(std::move(sleeper));
    AudioEngine engine(1.0, platform);
    tavrel::testing::startEngine(engine);
    if (engine.output() != AudioEngine::Output::device ||
        engine.effectChain().loadV2(info, 0, engine.sampleRate()) != std::nullopt) {
        state.SkipWithError("the engine did not start on JACK with the effect");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastTick = Clock::now();
    double gap = 0;
    tavrel::dispatch::RepeatingTimer tick(platform.mainQueue, 1.0 / 30, 1.0 / 30, [&] {
        const Clock::time_point now = Clock::now();
        gap = std::max(gap, std::chrono::duration<double>(now - lastTick).count());
        lastTick = now;
    });
    double worstGap = 0, worstBack = 0;
    for (auto _ : state) {
        const int renders = probe->renders.load();
        if (!tavrel::testing::pumpUntil([&] { return probe->renders.load() > renders + 10; }, 30s)) {
            state.SkipWithError("the effect is not rendered");
            return;
        }
        probe->sleepOnceMs = 3000;
        if (!tavrel::testing::pumpUntil([&] { return probe->sleepOnceMs.load() == 0; }, 30s)) {
            state.SkipWithError("no render reached the effect");
            return;
        }
        const Clock::time_point killed = Clock::now();
        server.kill(SIGKILL);
        lastTick = Clock::now();
        gap = 0;
        // The loss lands first: an open in this process while the dead client is unclosed would
        // make libjack close and delete it under the engine.
        if (!tavrel::testing::pumpUntil([&] { return !engine.alive(); }, 30s)) {
            state.SkipWithError("the engine never saw the server go");
            return;
        }
        if (!server.start()) {
            state.SkipWithError("jackd did not come back");
            return;
        }
        lastTick = Clock::now();  // the start above ran no queue: not the engine's gap
        if (!tavrel::testing::pumpUntil(
                [&] { return engine.output() == AudioEngine::Output::device && enginePortsOnServer(); }, 60s)) {
            state.SkipWithError("the engine never rejoined the server");
            return;
        }
        const double back = std::chrono::duration<double>(Clock::now() - killed).count();
        worstGap = std::max(worstGap, gap);
        worstBack = std::max(worstBack, back);
        state.SetIterationTime(gap);
    }
    state.counters["tick_gap_ms"] = worstGap * 1000;
    state.counters["back_after_kill_s"] = worstBack;
    tick.cancel();
    engine.stop();
}
BENCHMARK(BM_StalledPlugInWhileServerGoes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
