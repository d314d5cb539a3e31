// A take library at work without end, for the kill loop: saves loops of varied length, lets
// each publish land, stores a secret, and now and then starts a new project, deletes or
// renames the current take. After every step it writes one byte to standard output, so the test
// can kill it at a step of its choosing.
// Usage: library_writer <paths root> <seed>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/paths/Paths.h"

using namespace tavrel;

namespace {

void tell() {
    const char step = '.';
    if (::write(STDOUT_FILENO, &step, 1) != 1) std::_Exit(3);  // the test has gone
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    paths::setRootForTesting(argv[1]);
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    // The app's start-up order: the keychain's leftovers first, then the registry and the library.
    keychain::sweepFileKeychain(keychain::defaultFileKeychainFolder());
    const auto secrets = keychain::makeFileKeychain(keychain::defaultFileKeychainFolder());
    defaults::MemorySettings settings;
    AudioEngine engine(1.0, PlatformServices::system());
    QuorVaneShared registry;
    TavrelLibrary library(settings, registry, dispatch::mainQueue());
    tell();
    for (int round = 0;; ++round) {
        const int64_t frames = std::uniform_int_distribution<int64_t>(2400, 96000)(random);
        EngineTestAccess::tape(engine).ensure(frames, 3);
        for (int64_t i = 0; i < frames; ++i) {
            float* s = engine.tape().frameAt(i);
            s[0] = s[1] = static_cast<float>(i % 100) / 200.0f;
        }
        EngineTestAccess::setLoopFrames(engine, frames);
        library.saveCurrentNow(engine);
        tell();
        library.waitForStaging();
        dispatch::mainQueue().pump();
        tell();
        secrets->store("app.quorvane.social", "writer", "secret " + std::to_string(round));
        tell();
        switch (random() % 4) {
            case 0: library.startNewProject(); break;
            case 1: library.deleteCurrent(); break;
            case 2: library.renameCurrent("Round " + std::to_string(round)); break;
            default: break;
        }
        library.waitForStaging();
        dispatch::mainQueue().pump();
        tell();
    }
}
