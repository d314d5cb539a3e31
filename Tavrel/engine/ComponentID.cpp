#include "Tavrel/engine/ComponentID.h"

#include <algorithm>
#include <cctype>

namespace tavrel {

std::string componentIdentifierText(const units::AudioComponentDescription& d) {
    return std::to_string(d.componentType) + ":" + std::to_string(d.componentSubType) + ":" +
           std::to_string(d.componentManufacturer);
}

int compareCaseless(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<std::string> incompatibility(const char* prefix, const units::StreamFormat& f, double sampleRate) {
    if (f.sampleRate == sampleRate && f.channelsPerFrame == 2 && f.isFloat32() && !f.isInterleaved())
        return std::nullopt;
    return std::string(prefix) + " " + std::to_string(static_cast<long long>(f.sampleRate)) + "Hz " +
           std::to_string(f.channelsPerFrame) + "ch" + (f.isInterleaved() ? " interleaved" : "");
}

}  // namespace tavrel
