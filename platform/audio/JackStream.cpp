#include "platform/audio/JackStream.h"

#include <algorithm>
#include <atomic>

namespace tavrel::audio {

namespace {

constexpr const char* kJackPrefix = "jack:";

std::string clientOfUid(const std::optional<std::string>& uid) {
    if (!uid || uid->rfind(kJackPrefix, 0) != 0) return {};
    return uid->substr(std::char_traits<char>::length(kJackPrefix));
}

class JackStream final : public Stream, private jack::AudioSide {
public:
    explicit JackStream(std::shared_ptr<jack::JackClient> client) : jack_(std::move(client)) { api = "jack"; }
    ~JackStream() override { jack_->detachAudio(); }  // no process() runs once it returns

    bool open(const StreamRequest& request, std::string* error) {
        if (!jack_->attachAudio(this, request.inputEnabled, clientOfUid(request.preferredInput), error)) return false;
        deviceName = jack_->playbackDevice().empty() ? jack_->name() : jack_->playbackDevice();
        sampleRate = jack_->sampleRate();
        bufferFrames = jack_->bufferFrames();
        inputChannels = jack_->inputChannels();
        if (inputChannels > 0 && !jack_->captureDevice().empty())
            input = InputPort{kJackPrefix + jack_->captureDevice(), jack_->captureDevice(), "jack"};
        return true;
    }

    bool start(StreamClient* client, std::string* error) override {
        if (!jack_->alive()) {
            *error = "the JACK server went away";
            return false;
        }
        client_.store(client, std::memory_order_release);
        return true;
    }

    // The client stays active (the MIDI half may be using it): the outputs carry silence.
    void stop() override { client_.store(nullptr, std::memory_order_release); }

    bool healthy() const override { return jack_->alive(); }
    bool reportsDeath() const override { return true; }  // serverGone() below

    // The server is asked on the two checks after a port came or went (its list of ports can
    // trail the notice of the change) and otherwise only every tenth check: the monitor looks
    // every second, and a question costs a round trip to the server and a regex on both sides.
    bool inputPresent() const override {
        if (!input) return true;
        const uint64_t events = jack_->portEvents();  // before asking: a change meanwhile asks again
        if (events != inputEventsSeen_) {
            inputEventsSeen_ = events;
            inputFreshChecks_ = 0;
        }
        if (inputFreshChecks_ >= 2 && ++inputQuietChecks_ < 10) return inputPresent_;
        inputQuietChecks_ = 0;
        ++inputFreshChecks_;
        const std::vector<std::string> clients = jack_->audioSourceClients();
        inputPresent_ = std::find(clients.begin(), clients.end(), input->name) != clients.end();
        return inputPresent_;
    }

private:
    // JACK's process thread. No allocation, locks or logging.
    void process(const float* const* in, int channels, float* const* out, uint32_t frames) override {
        if (StreamClient* client = client_.load(std::memory_order_acquire)) {
            client->process(in, channels, out, frames);
            return;
        }
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
    }

    void serverGone() override {
        if (StreamClient* client = client_.load(std::memory_order_acquire)) client->streamDied();
    }

    std::shared_ptr<jack::JackClient> jack_;
    std::atomic<StreamClient*> client_{nullptr};
    // The monitor thread's last answer about the input, the port events it had seen, the
    // questions asked since they last moved and the checks answered from memory since the last.
    mutable bool inputPresent_ = true;
    mutable uint64_t inputEventsSeen_ = 0;
    mutable int inputFreshChecks_ = 0, inputQuietChecks_ = 0;
};

}  // namespace

std::unique_ptr<Stream> openJackStream(std::shared_ptr<jack::JackClient> client, const StreamRequest& request,
                                       std::string* error) {
    auto stream = std::make_unique<JackStream>(std::move(client));
    if (!stream->open(request, error)) return nullptr;
    return stream;
}

std::vector<InputPort> jackInputs(const jack::JackClient& client) {
    std::vector<InputPort> inputs;
    for (const std::string& name : client.audioSourceClients())
        inputs.push_back(InputPort{kJackPrefix + name, name, "jack"});
    return inputs;
}

}  // namespace tavrel::audio
