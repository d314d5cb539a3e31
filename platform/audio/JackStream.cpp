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

    bool inputPresent() const override {
        if (!input) return true;
        const std::vector<std::string> clients = jack_->audioSourceClients();
        return std::find(clients.begin(), clients.end(), input->name) != clients.end();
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
        if (StreamClient* client = client_.load(std::memory_order_acquire)) client->streamEvent(StreamEvent::died);
    }

    void xrun() override {
        if (StreamClient* client = client_.load(std::memory_order_acquire)) client->streamEvent(StreamEvent::overload);
    }

    std::shared_ptr<jack::JackClient> jack_;
    std::atomic<StreamClient*> client_{nullptr};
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
