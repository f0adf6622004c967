// mpeg4_bench FILE [REPEATS]: frames per second of the own MPEG-4 Part 2 decoder against
// libavcodec's mpeg4 decoder (one thread, with and without its SIMD code), on the packets of the
// file's first video stream.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/lavc_reference.h"
#include "codecs/mpeg4/mp4_decode.h"

namespace {
// The decoder reads up to 8 bytes past the data it is given.
std::vector<uint8_t> padded(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data);
    out.resize(data.size() + 8, 0);
    return out;
}

// Pictures handed out by the own decoder in one pass (B-VOPs decoded, as in display order).
size_t run_own(const BenchTrack &track, const std::vector<std::vector<uint8_t>> &units) {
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpeg4_bench FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    av_log_set_level(AV_LOG_ERROR);
    BenchTrack track;
    if (!bench_read_video_track(argv[1], &track) || track.codec != AV_CODEC_ID_MPEG4) {
        std::fprintf(stderr, "mpeg4_bench: cannot read an MPEG-4 Part 2 video stream from %s\n", argv[1]);
        return 1;
    }
    // A container may keep the VOL header only beside the packets: hand it over first.
    std::vector<std::vector<uint8_t>> units;
    if (!track.extradata.empty()) units.push_back(padded(track.extradata));
    for (const std::vector<uint8_t> &packet : track.packets) units.push_back(padded(packet));
    std::printf("%s: %dx%d, %zu packets\n", argv[1], track.width, track.height, track.packets.size());
    double own = bench_measure("own", repeats, [&] { return run_own(track, units); });
    bench_compare_libavcodec(track, repeats, own);
    return 0;
}
