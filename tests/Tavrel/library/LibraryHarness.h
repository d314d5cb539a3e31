#pragma once
// A take library on a private paths root, with its registry, an engine to save from and the
// process's main queue pumped by the test.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "Tavrel/engine/AudioEngine.h"
#include "Tavrel/engine/EngineTestAccess.h"
#include "Tavrel/family/FamilyTestRoot.h"
#include "Tavrel/library/TavrelLibrary.h"
#include "platform/defaults/Settings.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/SoundFile.h"

namespace tavrel::testing {

// A loop of `frames` frames whose left side holds `left` and right side `right`.
inline void fillLoop(AudioEngine& engine, int64_t frames, float left = 0.25f, float right = -0.5f) {
    EngineTestAccess::tape(engine).ensure(frames, 3);
    for (int64_t i = 0; i < frames; ++i) {
        float* s = engine.tape().frameAt(i);
        s[0] = left;
        s[1] = right;
    }
    EngineTestAccess::setLoopFrames(engine, frames);
}

// The frames a sound file holds, or -1 when it cannot be read as one.
inline int64_t framesIn(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

struct LibraryTest : ::testing::Test {
    TempRoot root;
    defaults::MemorySettings settings;
    AudioEngine engine{1.0, PlatformServices::system()};
    std::unique_ptr<QuorVaneShared> registry = std::make_unique<QuorVaneShared>();
    std::unique_ptr<TavrelLibrary> library =
        std::make_unique<TavrelLibrary>(settings, *registry, dispatch::mainQueue());

    std::filesystem::path libraryDir() const { return root.path / "data/app.quorvane.tavrel/Documents/Library"; }
    std::filesystem::path staged(const family::UUID& id) const {
        return root.container() / "audio" / QuorVaneShared::stagedName(id);
    }
    // Lets every publish submitted so far finish: staging, then its entry on the main queue.
    void settle() {
        library->waitForStaging();
        dispatch::mainQueue().pump();
    }
    // A library built again from what is on disk, as at the next launch.
    void relaunch() {
        settle();
        library.reset();
        library = std::make_unique<TavrelLibrary>(settings, *registry, dispatch::mainQueue());
    }
    const SuiteEntry* entryFor(const family::UUID& id) {
        registry->loadRegistry();
        for (const auto& e : registry->entries())
            if (e.id == id) return &e;
        return nullptr;
    }
};

}  // namespace tavrel::testing
