#include "platform/mediaplayer/mp_movie_decoder.h"

#include <algorithm>
#include <chrono>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace mp {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

// A stop request ends a blocking read (network content).
int interrupted(void *decoder_stop) {
    return static_cast<std::atomic<bool> *>(decoder_stop)->load() ? 1 : 0;
}

Format open_content(const std::string &location, std::atomic<bool> *stop) {
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) return nullptr;
    if (stop) raw->interrupt_callback = {interrupted, stop};
    if (avformat_open_input(&raw, location.c_str(), nullptr, nullptr) < 0) return nullptr;
    Format context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return context;
}

Codec open_decoder(const AVStream *stream) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    Codec context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

uint8_t clamp_byte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// 4:2:0 pictures only (what the movie files carry); BT.601 studio range.
bool picture_to_bitmap(const AVFrame *frame, cg::Bitmap *bitmap) {
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return false;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > 8192 || frame->height > 8192) return false;
    *bitmap = cg::Bitmap(frame->width, frame->height);
    for (int y = 0; y < frame->height; y++) {
        const uint8_t *luma = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        const uint8_t *cb = frame->data[1] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[1];
        const uint8_t *cr = frame->data[2] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[2];
        for (int x = 0; x < frame->width; x++) {
            int c = 298 * (luma[x] - 16), d = cb[x / 2] - 128, e = cr[x / 2] - 128;
            uint8_t red = clamp_byte((c + 409 * e + 128) >> 8);
            uint8_t green = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
            uint8_t blue = clamp_byte((c + 516 * d + 128) >> 8);
            bitmap->at(x, y) = 0xFF000000u | cg::rgb(red, green, blue);
        }
    }
    return true;
}

}  // namespace

bool MovieDecoder::probe(const std::string &location) {
    Format context = open_content(location, nullptr);
    if (!context) return false;
    for (unsigned i = 0; i < context->nb_streams; i++) {
        enum AVMediaType type = context->streams[i]->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
            avcodec_find_decoder(context->streams[i]->codecpar->codec_id))
            return true;
    }
    return false;
}

MovieDecoder::MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                           std::function<void()> on_end)
    : location_(std::move(location)), on_picture_(std::move(on_picture)), on_end_(std::move(on_end)) {
    thread_ = std::thread([this] { run(); });
}

MovieDecoder::~MovieDecoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MovieDecoder::run() {
    auto start = std::chrono::steady_clock::now();
    auto wait_for = [&](double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::max(seconds, 0.0)));
        return !wake_.wait_until(lock, due, [this] { return stop_.load(); });
    };

    Format context = open_content(location_, &stop_);
    int video = context ? av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    Codec decoder = video >= 0 ? open_decoder(context->streams[video]) : nullptr;
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    double last = 0, base = 0;
    bool based = false;
    bool ok = context && packet && frame;
    while (ok && !stop_.load()) {
        int read = av_read_frame(context.get(), packet.get());
        if (read >= 0 && packet->stream_index != video) {
            // Content with no picture plays for its sound's length.
            if (packet->pts != AV_NOPTS_VALUE)
                last =
                    std::max(last, packet->pts * av_q2d(context->streams[packet->stream_index]->time_base));
            av_packet_unref(packet.get());
            continue;
        }
        if (!decoder) {
            if (read < 0) break;
            av_packet_unref(packet.get());
            continue;
        }
        // At the end the decoder is drained.
        if (avcodec_send_packet(decoder.get(), read >= 0 ? packet.get() : nullptr) < 0 && read < 0) break;
        av_packet_unref(packet.get());
        while (!stop_.load() && avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            int64_t pts = frame->best_effort_timestamp;
            double at = pts == AV_NOPTS_VALUE ? last : pts * av_q2d(context->streams[video]->time_base);
            // Times count from the first picture.
            if (!based) base = at;
            based = true;
            last = at;
            at -= base;
            cg::Bitmap bitmap;
            bool shown = picture_to_bitmap(frame.get(), &bitmap);
            av_frame_unref(frame.get());
            if (!wait_for(at)) break;
            if (shown) on_picture_(std::move(bitmap));
        }
        if (read < 0) break;
    }
    if (ok && !decoder) wait_for(last);
    if (!stop_.load()) on_end_();
}

}  // namespace mp
