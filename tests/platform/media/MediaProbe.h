#pragma once
// Checks movies the way a user's tools see them: ffprobe for streams and packet times, ffmpeg
// for decoded pixels. Both come with scripts/setup.
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrel::testing {

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string runCapture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline nlohmann::json probeJSON(const std::filesystem::path& movie, const std::string& options) {
    std::string text = runCapture("ffprobe -v error " + options + " -of json " + shellQuoted(movie.string()));
    return nlohmann::json::parse(text, nullptr, false);
}

// Every stream: codec_name, width, height, time_base, sample_rate, channels, nb_read_frames…
inline nlohmann::json probeStreams(const std::filesystem::path& movie, bool countFrames = false) {
    return probeJSON(movie, countFrames ? "-count_frames -show_streams" : "-show_streams")["streams"];
}

inline nlohmann::json streamOf(const nlohmann::json& streams, const std::string& type) {
    for (const auto& s : streams)
        if (s.value("codec_type", "") == type) return s;
    return {};
}

struct PacketTime {
    int64_t pts = 0;
};
// The first video stream's packets in presentation order, on the stream's time base.
inline std::vector<PacketTime> videoPacketTimes(const std::filesystem::path& movie) {
    auto j = probeJSON(movie, "-select_streams v:0 -show_entries packet=pts");
    std::vector<PacketTime> out;
    for (const auto& p : j["packets"]) out.push_back({p.value("pts", int64_t{0})});
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.pts < b.pts; });
    return out;
}

inline double streamSeconds(const nlohmann::json& stream) {
    return std::atof(stream.value("duration", std::string("0")).c_str());
}

// Decoded frame `index` as BGRA bytes, width × height × 4; empty when it cannot be decoded.
inline std::vector<uint8_t> decodedFrame(const std::filesystem::path& movie, int index, int width, int height) {
    std::string bytes = runCapture("ffmpeg -v error -i " + shellQuoted(movie.string()) + " -vf 'select=eq(n\\," +
                                   std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt bgra -");
    if (bytes.size() != static_cast<size_t>(width) * height * 4) return {};
    return {bytes.begin(), bytes.end()};
}

// Where a test keeps its movies: $TAVREL_TEST_ARTIFACTS, kept; else a folder of this process's
// own in the system temp (another checkout's tests may write the same names), removed at exit.
inline std::filesystem::path artifactsFolder(const std::string& name) {
    const char* root = std::getenv("TAVREL_TEST_ARTIFACTS");
    if (root && *root) {
        auto folder = std::filesystem::path(root) / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    static const struct Scratch {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("tavrel-test-artifacts-" + std::to_string(::getpid()));
        ~Scratch() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } scratch;
    auto folder = scratch.path / name;
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace tavrel::testing
