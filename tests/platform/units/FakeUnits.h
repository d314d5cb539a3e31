#pragma once
// In-process fake units for tests: a gain that can fail, answer mono or interleaved, hand back
// short buffers, produce non-finite samples, keep formats of its own, be slow to instantiate or
// hold a render until released; and instruments of both kinds that record their MIDI.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/units/ComponentManager.h"

namespace tavrel::units {

constexpr uint32_t kManufacturerFake = fourCC("fake");

enum class FakeOutput {
    inPlace,       // writes into the buffers it was given
    ownBuffers,    // points both buffers at its own memory
    mono,          // one buffer of one channel, its own
    interleaved,   // one buffer of two interleaved channels, its own
    shortBuffers,  // its own buffers, holding only `shortFrames` frames
};

enum class FakeV2Failure { none, inputFormat, outputFormat, inputCallback, initialize };

struct FakeBehaviour {
    float gain = 1.0f;              // parameter 0; output = gain × input (+ offset on the right)
    float rightOffset = 0.0f;       // added to the right output, to tell the sides apart
    OSStatus renderStatus = noErr;  // returned by every render when not noErr
    FakeOutput output = FakeOutput::inPlace;
    uint32_t shortFrames = 16;
    bool nonFinite = false;  // writes NaN and infinity
    // v3
    int instantiateDelayMs = 0;
    std::optional<std::string> instantiateError;  // no unit, with this error text
    std::optional<std::string> allocateError;
    double keptOutputRate = 0;       // refuses other rates on the output bus when non-zero
    uint32_t keptInputChannels = 0;  // refuses other channel counts on the input bus when non-zero
    bool keepInterleavedOutput = false;
    bool noParameters = false;  // an empty parameter tree
    // v2
    FakeV2Failure v2Failure = FakeV2Failure::none;
    OSStatus v2FailureStatus = -50;
};

// What a test observes of the units made from one component.
struct FakeProbe {
    std::atomic<int> live{0};  // instances alive
    std::atomic<int> renders{0};
    std::atomic<bool> holdRender{false};  // while set, a render that starts waits inside the unit
    // The next render that starts sleeps this long inside the unit (a plug-in stalled in its run).
    std::atomic<int> sleepOnceMs{0};
    std::atomic<bool> insideRender{false};
    // Instruments: while set, an instantiation that starts waits on the worker until cleared.
    std::atomic<bool> holdInstantiate{false};
    std::atomic<int> instantiations{0};  // finished, held or not
    // Instruments: the MIDI they were given, in order (status, data 1, data 2 packed as 0xSSDDDD).
    std::mutex midiMutex;
    std::vector<uint32_t> midi;  // guarded by midiMutex
    std::vector<uint32_t> midiSeen() {
        std::lock_guard lock(midiMutex);
        return midi;
    }
};

// A fake component of type 'aufx', the given sub-type and manufacturer 'fake'; v3 when `v3`.
Component fakeComponent(const std::string& name, uint32_t subType, bool v3, FakeBehaviour behaviour,
                        std::shared_ptr<FakeProbe> probe = nullptr);

enum class FakeInstrumentKind {
    v2,                    // a music device that loads at once
    v3,                    // instantiated on the worker; hold it there with the probe's holdInstantiate
    v2RefusesOutputFormat  // a music device whose output format is refused
};
// The level a fake instrument renders on both sides while any note is held (silence otherwise).
constexpr float kFakeInstrumentLevel = 0.25f;
// A fake instrument: type 'aumu', the given sub-type, manufacturer 'fake'. It records the MIDI it
// is given in the probe.
Component fakeInstrumentComponent(const std::string& name, uint32_t subType, FakeInstrumentKind kind,
                                  std::shared_ptr<FakeProbe> probe = nullptr);

}  // namespace tavrel::units
