// wmv_bench FILE [REPEATS]: frames per second of the WMV decoder against libavcodec's decoder of
// the same codec (one thread), on the packets of the file's first video stream.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/wmv/api.h"

namespace {
struct Track {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;
};

bool read_track(const char *path, Track *track) {
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    AVCodecParameters *par = format->streams[index]->codecpar;
    track->codec = par->codec_id;
    track->width = par->width;
    track->height = par->height;
    track->extradata.assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) track->packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return true;
}

struct Feed {
    const std::vector<uint8_t> *unit = nullptr;
    size_t offset = 0;
};

int32_t feed_input(int32_t maximum, uint8_t *destination, int32_t *end_flag, void *user) {
    Feed *feed = static_cast<Feed *>(user);
    size_t left = feed->unit->size() - feed->offset;
    size_t n = left < size_t(maximum) ? left : size_t(maximum);
    if (n) std::memcpy(destination, feed->unit->data() + feed->offset, n);
    feed->offset += n;
    *end_flag = feed->offset == feed->unit->size() ? 1 : 0;
    return int32_t(n);
}

// Pictures produced by the WMV decoder in one pass over the packets.
size_t run_own(const Track &track) {
    static uint32_t staging[64];
    auto api = std::make_unique<wmvdec_api_record>();
    wmvdec_api_default_memtab(api.get(), track.height, track.width);
    api->memtab.entries[0].block = staging;
    const char *fourcc = track.codec == AV_CODEC_ID_WMV1 ? "WMV1" : track.codec == AV_CODEC_ID_WMV2 ? "WMV2" : "WMV3";
    std::vector<uint8_t> header = track.codec == AV_CODEC_ID_WMV1 ? std::vector<uint8_t>() : track.extradata;
    Feed feed{&header, 0};
    api->input_callback = feed_input;
    api->input_user = &feed;
    api->api_version = wmvdec_api_version_from_fourcc(fourcc);
    api->width = uint16_t(track.width);
    api->height = uint16_t(track.height);
    size_t pictures = 0;
    if (wmvdec_api_init(api.get()) == 0) {
        for (const std::vector<uint8_t> &packet : track.packets) {
            feed.unit = &packet;
            feed.offset = 0;
            if (wmvdec_api_decode(api.get()) == 0 && api->picture_ready) ++pictures;
        }
    }
    wmvdec_api_destroy(api.get());
    return pictures;
}

size_t run_libavcodec(const Track &track) {
    const AVCodec *codec = avcodec_find_decoder(track.codec);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->width = track.width;
    context->height = track.height;
    if (!track.extradata.empty()) {
        context->extradata = static_cast<uint8_t *>(av_mallocz(track.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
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
        std::fprintf(stderr, "usage: wmv_bench FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    Track track;
    if (!read_track(argv[1], &track)) {
        std::fprintf(stderr, "wmv_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d, %zu packets\n", argv[1], track.width, track.height, track.packets.size());
    measure("own", repeats, [&] { return run_own(track); });
    measure("libavcodec", repeats, [&] { return run_libavcodec(track); });
    return 0;
}
