#include "MovieEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace movie_maker {

namespace {

std::string reason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int writePacket(void* opaque, uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, buf + done, size_t(size - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return AVERROR(errno);
        done += int(w);
    }
    return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = lseek(fd, 0, SEEK_CUR);
        const off_t end = lseek(fd, 0, SEEK_END);
        lseek(fd, here, SEEK_SET);
        return end;
    }
    const off_t r = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

} // namespace

struct MovieEncoder::State {
    int fd = -1;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVIOContext* io = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t nextPts = 0;
    bool headerWritten = false;

    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format)
            avformat_free_context(format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Sends `f` (null: the end) and writes every packet the encoder has ready.
    bool send(const AVFrame* f, std::string& error) {
        int r = avcodec_send_frame(codec, f);
        if (r < 0) {
            error = "Cannot encode a frame: " + reason(r);
            return false;
        }
        for (;;) {
            r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                error = "Cannot encode a frame: " + reason(r);
                return false;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(format, packet);
            if (r < 0) {
                error = "Cannot write the movie: " + reason(r);
                return false;
            }
        }
    }
};

MovieEncoder::MovieEncoder() = default;
MovieEncoder::~MovieEncoder() = default;

bool MovieEncoder::open(int fd, const EncoderSettings& settings, std::string& error) {
    mState = std::make_unique<State>();
    State& s = *mState;
    s.fd = fd;

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) {
        error = "FFmpeg's libavcodec has no libx264 encoder";
        return false;
    }
    int r = avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr);
    if (r < 0 || !s.format) {
        error = "Cannot make an MP4 file: " + reason(r);
        return false;
    }
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.frame || !s.packet) {
        error = "Out of memory for the encoder";
        return false;
    }
    s.codec->width = settings.width;
    s.codec->height = settings.height;
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->time_base = AVRational{1, settings.fps};
    s.codec->framerate = AVRational{settings.fps, 1};
    s.codec->sample_aspect_ratio = AVRational{1, 1};
    s.codec->color_range = AVCOL_RANGE_MPEG;
    s.codec->colorspace = AVCOL_SPC_SMPTE170M;
    s.codec->color_primaries = AVCOL_PRI_BT709;
    s.codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    s.codec->thread_count = 0;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(s.codec->priv_data, "preset", settings.preset.c_str(), 0);
    av_opt_set_double(s.codec->priv_data, "crf", double(settings.crf), 0);
    r = avcodec_open2(s.codec, encoder, nullptr);
    if (r < 0) {
        error = "Cannot start the H.264 encoder: " + reason(r);
        return false;
    }

    s.stream = avformat_new_stream(s.format, nullptr);
    if (!s.stream) {
        error = "Out of memory for the movie's stream";
        return false;
    }
    s.stream->time_base = s.codec->time_base;
    s.stream->avg_frame_rate = s.codec->framerate;
    s.stream->r_frame_rate = s.codec->framerate;
    r = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (r < 0) {
        error = "Cannot set up the movie's stream: " + reason(r);
        return false;
    }

    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    s.io = buffer ? avio_alloc_context(buffer, kBufferSize, 1, &s.fd, nullptr, writePacket, seekFile) : nullptr;
    if (!s.io) {
        av_free(buffer);
        error = "Out of memory for the movie's output";
        return false;
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    r = avformat_write_header(s.format, nullptr);
    if (r < 0) {
        error = "Cannot write the movie: " + reason(r);
        return false;
    }
    s.headerWritten = true;

    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = settings.width;
    s.frame->height = settings.height;
    return true;
}

bool MovieEncoder::write(const Frame& frame, std::string& error) {
    State& s = *mState;
    // The encoder may keep a reference to a frame it was given, so each frame gets buffers of its own.
    av_frame_unref(s.frame);
    s.frame->format = AV_PIX_FMT_YUV420P;
    s.frame->width = frame.width;
    s.frame->height = frame.height;
    int r = av_frame_get_buffer(s.frame, 0);
    if (r < 0) {
        error = "Out of memory for a frame: " + reason(r);
        return false;
    }
    av_image_copy_plane(s.frame->data[0], s.frame->linesize[0], frame.y.data(), frame.yStride, frame.width,
                        frame.height);
    av_image_copy_plane(s.frame->data[1], s.frame->linesize[1], frame.u.data(), frame.cStride, frame.width / 2,
                        frame.height / 2);
    av_image_copy_plane(s.frame->data[2], s.frame->linesize[2], frame.v.data(), frame.cStride, frame.width / 2,
                        frame.height / 2);
    s.frame->pts = s.nextPts++;
    s.frame->color_range = AVCOL_RANGE_MPEG;
    s.frame->colorspace = AVCOL_SPC_SMPTE170M;
    return s.send(s.frame, error);
}

bool MovieEncoder::finish(std::string& error) {
    State& s = *mState;
    if (!s.send(nullptr, error))
        return false;
    const int r = av_write_trailer(s.format);
    if (r < 0) {
        error = "Cannot write the movie: " + reason(r);
        return false;
    }
    avio_flush(s.io);
    if (s.io->error < 0) {
        error = "Cannot write the movie: " + reason(s.io->error);
        return false;
    }
    return true;
}

} // namespace movie_maker
