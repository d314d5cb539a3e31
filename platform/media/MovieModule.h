#pragma once
// The movie module: FFmpeg and its codec libraries (about a hundred shared libraries) live in
// libtavrel-media.so, loaded the first time a movie is written, so that starting the app does not
// load them. Only this folder sees this header.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MovieWriter.h"

namespace tavrel::media {

inline constexpr const char* kMovieModuleFile = "libtavrel-media.so";

// One open movie inside the module; MovieWriter forwards to it. Threads as MovieWriter says.
class MovieEncoder {
public:
    virtual ~MovieEncoder() = default;
    virtual FramePixels framePixels() = 0;
    virtual std::string appendFrame(int64_t time, std::optional<ChangedRows> changed) = 0;
    virtual void setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height) = 0;
    virtual std::string appendTripled(const std::uint8_t* bgra, int width, int height, int stride, int64_t time) = 0;
    virtual std::string finishVideo(std::optional<int64_t> endTime) = 0;
    virtual std::string appendAudio(const float* interleaved, int64_t frames) = 0;
    virtual std::string finishAudio() = 0;
    virtual double audioSeconds() const = 0;
    virtual std::string finish() = 0;
};

// What the module hands out. The app and the module come from one build; the version catches a
// module left from another one.
struct MovieModule {
    static constexpr int kVersion = 4;
    int version = kVersion;
    std::unique_ptr<MovieEncoder> (*create)(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
                                            const std::optional<AudioFormat>& audio, std::string* error) = nullptr;
};

// The module's one exported symbol.
inline constexpr const char* kMovieModuleEntry = "tavrel_movie_module";
using MovieModuleEntry = const MovieModule* (*)();

// Where the module is looked for, in order: beside the running program, then in each folder of
// the dynamic loader's search for the program (LD_LIBRARY_PATH, its run path, the system's).
std::vector<std::string> movieModuleCandidates();

// The module from the first candidate that loads; null with `error` set to a user-facing text
// when none does. Modules are never unloaded. Any thread.
const MovieModule* loadMovieModuleFrom(const std::vector<std::string>& candidates, std::string* error);

// The module from movieModuleCandidates(), loaded once; later calls repeat the first outcome.
// Any thread.
const MovieModule* movieModule(std::string* error);

}  // namespace tavrel::media
