// The movie module (libtavrel-media.so): every FFmpeg call of the app, behind MovieModule.
// [SECTION] FFmpeg helpers
// [SECTION] Set-up: the file, the streams, the encoders
// [SECTION] Video: BGRA → yuv420p → H.264
// [SECTION] Audio: float → 48 kHz planar → AAC
// [SECTION] The module's entry
#include "platform/media/MovieModule.h"
#include "platform/media/TripledYUV.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <libyuv/convert.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel::media {

// ---- [SECTION] FFmpeg helpers ----

namespace {

std::string avError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Converts and encodes one drawn frame on its own thread while the caller draws the next:
// drawing and encoding each take most of a frame's time, and neither waits for the other.
class FrameWorker {
public:
    FrameWorker() : thread_([this] { loop(); }) {}
    ~FrameWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FrameWorker(const FrameWorker&) = delete;
    FrameWorker& operator=(const FrameWorker&) = delete;

    // Waits for the job before, then starts `job`. The job's error comes back from wait().
    void start(std::function<std::string()> job) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !job_; });
        job_ = std::move(job);
        changed_.notify_all();
    }
    // Waits until no job runs; returns the first error since the last wait() and clears it.
    std::string wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !job_; });
        return std::exchange(error_, {});
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || job_; });
            if (!job_) return;  // stopping, nothing left
            auto job = job_;
            lock.unlock();
            std::string error = job();
            lock.lock();
            if (error_.empty()) error_ = std::move(error);
            job_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<std::string()> job_;  // guarded by mutex_; set while a job waits or runs
    std::string error_;                 // guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
    std::thread thread_;                // last: it starts once the rest exists
};

}  // namespace

// One movie being written: the muxer, the encoders and the buffers between them.
struct Movie final : MovieEncoder {
    FramePixels framePixels() override;
    std::string appendFrame(int64_t time, std::optional<ChangedRows> changed) override;
    void setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height) override;
    std::string appendTripled(const std::uint8_t* bgra, int width, int height, int stride, int64_t time) override;
    std::string finishVideo(std::optional<int64_t> endTime) override;
    std::string appendAudio(const float* interleaved, int64_t frames) override;
    std::string finishAudio() override;
    double audioSeconds() const override;
    std::string finish() override;

    AVFormatContext* fmt = nullptr;
    std::mutex muxLock;  // the two encoders hand packets to the one muxer
    bool headerWritten = false;
    bool finished = false;

    // Video, written by the video thread; the worker converts and encodes one frame while the
    // caller draws the next into the other picture.
    AVStream* videoStream = nullptr;
    AVCodecContext* videoEncoder = nullptr;
    std::array<AVFrame*, 2> bgra{};
    std::array<bool, 2> bgraHeld{};  // the picture holds a frame appended earlier
    int drawBGRA = 0;                // the picture framePixels() hands out
    std::optional<int64_t> lastTime;
    std::unique_ptr<FrameWorker> worker;
    // The worker's alone between start() and wait().
    std::array<AVFrame*, 2> yuv{};
    std::array<bool, 2> yuvWhole{};  // the picture holds an earlier frame's whole conversion
    int nextYUV = 0;
    AVFrame* pending = nullptr;  // converted, waiting for the next time to learn its length
    int64_t pendingTime = 0;
    int64_t lastLength = 0;
    std::map<int64_t, int64_t> lengths;  // frame time → its length, for the packets
    // appendTripled's copies of the caller's pictures, one per frame in flight, and their
    // conversion (the worker's alone once frames come).
    std::array<std::vector<std::uint8_t>, 2> small;
    int nextSmall = 0;
    TripledYUV tripled;
    // The newest packet in decode order is held back: the muxer takes the stream's length from
    // the last one it gets, which with reordered frames is not the frame shown last.
    Packet heldVideo{av_packet_alloc()};
    bool holdingVideo = false;
    std::optional<int64_t> firstVideoDts;
    int64_t videoEnd = 0;  // the latest frame time plus its length
    bool videoDone = true;

    // Audio, written by the audio thread.
    AVStream* audioStream = nullptr;
    AVCodecContext* audioEncoder = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* audioFrame = nullptr;
    int inputChannels = 2;
    int64_t audioTime = 0;  // samples sent to the encoder
    std::atomic<int64_t> samplesOut{0};
    std::vector<float> stereo;  // mono widened to both sides
    bool audioDone = true;

    ~Movie() override {
        worker.reset();  // the frame in hand finishes before anything it uses goes
        if (fmt) {
            if (headerWritten && !finished) av_write_trailer(fmt);
            if (fmt->pb) avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
        avcodec_free_context(&videoEncoder);
        avcodec_free_context(&audioEncoder);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&bgra[0]);
        av_frame_free(&bgra[1]);
        av_frame_free(&yuv[0]);
        av_frame_free(&yuv[1]);
        av_frame_free(&audioFrame);
    }

    std::string write(AVPacket* packet, AVCodecContext* encoder, AVStream* stream) {
        av_packet_rescale_ts(packet, encoder ? encoder->time_base : stream->time_base, stream->time_base);
        packet->stream_index = stream->index;
        std::lock_guard lock(muxLock);
        int rc = av_interleaved_write_frame(fmt, packet);
        return rc < 0 ? avError("Writing the movie failed", rc) : std::string();
    }

    // Sends `frame` (none: flush) and writes what comes out.
    std::string encode(AVCodecContext* encoder, AVStream* stream, AVFrame* frame, bool video) {
        int rc = avcodec_send_frame(encoder, frame);
        if (rc < 0) return avError(video ? "The video encoder failed" : "The audio encoder failed", rc);
        Packet packet(av_packet_alloc());
        if (!packet) return "Out of memory.";
        for (;;) {
            rc = avcodec_receive_packet(encoder, packet.get());
            if (rc == AVERROR(EAGAIN)) return {};
            if (rc == AVERROR_EOF) return video ? writeLastVideo(encoder, stream) : std::string();
            if (rc < 0) return avError(video ? "The video encoder failed" : "The audio encoder failed", rc);
            if (video) {
                auto it = lengths.find(packet->pts);
                if (it != lengths.end()) {
                    packet->duration = it->second;
                    lengths.erase(it);
                }
                videoEnd = std::max(videoEnd, packet->pts + packet->duration);
                if (!firstVideoDts) firstVideoDts = packet->dts;
                std::string error = holdingVideo ? write(heldVideo.get(), encoder, stream) : std::string();
                av_packet_move_ref(heldVideo.get(), packet.get());
                holdingVideo = true;
                if (!error.empty()) return error;
                continue;
            }
            std::string error = write(packet.get(), encoder, stream);
            av_packet_unref(packet.get());
            if (!error.empty()) return error;
        }
    }

    // The held packet lasts until the latest frame's end, counted from the stream's first
    // decode time as the muxer counts.
    std::string writeLastVideo(AVCodecContext* encoder, AVStream* stream) {
        if (!holdingVideo) return {};
        holdingVideo = false;
        AVPacket* last = heldVideo.get();
        last->duration = std::max(last->duration, videoEnd - (last->dts - *firstVideoDts));
        std::string error = write(last, encoder, stream);
        av_packet_unref(last);
        return error;
    }

    std::string startFrame(int64_t time, std::function<std::string(AVFrame* out)> convert);

    std::string sendPending(int64_t length) {
        pending->pts = pendingTime;
        lengths[pendingTime] = length;
        lastLength = length;
        AVFrame* frame = std::exchange(pending, nullptr);
        return encode(videoEncoder, videoStream, frame, true);
    }

    std::string encodeAudioFrames(bool flush) {
        const int size = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024;
        while (av_audio_fifo_size(fifo) >= size || (flush && av_audio_fifo_size(fifo) > 0)) {
            int n = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(audioFrame);
            audioFrame->nb_samples = n;
            audioFrame->format = audioEncoder->sample_fmt;
            av_channel_layout_copy(&audioFrame->ch_layout, &audioEncoder->ch_layout);
            audioFrame->sample_rate = audioEncoder->sample_rate;
            int rc = av_frame_get_buffer(audioFrame, 0);
            if (rc < 0) return avError("Audio frame", rc);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), n) < n)
                return "Audio buffer read failed.";
            audioFrame->pts = audioTime;
            audioTime += n;
            std::string error = encode(audioEncoder, audioStream, audioFrame, false);
            if (!error.empty()) return error;
        }
        return {};
    }

    // Resamples `frames` stereo frames (none: the resampler's tail) into the FIFO.
    std::string resample(const float* stereoFrames, int frames) {
        const int out = swr_get_out_samples(swr, frames);
        if (out <= 0) return {};
        uint8_t** planes = nullptr;
        int rc = av_samples_alloc_array_and_samples(&planes, nullptr, 2, out, AV_SAMPLE_FMT_FLTP, 0);
        if (rc < 0) return avError("Audio buffer", rc);
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereoFrames)};
        int got = swr_convert(swr, planes, out, stereoFrames ? in : nullptr, frames);
        std::string error;
        if (got < 0)
            error = avError("Resampling failed", got);
        else if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), got) < got)
            error = "Audio buffer write failed.";
        else
            samplesOut.fetch_add(got, std::memory_order_relaxed);
        av_freep(&planes[0]);
        av_freep(&planes);
        return error;
    }
};

// ---- [SECTION] Set-up ----

namespace {

std::string openVideo(Movie& m, const VideoFormat& v) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return "No H.264 encoder (libx264) in this FFmpeg.";
    if (v.width <= 0 || v.height <= 0 || v.width % 2 || v.height % 2)
        return "The movie size must be even and positive.";
    m.videoStream = avformat_new_stream(m.fmt, nullptr);
    m.videoEncoder = avcodec_alloc_context3(codec);
    if (!m.videoStream || !m.videoEncoder) return "Out of memory.";
    AVCodecContext* c = m.videoEncoder;
    c->width = v.width;
    c->height = v.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, v.timeScale};
    c->framerate = av_d2q(v.frameRate, 1000);
    if (v.bitRate > 0) c->bit_rate = v.bitRate;
    if (v.maxBitRate > 0) {
        c->rc_max_rate = v.maxBitRate;
        c->rc_buffer_size = static_cast<int>(std::min<int64_t>(2 * v.maxBitRate, INT_MAX));
    }
    c->thread_count = v.threads;
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", v.preset.c_str(), 0);
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return avError("The H.264 encoder would not open", rc);
    avcodec_parameters_from_context(m.videoStream->codecpar, c);
    m.videoStream->time_base = c->time_base;

    // Two of each: one picture is drawn while the other is converted, and the frame converted
    // last waits for the next one's time to learn its length.
    for (auto* pictures : {&m.bgra, &m.yuv})
        for (AVFrame*& f : *pictures) {
            f = av_frame_alloc();
            if (!f) return "Out of memory.";
            f->format = pictures == &m.bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
            f->width = v.width;
            f->height = v.height;
            if ((rc = av_frame_get_buffer(f, 0)) < 0) return avError("Frame buffer", rc);
        }
    m.worker = std::make_unique<FrameWorker>();
    m.videoDone = false;
    return {};
}

std::string openAudio(Movie& m, const AudioFormat& a) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return "No AAC encoder in this FFmpeg.";
    if (a.inputRate <= 0 || a.outputRate <= 0 || a.inputChannels < 1 || a.inputChannels > 2)
        return "Unsupported audio format.";
    m.audioStream = avformat_new_stream(m.fmt, nullptr);
    m.audioEncoder = avcodec_alloc_context3(codec);
    if (!m.audioStream || !m.audioEncoder) return "Out of memory.";
    AVCodecContext* c = m.audioEncoder;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = a.outputRate;
    c->bit_rate = a.bitRate;
    c->time_base = {1, a.outputRate};
    av_channel_layout_default(&c->ch_layout, 2);
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return avError("The AAC encoder would not open", rc);
    avcodec_parameters_from_context(m.audioStream->codecpar, c);
    m.audioStream->time_base = c->time_base;

    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    rc = swr_alloc_set_opts2(&m.swr, &stereo, AV_SAMPLE_FMT_FLTP, a.outputRate, &stereo, AV_SAMPLE_FMT_FLT, a.inputRate,
                             0, nullptr);
    if (rc < 0 || (rc = swr_init(m.swr)) < 0) return avError("The resampler would not open", rc);
    m.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    m.audioFrame = av_frame_alloc();
    if (!m.fifo || !m.audioFrame) return "Out of memory.";
    m.inputChannels = a.inputChannels;
    m.audioDone = false;
    return {};
}

std::unique_ptr<Movie> openMovie(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
                                 const std::optional<AudioFormat>& audio, std::string* error) {
    auto m = std::make_unique<Movie>();
    int rc = avformat_alloc_output_context2(&m->fmt, nullptr, "mp4", path.c_str());
    if (rc < 0 || !m->fmt) {
        *error = avError("Could not create the movie", rc);
        return nullptr;
    }
    std::string e;
    if (video) e = openVideo(*m, *video);
    if (e.empty() && audio) e = openAudio(*m, *audio);
    if (e.empty() && (rc = avio_open(&m->fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        e = avError("Could not create the movie file", rc);
    if (e.empty()) {
        if ((rc = avformat_write_header(m->fmt, nullptr)) < 0)
            e = avError("Could not start writing the movie", rc);
        else
            m->headerWritten = true;
    }
    if (!e.empty()) {
        *error = e;
        return nullptr;
    }
    return m;
}

}  // namespace

namespace {
void quietFFmpeg() {
    // FFmpeg's own chatter (x264's statistics) stays off the console; failures come back as values.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::unique_ptr<MovieEncoder> createMovie(const std::filesystem::path& path, const std::optional<VideoFormat>& video,
                                          const std::optional<AudioFormat>& audio, std::string* error) {
    quietFFmpeg();
    return openMovie(path, video, audio, error);
}
}  // namespace

// ---- [SECTION] Video ----

FramePixels Movie::framePixels() {
    Movie& m = *this;
    assert(m.bgra[0] && "the movie has no video stream");
    AVFrame* picture = m.bgra[m.drawBGRA];
    const uint8_t* before = picture->data[0];
    if (av_frame_make_writable(picture) < 0) return {};
    // A buffer made anew is not counted on to hold the frame.
    const bool held = m.bgraHeld[m.drawBGRA] && picture->data[0] == before;
    return {picture->data[0], picture->width, picture->height, picture->linesize[0], held};
}

// Hands the worker `convert` into the next YUV picture, then the encoding of the frame that waited
// for this one's time. Both kinds of frame come through here.
std::string Movie::startFrame(int64_t time, std::function<std::string(AVFrame* out)> convert) {
    Movie& m = *this;
    assert(m.videoEncoder && !m.videoDone && "appending to a finished video stream");
    if (m.lastTime && time <= *m.lastTime) return "Frame times must rise.";
    // The frame before failed: this one goes nowhere.
    if (std::string error = m.worker->wait(); !error.empty()) return error;
    m.worker->start([&m, time, convert = std::move(convert)]() -> std::string {
        AVFrame* out = m.yuv[m.nextYUV];
        if (std::string error = convert(out); !error.empty()) return error;
        if (m.pending) {
            std::string error = m.sendPending(time - m.pendingTime);
            if (!error.empty()) return error;
        }
        m.pending = out;
        m.pendingTime = time;
        m.nextYUV ^= 1;
        return {};
    });
    m.lastTime = time;
    return {};
}

std::string Movie::appendFrame(int64_t time, std::optional<ChangedRows> changed) {
    Movie& m = *this;
    AVFrame* drawn = m.bgra[m.drawBGRA];
    std::string error = startFrame(time, [&m, drawn, changed](AVFrame* out) -> std::string {
        const uint8_t* before = out->data[0];
        int rc = av_frame_make_writable(out);
        if (rc < 0) return avError("Frame buffer", rc);
        // Whole pairs of rows: each pair of luma rows shares one chroma row.
        int top = 0, bottom = drawn->height;
        if (changed && m.yuvWhole[m.nextYUV] && out->data[0] == before) {
            top = std::clamp(changed->top, 0, drawn->height) & ~1;
            bottom = std::clamp(changed->bottom, top, drawn->height);
            bottom = std::min(bottom + (bottom & 1), drawn->height);
        }
        m.yuvWhole[m.nextYUV] = false;  // until the conversion succeeds
        // BT.601 limited range, as the encoder's defaults assume; libyuv's vector code is several
        // times faster than libswscale's for this one conversion, which every frame pays.
        auto row = [](const AVFrame* f, int plane, int y) {
            return f->data[plane] + ptrdiff_t(y) * f->linesize[plane];
        };
        if (bottom > top && libyuv::ARGBToI420(row(drawn, 0, top), drawn->linesize[0], row(out, 0, top),
                                               out->linesize[0], row(out, 1, top / 2), out->linesize[1],
                                               row(out, 2, top / 2), out->linesize[2], drawn->width, bottom - top) != 0)
            return "The frame could not be converted.";
        m.yuvWhole[m.nextYUV] = true;
        return {};
    });
    if (!error.empty()) return error;
    m.bgraHeld[m.drawBGRA] = true;
    m.drawBGRA ^= 1;
    return {};
}

void Movie::setOverlay(const std::uint8_t* bgra, int stride, int left, int top, int width, int height) {
    assert(!lastTime && "the overlay is set before the first frame");
    // Only what lies on the movie.
    const int right = std::min(left + width, videoEncoder->width),
              bottom = std::min(top + height, videoEncoder->height);
    left = std::max(left, 0), top = std::max(top, 0);
    tripled.setOverlay(bgra, stride, left, top, right - left, bottom - top);
}

std::string Movie::appendTripled(const std::uint8_t* bgra, int width, int height, int stride, int64_t time) {
    Movie& m = *this;
    assert(m.videoEncoder && "the movie has no video stream");
    if (!bgra || width * 3 != m.videoEncoder->width || height * 3 != m.videoEncoder->height || stride < 4 * width)
        return "The picture is not a third of the movie's size.";
    // The caller's picture is copied: the worker converts it after this returns.
    std::vector<std::uint8_t>& copy = m.small[m.nextSmall];
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    copy.resize(rowBytes * height);
    for (int y = 0; y < height; ++y)
        std::copy_n(bgra + static_cast<ptrdiff_t>(y) * stride, rowBytes, copy.data() + y * rowBytes);
    const uint8_t* picture = copy.data();
    std::string error = startFrame(time, [&m, picture, width, height](AVFrame* out) -> std::string {
        int rc = av_frame_make_writable(out);
        if (rc < 0) return avError("Frame buffer", rc);
        // Not the BGRA path's conversion bit for bit: rows converted later by that path must not
        // count on it.
        m.yuvWhole[m.nextYUV] = false;
        if (!m.tripled.convert(picture, width, height, 4 * width, out->data, out->linesize))
            return "The frame could not be converted.";
        return {};
    });
    if (!error.empty()) return error;
    m.nextSmall ^= 1;
    return {};
}

std::string Movie::finishVideo(std::optional<int64_t> endTime) {
    Movie& m = *this;
    if (m.videoDone) return {};
    m.videoDone = true;
    if (std::string error = m.worker->wait(); !error.empty()) return error;
    if (m.pending) {
        int64_t oneFrame =
            m.lastLength > 0
                ? m.lastLength
                : std::max<int64_t>(1, std::llround(m.videoEncoder->time_base.den / av_q2d(m.videoEncoder->framerate)));
        int64_t length = endTime && *endTime > m.pendingTime ? *endTime - m.pendingTime : oneFrame;
        std::string error = m.sendPending(length);
        if (!error.empty()) return error;
    }
    return m.encode(m.videoEncoder, m.videoStream, nullptr, true);
}

// ---- [SECTION] Audio ----

std::string Movie::appendAudio(const float* interleaved, int64_t frames) {
    Movie& m = *this;
    assert(m.audioEncoder && !m.audioDone && "appending to a finished audio stream");
    constexpr int64_t kBlock = 8192;
    for (int64_t at = 0; at < frames; at += kBlock) {
        const int n = static_cast<int>(std::min(kBlock, frames - at));
        const float* src = interleaved + at * m.inputChannels;
        if (m.inputChannels == 1) {
            m.stereo.resize(static_cast<size_t>(n) * 2);
            for (int i = 0; i < n; ++i) m.stereo[2 * i] = m.stereo[2 * i + 1] = src[i];
            src = m.stereo.data();
        }
        std::string error = m.resample(src, n);
        if (error.empty()) error = m.encodeAudioFrames(false);
        if (!error.empty()) return error;
    }
    return {};
}

std::string Movie::finishAudio() {
    Movie& m = *this;
    if (m.audioDone) return {};
    m.audioDone = true;
    std::string error = m.resample(nullptr, 0);
    if (error.empty()) error = m.encodeAudioFrames(true);
    if (error.empty()) error = m.encode(m.audioEncoder, m.audioStream, nullptr, false);
    return error;
}

double Movie::audioSeconds() const {
    const Movie& m = *this;
    if (!m.audioEncoder) return 0;
    return static_cast<double>(m.samplesOut.load(std::memory_order_relaxed)) / m.audioEncoder->sample_rate;
}

std::string Movie::finish() {
    Movie& m = *this;
    assert(!m.finished && "finishing a movie twice");
    std::string error = finishVideo(std::nullopt);
    if (error.empty()) error = finishAudio();
    if (!error.empty()) return error;
    m.finished = true;
    int rc = av_write_trailer(m.fmt);
    int closed = avio_closep(&m.fmt->pb);
    if (rc < 0) return avError("Finishing the movie failed", rc);
    if (closed < 0) return avError("Closing the movie failed", closed);
    return {};
}

// ---- [SECTION] The module's entry ----

extern "C" __attribute__((visibility("default"))) const MovieModule* tavrel_movie_module() {
    static const MovieModule module{.create = createMovie};
    return &module;
}

}  // namespace tavrel::media
