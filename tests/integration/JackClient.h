#pragma once
// A test client on the JACK server: feeds a known noise into two output ports and records
// what arrives at two input ports. With helpers for the engine's own client.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/jack/JackClient.h"
#include "tests/MainQueuePump.h"

namespace tavrel::testing {

// The engine's JACK client name ("Tavrel", or "Tavrel-01" when another program holds the name);
// empty when it has none.
inline std::string engineClientName() {
    std::shared_ptr<jack::JackClient> client = audio::AudioSession::shared().jack().current();
    return client ? client->name() : std::string();
}

inline double dot(const float* a, const float* b, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<double>(a[i]) * b[i];
    return s;
}

// The normalised correlation of two equally long signals; 0 when either is silent.
inline double correlation(const float* a, const float* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Whether the 2048 frames of `out` from `w` come back `lag` frames later (correlation above 0.99),
// allowing up to three whole periods of slip either way: a loaded server may skip a late client's
// cycle, which moves everything after it by a period.
inline bool repeatsAt(const float* out, size_t w, size_t lag, size_t period) {
    for (long k = -3; k <= 3; ++k)
        if (correlation(out + w, out + w + lag + k * static_cast<long>(period), 2048) > 0.99) return true;
    return false;
}

// How strongly `y` repeats itself `lag` frames later, for each lag in `lags`: the correlation of
// `window` frames from `from` with those `lag` frames before, over the energy of the first.
struct Echo {
    long lag = 0;
    double strength = 0;
};
inline Echo strongestEchoAmong(const std::vector<float>& y, size_t from, size_t window, long firstLag, long lastLag) {
    const auto dot = [&](long lag) {
        double s = 0;
        for (size_t i = 0; i < window; ++i) s += static_cast<double>(y[from + i]) * y[from + i - lag];
        return s;
    };
    const double r0 = dot(0);
    Echo best;
    if (!(r0 > 0)) return best;
    for (long lag = firstLag; lag <= lastLag; ++lag)
        if (const double r = dot(lag) / r0; r > best.strength) best = {lag, r};
    return best;
}

// The strongest echo in `y` at any lag in 1…maxLag, reading `window` frames from maxLag on.
inline Echo strongestEcho(const std::vector<float>& y, long maxLag, size_t window) {
    return strongestEchoAmong(y, size_t(maxLag), window, 1, maxLag);
}

class JackTestClient {
public:
    explicit JackTestClient(const char* name, size_t captureFrames = 48000 * 4, size_t feedFrames = 48000 * 3)
        : fed(feedFrames), captured(captureFrames) {
        jack_status_t status;
        client_ = jack_client_open(name, JackNoStartServer, &status);
        if (!client_) return;
        for (int c = 0; c < 2; ++c) {
            out_[c] = jack_port_register(client_, ("feed_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
            in_[c] = jack_port_register(client_, ("listen_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        }
        jack_set_process_callback(client_, &JackTestClient::process, this);
        jack_activate(client_);
    }
    ~JackTestClient() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    // Records the next `frames` frames that come back (at most `captured`'s size), running the
    // main queue meanwhile; false when they did not arrive within `limit`.
    bool recordNext(size_t frames, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        capturedFrames = 0;
        capturing = true;
        const bool arrived = pumpUntil([&] { return capturedFrames.load() >= frames; }, limit);
        capturing = false;
        return arrived;
    }
    std::vector<float> recorded(size_t frames) const {
        return std::vector<float>(captured.begin(), captured.begin() + frames);
    }

    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    std::string portName(bool output, int channel) const {
        return jack_port_name(output ? out_[channel] : in_[channel]);
    }
    jack_client_t* client() const { return client_; }
    // The server's frames this client has fed while feeding: a clock of the server's, so waits
    // in frames hold however slowly a loaded machine runs it.
    bool waitFed(size_t frames) {
        return pumpUntil([&] { return fedFrames.load() >= frames; });
    }

    std::atomic<bool> feeding{false};
    std::atomic<bool> capturing{false};
    std::atomic<size_t> fedFrames{0};
    std::atomic<size_t> capturedFrames{0};
    // The server's frame time of the cycle that fed the first noise; -1 until then.
    std::atomic<int64_t> firstFedAt{-1};
    // The server's frame time of this client's latest cycle: unlike jack_frame_time, which
    // extrapolates by the wall clock, it is a cycle that has begun.
    std::atomic<int64_t> lastCycleAt{-1};
    std::vector<float> fed;       // the noise, frame by frame, as it was fed (left = right)
    std::vector<float> captured;  // left output of what came back

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<JackTestClient*>(arg);
        auto* outL = static_cast<float*>(jack_port_get_buffer(self->out_[0], n));
        auto* outR = static_cast<float*>(jack_port_get_buffer(self->out_[1], n));
        const auto* inL = static_cast<const float*>(jack_port_get_buffer(self->in_[0], n));
        size_t f = self->fedFrames.load(std::memory_order_relaxed);
        const bool feed = self->feeding.load(std::memory_order_relaxed);
        const jack_nframes_t cycle = jack_last_frame_time(self->client_);
        self->lastCycleAt.store(cycle, std::memory_order_relaxed);
        if (feed && self->firstFedAt.load(std::memory_order_relaxed) < 0)
            self->firstFedAt.store(cycle, std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n; ++i) {
            float v = 0.0f;
            if (feed && f < self->fed.size()) {
                self->seed_ = self->seed_ * 1664525u + 1013904223u;
                v = 0.3f * (static_cast<float>(self->seed_ >> 8) / 8388608.0f - 1.0f);
                self->fed[f++] = v;
            }
            outL[i] = outR[i] = v;
        }
        self->fedFrames.store(f, std::memory_order_relaxed);
        if (self->capturing.load(std::memory_order_relaxed)) {
            size_t c = self->capturedFrames.load(std::memory_order_relaxed);
            for (jack_nframes_t i = 0; i < n && c < self->captured.size(); ++i) self->captured[c++] = inL[i];
            self->capturedFrames.store(c, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    jack_port_t* in_[2] = {nullptr, nullptr};
    uint32_t seed_ = 1;
};

}  // namespace tavrel::testing
