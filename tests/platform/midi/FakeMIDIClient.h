#pragma once
// Test double of the MIDI system: a client whose sources the test sets, whose event lists and
// notifications the test injects on its own thread, and which counts what was created.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/MIDIClient.h"

namespace tavrel::midi {

struct FakeMIDISystem {
    // Set by the test.
    bool failCreate = false;
    size_t sources = 0;

    // Counted by the fake.
    int clientsCreated = 0;
    int clientsDestroyed = 0;
    int inputPorts = 0;
    int destinations = 0;
    std::vector<size_t> connections;  // source indices, in the order connected
    std::vector<std::string> names;   // client, then port and destination names as created

    std::mutex mutex;  // guards the blocks below and `connections`
    MIDINotifyBlock notify;
    MIDIReceiveBlock inputReceive;
    MIDIReceiveBlock destinationReceive;

    MIDIClientFactory factory();

    // any thread: hand a list to the input port or the destination, or send a notification.
    void sendToInputPort(const MIDIEventList& list) {
        std::lock_guard lock(mutex);
        if (inputReceive) inputReceive(list);
    }
    void sendToDestination(const MIDIEventList& list) {
        std::lock_guard lock(mutex);
        if (destinationReceive) destinationReceive(list);
    }
    // The block runs outside the lock: a notification handler may call back into the client.
    void post(MIDINotificationMessageID id) {
        MIDINotifyBlock block;
        {
            std::lock_guard lock(mutex);
            block = notify;
        }
        if (block) block(MIDINotification{id});
    }
};

class FakeMIDIClient final : public MIDIClient {
public:
    explicit FakeMIDIClient(FakeMIDISystem& system) : system_(system) {}
    ~FakeMIDIClient() override {
        std::lock_guard lock(system_.mutex);
        system_.notify = nullptr;
        system_.inputReceive = nullptr;
        system_.destinationReceive = nullptr;
        ++system_.clientsDestroyed;
    }
    OSStatus createInputPort(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override {
        std::lock_guard lock(system_.mutex);
        ++system_.inputPorts;
        system_.names.push_back(name);
        system_.inputReceive = std::move(receive);
        return noErr;
    }
    OSStatus createDestination(const std::string& name, MIDIProtocolID, MIDIReceiveBlock receive) override {
        std::lock_guard lock(system_.mutex);
        ++system_.destinations;
        system_.names.push_back(name);
        system_.destinationReceive = std::move(receive);
        return noErr;
    }
    void disposeDestination() override {
        std::lock_guard lock(system_.mutex);
        system_.destinationReceive = nullptr;
        system_.names.push_back("-destination");
    }
    void disposeInputPort() override {
        std::lock_guard lock(system_.mutex);
        system_.inputReceive = nullptr;
        system_.names.push_back("-inputPort");
    }
    size_t numberOfSources() override { return system_.sources; }
    OSStatus connectSource(size_t index) override {
        std::lock_guard lock(system_.mutex);
        system_.connections.push_back(index);
        return noErr;
    }

private:
    FakeMIDISystem& system_;
};

inline MIDIClientFactory FakeMIDISystem::factory() {
    return [this](const std::string& name, MIDINotifyBlock notifyBlock,
                  std::string* error) -> std::unique_ptr<MIDIClient> {
        if (failCreate) {
            if (error) *error = "fake MIDI system refused";
            return nullptr;
        }
        std::lock_guard lock(mutex);
        ++clientsCreated;
        names.push_back(name);
        notify = std::move(notifyBlock);
        return std::make_unique<FakeMIDIClient>(*this);
    };
}

}  // namespace tavrel::midi
