// CPU time the engine's process uses while it overdubs on a real audio server.
//   engine_cpu_time [seconds]   (JACK server from $JACK_DEFAULT_SERVER; its period sets the buffer)
// Prints the device and period it got, then user and system CPU seconds over the run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
    const double runSeconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    tavrel::AudioEngine engine(60.0, tavrel::PlatformServices::system());
    tavrel::EngineTestAccess::tape(engine).ensure(2 * 48000, 3);
    tavrel::EngineTestAccess::setLoopFrames(engine, 2 * 48000);  // a two-second loop to overdub onto
    engine.start();
    const auto input = tavrel::PlatformServices::system().session.currentInput();
    std::printf("device %s, %.0f Hz, %d frames\n", input ? input->uid.c_str() : "none", engine.sampleRate(),
                engine.currentBufferFrames());
    engine.setLayering(true);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(runSeconds);
    // Wakes for work or at the end, not on a short poll: the harness's own wake-ups would be
    // counted as the engine's.
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        tavrel::dispatch::mainQueue().waitForWork(std::chrono::duration<double>(end - now).count());
        tavrel::dispatch::mainQueue().pump();
    }
    getrusage(RUSAGE_SELF, &after);
    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double system = seconds(after.ru_stime) - seconds(before.ru_stime);
    std::printf("overdub %.0f s: %.3f s CPU (user %.3f, system %.3f; %.2f%% of one core), %llu render passes, %s\n",
                runSeconds, user + system, user, system, 100.0 * (user + system) / runSeconds,
                static_cast<unsigned long long>(engine.renderPasses()),
                engine.layering() ? "still overdubbing" : "overdub ended early");
    engine.stop();
    return 0;
}
