// mpeg4_bench FILE [REPEATS]: frames per second of the own MPEG-4 Part 2 decoder against
// libavcodec's mpeg4 decoder (one thread), on the packets of the file's first video stream.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/mpeg4/mp4_decode.h"

namespace {
struct Track {
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
};

bool read_track(const char *path, Track *track) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || format->streams[index]->codecpar->codec_id != AV_CODEC_ID_MPEG4) {
        avformat_close_input(&format);
        return false;
    }
    AVCodecParameters *par = format->streams[index]->codecpar;
    track->width = par->width;
    track->height = par->height;
    track->extradata.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index)
            track->packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return true;
}

// The decoder reads up to 8 bytes past the data it is given.
std::vector<uint8_t> padded(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data);
    out.resize(data.size() + 8, 0);
    return out;
}

// Pictures handed out by the own decoder in one pass (B-VOPs decoded, as in display order).
size_t run_own(const Track &track, const std::vector<std::vector<uint8_t>> &units) {
    const uint32_t xvid = 'X' | ('V' << 8) | ('I' << 16) | (uint32_t('D') << 24);
    if (m4vdec_open(track.width, track.height, xvid, 500, 0) != 1) return 0;
    size_t pictures = 0;
    uint8_t *y, *cb, *cr;
    int stride;
    for (const std::vector<uint8_t> &unit : units)
        if (m4vdec_decode(1, unit.data(), int(unit.size() - 8), &y, &cb, &cr, &stride, 0)) ++pictures;
    m4vdec_close(1);
    return pictures;
}

size_t run_libavcodec(const Track &track) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->width = track.width;
    context->height = track.height;
    if (!track.extradata.empty()) {
        context->extradata =
            static_cast<uint8_t *>(av_mallocz(track.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, track.extradata.data(), track.extradata.size());
        context->extradata_size = int(track.extradata.size());
    }
    size_t pictures = 0;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        for (const std::vector<uint8_t> &data : track.packets) {
            av_new_packet(packet, int(data.size()));
            std::memcpy(packet->data, data.data(), data.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) ++pictures;
        }
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0) ++pictures;
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&context);
    return pictures;
}

template <typename F>
void measure(const char *name, int repeats, F run) {
    auto start = std::chrono::steady_clock::now();
    size_t pictures = 0;
    for (int i = 0; i < repeats; ++i) pictures += run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-12s %8zu pictures %8.3f s %10.1f pictures/s\n", name, pictures, seconds,
                seconds > 0 ? double(pictures) / seconds : 0.0);
}
}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpeg4_bench FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    av_log_set_level(AV_LOG_ERROR);
    Track track;
    if (!read_track(argv[1], &track)) {
        std::fprintf(stderr, "mpeg4_bench: cannot read an MPEG-4 Part 2 video stream from %s\n", argv[1]);
        return 1;
    }
    // A container may keep the VOL header only beside the packets: hand it over first.
    std::vector<std::vector<uint8_t>> units;
    if (!track.extradata.empty()) units.push_back(padded(track.extradata));
    for (const std::vector<uint8_t> &packet : track.packets) units.push_back(padded(packet));
    std::printf("%s: %dx%d, %zu packets\n", argv[1], track.width, track.height, track.packets.size());
    measure("own", repeats, [&] { return run_own(track, units); });
    measure("libavcodec", repeats, [&] { return run_libavcodec(track); });
    return 0;
}
