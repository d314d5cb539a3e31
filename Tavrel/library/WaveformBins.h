#pragma once
// The peak envelope of an audio file: the engine's bin rule over the file's frames, all channels
// folded into one magnitude per bin.
#include <cstdint>
#include <vector>

#include "platform/audio/AudioFile.h"

namespace tavrel {

// Frames held at once: memory stays at this many frames whatever the file's length.
inline constexpr std::int64_t kWaveformBlockFrames = 32768;

// Empty, or `count` values of 0 or more: bin i covers frames i·n/count up to the larger of that
// + 1 and (i+1)·n/count (n: the file's frame count), probed at every frame below 64 frames, else
// at every (span/64)-th. Samples that are not finite count as 0, and so do frames the header
// promised but the file did not hold. Empty for count 0, an empty file or a read error. The file
// must be at its start; it is read forward in blocks of `blockFrames`. Any thread.
std::vector<float> waveformBins(audio::AudioFileReader& file, int count,
                                std::int64_t blockFrames = kWaveformBlockFrames);

}  // namespace tavrel
