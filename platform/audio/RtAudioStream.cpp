/*
 * Opens and runs audio streams through RtAudio, lists and probes its devices, and offers a
 * timer-paced stream that needs no hardware. Opening and probing share one enumeration and the
 * same choice of output and input, so a probe predicts what an open would pick while the devices
 * stay the same. Audio reaches the StreamClient from RtAudio's callback or from the null stream's
 * own thread. An RtStream has to be opened before it is started.
 */
#include "platform/audio/RtAudioStream.h"

#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tavrel::audio {

namespace {

RtAudio::Api apiNamed(const std::string& name) {
    if (name == "pulse") return RtAudio::LINUX_PULSE;
    if (name == "alsa") return RtAudio::LINUX_ALSA;
    if (name == "jack") return RtAudio::UNIX_JACK;
    return RtAudio::RTAUDIO_DUMMY;
}

// Without an error callback RtAudio throws from its own audio thread, which would end the
// process; with one it aborts the failed stream, and the monitor sees it stopped running.
void ignoreRtAudioError(RtAudioError::Type, const std::string&) {}

// libasound prints a dozen lines to stderr for every probe on a machine without a sound card;
// a failed open is reported once, in our own words, by whoever asked for the device.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The function-local static installs the handler once per process, even if two threads arrive here
// together; the comma expression only gives it a value.
void silenceAlsa() {
    static const bool silenced = (snd_lib_error_set_handler(&ignoreAlsaError), true);
    (void)silenced;
}

struct Device {
    unsigned id = 0;
    RtAudio::DeviceInfo info;
};

std::vector<Device> devicesOf(RtAudio& rt) {
    std::vector<Device> devices;
    const unsigned count = rt.getDeviceCount();
    for (unsigned id = 0; id < count; ++id) {
        RtAudio::DeviceInfo info = rt.getDeviceInfo(id);
        // The id is RtAudio's index, kept beside the info because skipped devices leave gaps: with
        // three devices and the second failing its probe, the list holds ids 0 and 2.
        if (info.probed) devices.push_back({id, std::move(info)});
    }
    return devices;
}

// Built from the name and not the index, so a port found in one enumeration can be matched in a
// later one where the indices have shifted.
InputPort portFor(const std::string& api, const RtAudio::DeviceInfo& info) {
    return InputPort{api + ":" + info.name, info.name, api};
}

// The default output wins if it has two channels; otherwise the first device that does. The result
// points into `devices` and is valid only as long as that vector is; null means no device
// qualifies.
const Device* outputDevice(const std::vector<Device>& devices) {
    const Device* chosen = nullptr;
    for (const Device& d : devices) {
        if (d.info.outputChannels < 2) continue;
        if (!chosen || d.info.isDefaultOutput) chosen = &d;
        if (d.info.isDefaultOutput) break;
    }
    return chosen;
}

// A match on the preferred uid ends the search at once. If that device is gone, the default input
// is taken, or else the first one with input channels; null means there is no input.
const Device* inputDevice(const std::string& api, const std::vector<Device>& devices,
                          const std::optional<std::string>& preferred) {
    const Device* fallback = nullptr;
    for (const Device& d : devices) {
        if (d.info.inputChannels < 1) continue;
        if (preferred && portFor(api, d.info).uid == *preferred) return &d;
        if (!fallback || (d.info.isDefaultInput && !fallback->info.isDefaultInput)) fallback = &d;
    }
    return fallback;
}

class RtStream final : public Stream {
public:
    explicit RtStream(RtAudio::Api api) : rt_((silenceAlsa(), api)) { rt_.showWarnings(false); }
    ~RtStream() override {
        try {
            if (rt_.isStreamOpen()) rt_.closeStream();
        } catch (const RtAudioError&) {}
    }

    bool open(const StreamRequest& request, std::string* error) {
        try {
            const std::vector<Device> devices = devicesOf(rt_);
            const Device* out = outputDevice(devices);
            if (!out) {
                *error = "no output device with two channels";
                return false;
            }
            const Device* in = request.inputEnabled ? inputDevice(api, devices, request.preferredInput) : nullptr;
            RtAudio::StreamParameters outParams{out->id, 2, 0};
            RtAudio::StreamParameters inParams{};
            if (in) inParams = {in->id, std::min(in->info.inputChannels, 2u), 0};
            RtAudio::StreamOptions options;
            // onBuffer relies on this flag: it finds the second channel `frames` samples after the
            // first.
            options.flags = RTAUDIO_NONINTERLEAVED;
            options.streamName = request.streamName;
            // RtAudio may change this to a size the device accepts, so bufferFrames is taken from
            // it after the open and not from the request.
            unsigned frames = request.bufferFrames;
            rt_.openStream(&outParams, in ? &inParams : nullptr, RTAUDIO_FLOAT32,
                           static_cast<unsigned>(request.sampleRate), &frames, &RtStream::onBuffer, this, &options,
                           &ignoreRtAudioError);
            deviceName = out->info.name;
            bufferFrames = frames;
            sampleRate = rt_.getStreamSampleRate();
            inputChannels = in ? static_cast<int>(inParams.nChannels) : 0;
            if (in) input = portFor(api, in->info);
            return true;
        } catch (const RtAudioError& e) {
            *error = e.what();
            return false;
        }
    }

    bool start(StreamClient* client, std::string* error) override {
        // Stored before the stream starts, so the first callback already sees the client; the
        // release pairs with the acquire in onBuffer.
        client_.store(client, std::memory_order_release);
        try {
            rt_.startStream();
            return true;
        } catch (const RtAudioError& e) {
            *error = e.what();
            return false;
        }
    }

    void stop() override {
        try {
            if (rt_.isStreamRunning()) rt_.stopStream();
        } catch (const RtAudioError&) {}
    }

    // PulseAudio and ALSA abort the stream on an error: it stops running behind our back.
    bool healthy() const override {
        auto& rt = const_cast<RtAudio&>(rt_);
        return rt.isStreamOpen() && rt.isStreamRunning();
    }

    bool inputPresent() const override {
        // An output-only stream has no input to lose. Otherwise the API is enumerated afresh
        // through a separate RtAudio object; a listing that fails comes back empty, which reads as
        // the input being gone.
        if (!input) return true;
        for (const InputPort& port : rtAudioInputs(api))
            if (port.uid == input->uid) return true;
        return false;
    }

private:
    // RtAudio's audio thread.
    static int onBuffer(void* outputBuffer, void* inputBuffer, unsigned frames, double, RtAudioStreamStatus,
                        void* user) {
        auto* self = static_cast<RtStream*>(user);
        auto* o = static_cast<float*>(outputBuffer);
        // With 256 frames the left channel is samples 0 to 255 and the right 256 to 511.
        float* outs[2] = {o, o + frames};
        const auto* i = static_cast<const float*>(inputBuffer);
        // Without input both pointers stay null. With a mono input the second one lies past the
        // data, so the client must go by the channel count it is given.
        const float* ins[2] = {i, i ? i + frames : nullptr};
        if (StreamClient* client = self->client_.load(std::memory_order_acquire))
            client->process(ins, i ? self->inputChannels : 0, outs, frames);
        else
            std::fill_n(o, 2 * frames, 0.0f);
        return 0;
    }

    RtAudio rt_;
    std::atomic<StreamClient*> client_{nullptr};
};

class NullStream final : public Stream {
public:
    explicit NullStream(const StreamRequest& request) {
        api = "null";
        deviceName = "null device";
        sampleRate = request.sampleRate > 0 ? request.sampleRate : 48000.0;
        bufferFrames = std::clamp<uint32_t>(request.bufferFrames, 16, 4096);
        inputChannels = request.inputEnabled ? 2 : 0;
        for (auto& b : in_) b.assign(bufferFrames, 0.0f);
        for (auto& b : out_) b.assign(bufferFrames, 0.0f);
    }
    // The thread uses the buffers, so it has to be joined before the members go.
    ~NullStream() override { stop(); }

    bool start(StreamClient* client, std::string*) override {
        // Joins an earlier run first: assigning to a std::thread that is still joinable ends the
        // process.
        stop();
        running_.store(true, std::memory_order_relaxed);
        thread_ = std::thread([this, client] { run(client); });
        return true;
    }

    void stop() override {
        // Relaxed is enough as the flag guards no data; the join does the synchronising. The sleep
        // is not interrupted, so this can wait for about one period plus a running process() call.
        running_.store(false, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

    bool healthy() const override { return true; }
    bool inputPresent() const override { return true; }

private:
    void run(StreamClient* client) {
        using clock = std::chrono::steady_clock;
        const auto period =
            std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(bufferFrames / sampleRate));
        const float* ins[2] = {in_[0].data(), in_[1].data()};
        float* outs[2] = {out_[0].data(), out_[1].data()};
        auto next = clock::now();
        while (running_.load(std::memory_order_relaxed)) {
            client->process(ins, inputChannels, outs, bufferFrames);
            // Adding to the deadline and not to the current time keeps the average rate steady
            // despite uneven wake-ups. At 256 frames and 48000 Hz the period is about 5.33 ms; a
            // lag of up to four periods, about 21 ms, is made up by rendering back to back.
            next += period;
            const auto now = clock::now();
            if (next < now - 4 * period) next = now;  // fell far behind (suspended): do not burst
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<float> in_[2];
    std::vector<float> out_[2];
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

const std::vector<std::string>& rtAudioApiOrder() {
    // JACK is not among them: the process's own JACK client carries audio there.
    static const std::vector<std::string> order{"pulse", "alsa"};
    return order;
}

std::unique_ptr<Stream> openRtAudioStream(const std::string& api, const StreamRequest& request, std::string* error) {
    std::unique_ptr<RtStream> stream;
    try {
        stream = std::make_unique<RtStream>(apiNamed(api));
    } catch (const RtAudioError& e) {
        *error = e.what();
        return nullptr;
    }
    // Set before open(), which builds port uids from it to match the preferred input.
    stream->api = api;
    if (!stream->open(request, error)) return nullptr;
    return stream;
}

std::vector<InputPort> rtAudioInputs(const std::string& api) {
    std::vector<InputPort> inputs;
    silenceAlsa();
    try {
        RtAudio rt(apiNamed(api));
        rt.showWarnings(false);
        for (const Device& d : devicesOf(rt))
            if (d.info.inputChannels > 0) inputs.push_back(portFor(api, d.info));
    } catch (const RtAudioError&) {}
    return inputs;
}

std::optional<RtAudioProbe> probeRtAudio(const std::string& api, double wanted,
                                         const std::optional<std::string>& preferredInput) {
    silenceAlsa();
    try {
        RtAudio rt(apiNamed(api));
        rt.showWarnings(false);
        const std::vector<Device> devices = devicesOf(rt);
        const Device* out = outputDevice(devices);
        if (!out) return std::nullopt;
        RtAudioProbe probe;
        const auto& rates = out->info.sampleRates;
        // With 96000 wanted on a device that lists 44100 and 48000 and prefers 48000, the probe
        // gives 48000. Any fraction in `wanted` is dropped for the comparison.
        if (std::find(rates.begin(), rates.end(), static_cast<unsigned>(wanted)) != rates.end())
            probe.sampleRate = wanted;
        else if (out->info.preferredSampleRate)
            probe.sampleRate = out->info.preferredSampleRate;
        else
            probe.sampleRate = rates.empty() ? wanted : rates.front();
        if (const Device* in = inputDevice(api, devices, preferredInput))
            probe.inputChannels = static_cast<int>(std::min(in->info.inputChannels, 2u));
        return probe;
    } catch (const RtAudioError&) {
        return std::nullopt;
    }
}

std::unique_ptr<Stream> openNullStream(const StreamRequest& request) { return std::make_unique<NullStream>(request); }

}  // namespace tavrel::audio
