/*
 * Picks the device that carries the app's audio and remembers what it granted. Preferences are
 * stored until setActive probes for a rate or openStream opens a stream; both write granted_,
 * which the queries then answer from. An installed manual device comes first, then a JACK client
 * that is already open, then the RtAudio APIs in order, then the null device. mutex_ guards the
 * preferences and the granted state but is not recursive, so manualDevice() and announce(), which
 * lock it themselves, must be called without it. Probing, opening and joining also run outside the
 * lock.
 */
#include "platform/audio/AudioSession.h"

#include <cmath>
#include <cstdio>

#include "platform/audio/JackStream.h"
#include "platform/audio/ManualDevice.h"
#include "platform/audio/RtAudioStream.h"
#include "platform/audio/Stream.h"
#include "platform/jack/JackClient.h"
#include "platform/log/Log.h"

namespace tavrel::audio {

namespace {

// The manual device's stream: the device does the work, the stream only forwards.
class ManualStream final : public Stream {
public:
    // Rate and buffer size are copied here, but `input` and `inputChannels` are known only once
    // openStream has opened the device, and are filled in there.
    explicit ManualStream(std::shared_ptr<ManualDevice> device) : device_(std::move(device)) {
        api = "manual";
        deviceName = "manual device";
        sampleRate = device_->sampleRate;
        bufferFrames = device_->bufferFrames;
    }
    // Also runs when opening the device fails, since openStream makes this object first.
    ~ManualStream() override { device_->close(); }

    bool start(StreamClient* client, std::string* error) override { return device_->start(client, error); }
    void stop() override { device_->stop(); }
    bool healthy() const override { return device_->healthy(); }
    // A stream without an input counts as having it present, so playback alone never looks like a
    // lost microphone.
    bool inputPresent() const override { return !input || device_->inputPresent(input->uid); }

    ManualDevice& device() { return *device_; }

private:
    std::shared_ptr<ManualDevice> device_;
};

std::string apiDisplayName(const std::string& api) {
    if (api == "jack") return "JACK";
    if (api == "pulse") return "PulseAudio";
    if (api == "alsa") return "ALSA";
    return api;
}

}  // namespace

AudioSession& AudioSession::shared() {
    static AudioSession session{notify::NotificationCenter::defaultCenter()};
    return session;
}

AudioSession::AudioSession(notify::NotificationCenter& center)
    : jack_(std::make_unique<jack::JackLink>()), center_(center) {}
// Defined here because the header only forward-declares JackLink, and the unique_ptr needs the
// full type to delete it.
AudioSession::~AudioSession() = default;

RecordPermission AudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}

void AudioSession::setRecordPermissionForTesting(RecordPermission permission) {
    std::lock_guard lock(mutex_);
    permission_ = permission;
}

void AudioSession::setPlaybackOnly(bool playbackOnly) {
    std::lock_guard lock(mutex_);
    playbackOnly_ = playbackOnly;
}

bool AudioSession::playbackOnly() const {
    std::lock_guard lock(mutex_);
    return playbackOnly_;
}

void AudioSession::setPreferredSampleRate(double rate) {
    std::lock_guard lock(mutex_);
    // Zero, negative, infinite and NaN rates are ignored and the last good one stays: 44100
    // followed by 0 leaves 44100.
    if (std::isfinite(rate) && rate > 0) preferredRate_ = rate;
}

void AudioSession::setPreferredIOBufferDuration(double seconds) {
    std::lock_guard lock(mutex_);
    if (std::isfinite(seconds) && seconds > 0) preferredDuration_ = seconds;
}

void AudioSession::setPreferredInput(std::optional<std::string> uid) {
    std::lock_guard lock(mutex_);
    preferredInput_ = std::move(uid);
}

bool AudioSession::setActive(bool active, std::string*) {
    // Deactivating changes nothing: the queries go on reporting the last grant.
    if (!active) return true;
    if (std::shared_ptr<ManualDevice> manual = manualDevice()) {
        std::lock_guard lock(mutex_);
        // bufferFrames and input are left alone here and in the branches below; only openStream
        // learns them.
        granted_.sampleRate = manual->sampleRate;
        granted_.inputChannels = manual->inputs().empty() ? 0 : manual->inputChannels;
        granted_.api = "manual";
        return true;
    }
    // Copied out so that the lock is not held while devices are probed.
    double wanted;
    std::optional<std::string> preferred;
    {
        std::lock_guard lock(mutex_);
        wanted = preferredRate_;
        preferred = preferredInput_;
    }
    if (std::shared_ptr<jack::JackClient> client = jack_->current()) {
        // JACK runs at the server's rate whatever is asked; its ports are always stereo.
        std::lock_guard lock(mutex_);
        granted_.sampleRate = client->sampleRate();
        granted_.inputChannels = 2;
        granted_.api = "jack";
        return true;
    }
    // The first API that answers the probe wins, and later ones are not tried.
    for (const std::string& api : rtAudioApiOrder()) {
        if (std::optional<RtAudioProbe> probe = probeRtAudio(api, wanted, preferred)) {
            std::lock_guard lock(mutex_);
            granted_.sampleRate = probe->sampleRate;
            granted_.inputChannels = probe->inputChannels;
            granted_.api = api;
            return true;
        }
    }
    std::lock_guard lock(mutex_);
    granted_.sampleRate = wanted;  // the null device runs at any rate
    granted_.inputChannels = 2;
    granted_.api = "null";
    return true;
}

// The granted API decides whose inputs are listed, so they match the device in use. Before the
// first stream or probe its name is empty; then JACK is asked if a client is open, and otherwise
// the RtAudio APIs in turn.
std::vector<InputPort> AudioSession::availableInputs() const {
    if (std::shared_ptr<ManualDevice> manual = manualDevice()) return manual->inputs();
    std::string api;
    {
        std::lock_guard lock(mutex_);
        api = granted_.api;
    }
    if (api == "null") return {};
    if (api == "jack" || api.empty()) {
        if (std::shared_ptr<jack::JackClient> client = jack_->current()) return jackInputs(*client);
        // JACK was granted but its client has gone: the list is empty rather than filled with
        // another API's inputs.
        if (api == "jack") return {};
    }
    if (!api.empty()) return rtAudioInputs(api);
    for (const std::string& candidate : rtAudioApiOrder()) {
        std::vector<InputPort> inputs = rtAudioInputs(candidate);
        if (!inputs.empty()) return inputs;
    }
    return {};
}

std::optional<InputPort> AudioSession::currentInput() const {
    std::lock_guard lock(mutex_);
    return granted_.input;
}

double AudioSession::sampleRate() const {
    std::lock_guard lock(mutex_);
    return granted_.sampleRate;
}

double AudioSession::ioBufferDuration() const {
    std::lock_guard lock(mutex_);
    // 256 frames at 48000 Hz give about 5.3 ms. After setActive the rate may be new while the
    // frame count is still the previous one.
    return granted_.bufferFrames / granted_.sampleRate;
}

int AudioSession::inputChannelCount() const {
    std::lock_guard lock(mutex_);
    return granted_.inputChannels;
}

void AudioSession::postInterruption(int64_t type) {
    center_.post(kInterruptionNotification, this, {{kInterruptionTypeKey, type}});
}

void AudioSession::postMediaServicesReset() { center_.post(kMediaServicesResetNotification, this); }

void AudioSession::postRouteChange(int64_t reason) {
    center_.post(kRouteChangeNotification, this, {{kRouteChangeReasonKey, reason}});
}

void AudioSession::postDidBecomeActive() { center_.post(kDidBecomeActiveNotification, nullptr); }

void AudioSession::useManualDeviceForTesting(std::shared_ptr<ManualDevice> device) {
    std::lock_guard lock(mutex_);
    manual_ = std::move(device);
    // Back to the defaults with an empty API name, so nothing granted by the previous device is
    // reported for the new one. Streams already open are not touched.
    granted_ = Granted{};
    announced_.clear();
}

// Returns a shared pointer, so the device stays alive for the caller even if another is installed
// meanwhile.
std::shared_ptr<ManualDevice> AudioSession::manualDevice() const {
    std::lock_guard lock(mutex_);
    return manual_;
}

std::unique_ptr<Stream> AudioSession::openStream(const StreamRequest& request, std::string* error) {
    StreamRequest wanted = request;
    std::shared_ptr<ManualDevice> manual;
    {
        std::lock_guard lock(mutex_);
        // Playback-only overrides a request for input, whereas the session's preferred input only
        // fills in when the request names none.
        if (playbackOnly_) wanted.inputEnabled = false;
        if (!wanted.preferredInput) wanted.preferredInput = preferredInput_;
        manual = manual_;
    }
    std::unique_ptr<Stream> stream;
    if (manual) {
        auto manualStream = std::make_unique<ManualStream>(manual);
        if (!manual->open(wanted.inputEnabled, wanted.preferredInput, error, &manualStream->input)) return nullptr;
        manualStream->inputChannels = manualStream->input ? manual->inputChannels : 0;
        stream = std::move(manualStream);
    } else {
        // Each server's own reason, so that a failure says why JACK was passed over too.
        std::string reasons;
        auto note = [&](const std::string& api, const std::string& why) {
            reasons += (reasons.empty() ? "" : "; ") + apiDisplayName(api) + ": " + why;
        };
        std::string why;
        if (std::shared_ptr<jack::JackClient> client = jack_->current()) {
            stream = openJackStream(std::move(client), wanted, &why);
        } else {
            std::lock_guard lock(mutex_);
            why = jackWhy_.empty() ? "no client of the JACK server is open" : jackWhy_;
        }
        if (!stream) note("jack", why);
        for (const std::string& api : rtAudioApiOrder()) {
            if (stream) break;
            // Cleared so that a failure without a message does not repeat the previous API's
            // reason.
            why.clear();
            stream = openRtAudioStream(api, wanted, &why);
            if (!stream) note(api, why);
        }
        // Set even when the null device opens next: a non-null stream with `error` filled means
        // that no real device took the request.
        if (!stream && error) *error = reasons;
        if (!stream && !wanted.nullDeviceAllowed) return nullptr;
        if (!stream) stream = openNullStream(wanted);
    }
    {
        // Reached only with a stream in hand, so a failed open leaves the earlier grant standing.
        std::lock_guard lock(mutex_);
        granted_.sampleRate = stream->sampleRate;
        granted_.bufferFrames = stream->bufferFrames;
        granted_.inputChannels = stream->inputChannels;
        granted_.input = stream->input;
        granted_.api = stream->api;
    }
    announce(*stream);
    return stream;
}

// The reason for a failed join is kept in jackWhy_, where openStream finds it later when no client
// is open; a successful join clears it.
std::shared_ptr<jack::JackClient> AudioSession::joinServer(double settleSeconds, std::string* error) {
    std::string why;
    std::shared_ptr<jack::JackClient> client = jack_->acquire(&why, settleSeconds);
    std::lock_guard lock(mutex_);
    jackWhy_ = client ? std::string() : why;
    if (error) *error = why;
    return client;
}

// The two checks are made one after the other, so the answer can be out of date by the time it is
// used.
bool AudioSession::needsServerJoin() const { return !manualDevice() && !jack_->current(); }

void AudioSession::sayDeviceAgain() {
    std::lock_guard lock(mutex_);
    announced_.clear();
}

void AudioSession::announce(const Stream& stream) {
    char line[512];
    if (stream.api == "null")
        std::snprintf(line, sizeof line, "no audio device opened — using the null device, %.0f Hz, %u frames",
                      stream.sampleRate, stream.bufferFrames);
    else
        std::snprintf(line, sizeof line, "using %s device \"%s\", %.0f Hz, %u frames",
                      apiDisplayName(stream.api).c_str(), stream.deviceName.c_str(), stream.sampleRate,
                      stream.bufferFrames);
    std::lock_guard lock(mutex_);
    // The whole line is compared, so the same device with a new rate or buffer size is said again.
    // The lock is held through the logging, which keeps announced_ in step with the last line
    // written.
    if (announced_ == line) return;  // said once; a restart on the same device stays quiet
    announced_ = line;
    log::line("Audio", line);
}

}  // namespace tavrel::audio
