// The instrument's render step, with MIDI arriving, must never allocate: the built-in synth and
// an LV2 instrument.
#include <gtest/gtest.h>

#include "CountingAllocator.h"
#include "InputFXHarness.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/services/PlatformServices.h"

namespace tavrel {
namespace {

TEST(InstrumentAllocation, NoRenderAllocates) {
    // Must come before the host lists its instruments, since the piano is an installed plug-in.
    tavrel::testing::loadInstalledPlugins();
    auto host = std::make_shared<InstrumentHost>(4096, PlatformServices::system().components);
    testing::PumpedQueue queue;
    std::vector<float> l(4096), r(4096);
    for (const char* name : {"Synth", "MDA Piano"}) {
        SCOPED_TRACE(name);
        bool done = false;
        for (const auto& info : host->availableInstruments())
            if (info.name == name) host->load(info, queue.poster(), [&](std::optional<std::string>) { done = true; });
        // A name that is not listed starts no load, so done stays false and the test reports it
        // instead of measuring an empty host.
        if (!queue.pumpUntil([&] { return done; }) || !host->isLoaded()) {
            ADD_FAILURE() << "could not load " << name;
            continue;
        }
        // Counting starts only after loading, which may allocate freely.
        countedAllocations = 0;
        countingAllocations = true;
        // Covers the host's maximum of 4096, an empty pass and 4097, one frame beyond it.
        for (uint32_t frames : {256u, 4096u, 0u, 64u, 4097u}) {
            for (int i = 0; i < 20; ++i) {
                host->sendMIDI(0x90, uint8_t(40 + i), 100);
                host->render(frames, l.data(), r.data());
            }
        }
        // Controller 123 is All Notes Off, so releasing the held notes is measured too.
        host->sendMIDI(0xB0, 123, 0);
        host->render(256, l.data(), r.data());
        // Switched off before the check, so the test framework's own allocations are not counted.
        countingAllocations = false;
        EXPECT_EQ(countedAllocations.load(), 0);
    }
}

}  // namespace
}  // namespace tavrel
