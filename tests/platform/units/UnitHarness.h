#pragma once
// Drives a unit over whole signals in blocks, feeding its input from vectors.
#include <algorithm>
#include <vector>

#include "platform/units/AudioUnitV2.h"
#include "platform/units/AudioUnitV3.h"

namespace tavrel::units::testing {

struct Stereo {
    std::vector<float> l, r;
};

// Feeds `block` frames from `at` of `signal` into whatever list the unit asks to fill.
struct Feed {
    const Stereo* signal = nullptr;
    size_t at = 0;

    static OSStatus fill(Feed* f, uint32_t frames, audio::AudioBufferList* list) {
        const std::vector<float>* src[2] = {&f->signal->l, &f->signal->r};
        for (uint32_t b = 0; b < std::min<uint32_t>(list->numberBuffers, 2); ++b) {
            auto* dst = static_cast<float*>(list->buffers[b].data);
            for (uint32_t i = 0; i < frames; ++i) dst[i] = (*src[b])[f->at + i];
        }
        return audio::noErr;
    }
    static OSStatus v2(void* ctx, uint32_t, uint32_t frames, audio::AudioBufferList* list) {
        return fill(static_cast<Feed*>(ctx), frames, list);
    }
    static OSStatus v3(void* ctx, uint32_t frames, int64_t, audio::AudioBufferList* list) {
        return fill(static_cast<Feed*>(ctx), frames, list);
    }
};

// Renders `in` in blocks; `renderBlock(frames, list)` renders one block into `list`.
template <typename RenderBlock>
Stereo renderBlocks(Feed& feed, const Stereo& in, uint32_t block, RenderBlock renderBlock) {
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    feed.signal = &in;
    for (feed.at = 0; feed.at < in.l.size(); feed.at += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, in.l.size() - feed.at));
        audio::AudioBuffer bufs[2] = {{1, n * 4, out.l.data() + feed.at}, {1, n * 4, out.r.data() + feed.at}};
        audio::AudioBufferList list{2, bufs};
        if (renderBlock(n, &list) != audio::noErr) return {};
    }
    return out;
}

// Through a v2 unit whose input callback is `feed` (already set up).
inline Stereo renderV2(AudioUnitV2& unit, Feed& feed, const Stereo& in, uint32_t block) {
    return renderBlocks(feed, in, block,
                        [&](uint32_t n, audio::AudioBufferList* list) { return unit.render(0, n, list); });
}

inline Stereo renderV3(AudioUnitV3& unit, const Stereo& in, uint32_t block) {
    Feed feed;
    PullInputBlock pull{&Feed::v3, &feed};
    return renderBlocks(feed, in, block,
                        [&](uint32_t n, audio::AudioBufferList* list) { return unit.render(n, 0, list, &pull); });
}

inline Stereo impulse(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    s.l[0] = s.r[0] = 1.0f;
    return s;
}

}  // namespace tavrel::units::testing
