/*
 * Turns a component's three codes into text and back, orders names, and words the reason a stream
 * format is refused. The functions share no state, and parsing reports bad text by returning
 * nothing.
 */
#include "Tavrel/engine/ComponentID.h"

#include <algorithm>
#include <cctype>

namespace tavrel {

std::string componentIdentifierText(const units::AudioComponentDescription& d) {
    return std::to_string(d.componentType) + ":" + std::to_string(d.componentSubType) + ":" +
           std::to_string(d.componentManufacturer);
}

std::optional<units::AudioComponentDescription> parseComponentIdentifierText(const std::string& text) {
    uint32_t codes[3] = {};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // The third field runs to the end of the text, so in "1:2:3:4" it is "3:4" and the colon
        // fails the digit check.
        const size_t end = i < 2 ? text.find(':', at) : text.size();
        // UINT32_MAX has ten digits; with no more than that, the 64-bit sum cannot overflow, and
        // 4294967296 is still caught by the range check below.
        if (end == std::string::npos || end == at || end - at > 10) return std::nullopt;
        uint64_t v = 0;
        for (size_t k = at; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            v = v * 10 + uint64_t(text[k] - '0');
        }
        if (v > UINT32_MAX) return std::nullopt;
        codes[i] = uint32_t(v);
        at = end + 1;
    }
    return units::AudioComponentDescription{codes[0], codes[1], codes[2], 0, 0};
}

int compareCaseless(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, which is
        // undefined.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With the shared length equal, the shorter name sorts first: "Echo" against "echo 2" gives
    // -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::string> incompatibility(const char* prefix, const units::StreamFormat& f, double sampleRate) {
    if (f.sampleRate == sampleRate && f.channelsPerFrame == 2 && f.isFloat32() && !f.isInterleaved())
        return std::nullopt;
    return std::string(prefix) + " " + std::to_string(static_cast<long long>(f.sampleRate)) + "Hz " +
           std::to_string(f.channelsPerFrame) + "ch" + (f.isInterleaved() ? " interleaved" : "");
}

}  // namespace tavrel
