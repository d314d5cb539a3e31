#include "Tavrel/library/WaveformBins.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavrel {

namespace {

// Reads the file forward a block at a time; frames are asked for in rising order (a bin may ask
// again for the frame the one before it asked for, which is still in the block).
class ForwardFrames {
public:
    ForwardFrames(audio::AudioFileReader& file, std::int64_t blockFrames)
        : file_(file), channels_(file.channels()), block_(static_cast<std::size_t>(blockFrames * file.channels())) {}

    // The frame's samples, or null past the end of what the file held. Sets failed() on a read error.
    const float* frame(std::int64_t f) {
        while (f >= blockEnd_ && !ended_) readNext();
        if (f < blockStart_ || f >= blockEnd_) return nullptr;
        return block_.data() + (f - blockStart_) * channels_;
    }
    bool failed() const { return failed_; }

private:
    void readNext() {
        const std::int64_t capacity = static_cast<std::int64_t>(block_.size()) / channels_;
        std::string error;
        const std::int64_t got = file_.read(block_.data(), capacity, &error);
        if (got <= 0) {
            ended_ = true;
            failed_ = got < 0;
            return;
        }
        blockStart_ = blockEnd_;
        blockEnd_ += got;
    }

    audio::AudioFileReader& file_;
    const int channels_;
    std::vector<float> block_;
    std::int64_t blockStart_ = 0, blockEnd_ = 0;  // the frames now in block_
    bool ended_ = false, failed_ = false;
};

}  // namespace

std::vector<float> waveformBins(audio::AudioFileReader& file, int count, std::int64_t blockFrames) {
    const std::int64_t frames = file.frames();
    if (frames <= 0 || count <= 0 || file.channels() <= 0 || blockFrames <= 0) return {};
    const std::int64_t n = count;
    ForwardFrames reader(file, blockFrames);
    std::vector<float> bins(static_cast<std::size_t>(n), 0.0f);
    for (std::int64_t i = 0; i < n; ++i) {
        // int64 throughout: i × frames stays far inside its range for any real file.
        const std::int64_t start = i * frames / n;
        const std::int64_t end = std::max(start + 1, (i + 1) * frames / n);
        const std::int64_t span = end - start;
        const std::int64_t step = span < 64 ? 1 : span / 64;
        float peak = 0.0f;
        for (std::int64_t f = start; f < end; f += step) {
            const float* samples = reader.frame(f);
            if (!samples) break;
            for (int c = 0; c < file.channels(); ++c) {
                const float magnitude = std::fabs(samples[c]);
                if (std::isfinite(magnitude)) peak = std::max(peak, magnitude);
            }
        }
        if (reader.failed()) return {};
        bins[static_cast<std::size_t>(i)] = peak;
    }
    return bins;
}

}  // namespace tavrel
