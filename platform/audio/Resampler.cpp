#include "platform/audio/Resampler.h"

#include <samplerate.h>

#include <cmath>

namespace tavrel::audio {

std::unique_ptr<Resampler> Resampler::make(int channels, double ratio, std::string* error) {
    if (channels < 1 || !std::isfinite(ratio) || src_is_valid_ratio(ratio) == 0) {
        *error = "no conversion for the ratio " + std::to_string(ratio);
        return nullptr;
    }
    int status = 0;
    // The fastest sinc converter keeps 80 dB of signal to noise at a fraction of the medium one's
    // cost: an hour of a loop converts in seconds.
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, channels, &status);
    if (!state) {
        *error = std::string("resampler: ") + src_strerror(status);
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(state, channels, ratio));
}

Resampler::Resampler(SRC_STATE_tag* state, int channels, double ratio)
    : state_(state), channels_(channels), ratio_(ratio) {}

Resampler::~Resampler() { src_delete(state_); }

bool Resampler::process(const float* interleaved, int64_t frames, bool last, std::vector<float>& out,
                        std::string* error) {
    out.clear();
    // Room for this block's share and the filter's delay; the loop below asks again when short.
    const auto room = static_cast<int64_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 256;
    std::vector<float> part(static_cast<size_t>(room * channels_));
    int64_t used = 0;
    for (;;) {
        SRC_DATA data{};
        data.data_in = interleaved + used * channels_;
        data.input_frames = static_cast<long>(frames - used);
        data.data_out = part.data();
        data.output_frames = static_cast<long>(room);
        data.end_of_input = last ? 1 : 0;
        data.src_ratio = ratio_;
        if (const int status = src_process(state_, &data); status != 0) {
            *error = std::string("resampler: ") + src_strerror(status);
            return false;
        }
        used += data.input_frames_used;
        out.insert(out.end(), part.begin(), part.begin() + data.output_frames_gen * channels_);
        // Without input left, only a flush produces more, and it ends with an empty round.
        if (used >= frames && (!last || data.output_frames_gen == 0)) return true;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0 && !last) return true;
    }
}

}  // namespace tavrel::audio
