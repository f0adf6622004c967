#pragma once
// What the video decoder benches share: the packets of a file's first video stream, libavcodec's
// decoder of the same codec as the yardstick (one thread), and the timing line.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

struct BenchTrack {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
};

inline bool bench_read_video_track(const char *path, BenchTrack *track) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
    int index = avformat_find_stream_info(format, nullptr) < 0
                    ? -1
                    : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return false;
    }
    AVCodecParameters *par = format->streams[index]->codecpar;
    track->codec = par->codec_id;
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

// Pictures libavcodec's decoder of the track's codec gives in one pass, drained at the end.
inline size_t bench_run_libavcodec(const BenchTrack &track) {
    const AVCodec *codec = avcodec_find_decoder(track.codec);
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

// Prints the timing line and returns the pictures per second.
template <typename F>
double bench_measure(const char *name, int repeats, F run) {
    auto start = std::chrono::steady_clock::now();
    size_t pictures = 0;
    for (int i = 0; i < repeats; ++i) pictures += run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = seconds > 0 ? double(pictures) / seconds : 0.0;
    std::printf("%-12s %8zu pictures %8.3f s %10.1f pictures/s\n", name, pictures, seconds, rate);
    return rate;
}

// libavcodec's rate with its SIMD code and without it (ffmpeg's "-cpuflags 0"), and the own
// decoder's rate against both.
inline void bench_compare_libavcodec(const BenchTrack &track, int repeats, double own) {
    double lavc = bench_measure("libavcodec", repeats, [&] { return bench_run_libavcodec(track); });
    av_force_cpu_flags(0);
    double plain = bench_measure("lavc nosimd", repeats, [&] { return bench_run_libavcodec(track); });
    av_force_cpu_flags(-1);
    if (lavc > 0 && plain > 0)
        std::printf("own / libavcodec %.2f, own / libavcodec without SIMD %.2f\n", own / lavc, own / plain);
}
