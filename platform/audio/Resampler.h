#pragma once
// Sample-rate conversion of an interleaved stream through libsamplerate.
//   [x] any channel count, any ratio libsamplerate takes (1/256 … 256)
//   [x] streaming: blocks in, blocks out, the filter's tail flushed by the last block
//   [ ] real-time use: it allocates as its output grows
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace tavrel::audio {

class Resampler {
public:
    // Output rate over input rate. Null with `error` set when libsamplerate refuses the ratio.
    static std::unique_ptr<Resampler> make(int channels, double ratio, std::string* error);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` interleaved frames and appends what comes out to `out` (cleared first).
    // `last`: no input follows, so the filter's tail is flushed too. False with `error` set
    // when the converter failed.
    bool process(const float* interleaved, int64_t frames, bool last, std::vector<float>& out, std::string* error);

private:
    Resampler(SRC_STATE_tag* state, int channels, double ratio);
    SRC_STATE_tag* state_;
    int channels_;
    double ratio_;
};

}  // namespace tavrel::audio
