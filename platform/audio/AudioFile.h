#pragma once
// Audio files through libsndfile.
//   [x] write: 16-bit PCM WAV, interleaved, clipping at full scale (never wrap-around)
//   [x] read: any format libsndfile reads, as 32-bit float, block by block; regular files only,
//       opened without waiting (a FIFO in a take's place must not hang start-up)
#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag;

namespace tavrel::audio {

class AudioFileWriter {
public:
    // Creates (or truncates) `path` as a 16-bit PCM WAV file. Null with `error` set on failure.
    static std::unique_ptr<AudioFileWriter> createWAV16(const std::string& path, double sampleRate, int channels,
                                                        std::string* error);
    ~AudioFileWriter();  // closes without reporting; call close() to learn about a failure
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends `frames` interleaved frames. False with `error` set when not all were written.
    bool write(const float* interleaved, int64_t frames, std::string* error);
    // Finishes the header and flushes the file to disk. False with `error` set on failure.
    bool close(std::string* error);

private:
    explicit AudioFileWriter(sf_private_tag* file, int channels, std::string path);
    sf_private_tag* file_;
    int channels_;
    std::string path_;
};

class AudioFileReader {
public:
    // Null with `error` set when the file is missing, not a regular file, or not audio.
    static std::unique_ptr<AudioFileReader> open(const std::string& path, std::string* error);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    int64_t frames() const { return frames_; }
    int channels() const { return channels_; }
    double sampleRate() const { return sampleRate_; }

    // Reads up to `frames` interleaved frames (channels() floats each) into `interleaved`.
    // Returns the frames read (0 at the end), or -1 with `error` set on a read error.
    int64_t read(float* interleaved, int64_t frames, std::string* error);

private:
    AudioFileReader(int fd, sf_private_tag* file, int64_t frames, int channels, double sampleRate);
    int fd_;  // ours: libsndfile reads it but does not close it
    sf_private_tag* file_;
    int64_t frames_;
    int channels_;
    double sampleRate_;
};

}  // namespace tavrel::audio
