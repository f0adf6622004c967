// wmv_bench FILE [REPEATS]: frames per second of the WMV decoder against libavcodec's decoder of
// the same codec (one thread, with and without its SIMD code), on the packets of the file's first
// video stream. For WMV3 the decoder runs twice: with its fast macroblock path where it applies,
// and with the ordinary path forced.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/lavc_reference.h"
#include "codecs/wmv/api.h"
#include "codecs/wmv/context.h"

namespace {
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
size_t run_own(const BenchTrack &track, bool ordinary_path) {
    static uint32_t staging[64];
    auto api = std::make_unique<wmvdec_api_record>();
    wmvdec_api_default_memtab(api.get(), track.height, track.width);
    api->memtab.entries[0].block = staging;
    const char *fourcc = track.codec == AV_CODEC_ID_WMV1   ? "WMV1"
                         : track.codec == AV_CODEC_ID_WMV2 ? "WMV2"
                                                           : "WMV3";
    std::vector<uint8_t> header = track.codec == AV_CODEC_ID_WMV1 ? std::vector<uint8_t>() : track.extradata;
    Feed feed{&header, 0};
    api->input_callback = feed_input;
    api->input_user = &feed;
    api->api_version = wmvdec_api_version_from_fourcc(fourcc);
    api->width = uint16_t(track.width);
    api->height = uint16_t(track.height);
    size_t pictures = 0;
    if (wmvdec_api_init(api.get()) == 0) {
        if (api->decoder) api->decoder->force_ordinary_path = ordinary_path ? 1 : 0;
        for (const std::vector<uint8_t> &packet : track.packets) {
            feed.unit = &packet;
            feed.offset = 0;
            if (wmvdec_api_decode(api.get()) == 0 && api->picture_ready) ++pictures;
        }
        if (wmvdec_api_end_of_stream(api.get()) == 0 && api->picture_ready) ++pictures;
    }
    wmvdec_api_destroy(api.get());
    return pictures;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wmv_bench FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    BenchTrack track;
    if (!bench_read_video_track(argv[1], &track)) {
        std::fprintf(stderr, "wmv_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %dx%d, %zu packets\n", argv[1], track.width, track.height, track.packets.size());
    double own = bench_measure("own", repeats, [&] { return run_own(track, false); });
    if (track.codec == AV_CODEC_ID_WMV3)
        bench_measure("own, ordinary path", repeats, [&] { return run_own(track, true); });
    bench_compare_libavcodec(track, repeats, own);
    return 0;
}
