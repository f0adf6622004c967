// h264_bench FILE [REPEATS]: pictures per second of the own H.264 decoder, driven through its
// codec-library descriptor as "avdec" drives it, against libavcodec's h264 decoder with one thread,
// once with its SIMD code and once with it off (the cpuflags 0 case), on the packets of the
// file's first video stream (Annex B or any container). Run by hand on a -O2 build. Baseline
// streams of the two sizes that matter:
//   ffmpeg -f lavfi -i testsrc2=size=480x320:rate=25 -t 10 -c:v libx264 -profile:v baseline b480.h264
//   ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 -c:v libx264 -profile:v baseline b720.h264

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/lavc_reference.h"
#include "decode/codeclib/codeclib.h"
#include "decode/h264_adapter.h"

namespace {
std::vector<uint8_t> padded(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data);
    out.resize(data.size() + codeclib_input_padding, 0);
    return out;
}

// Pictures the own decoder hands out in one pass (one per packet once the first is decoded).
size_t run_own(const BenchTrack &track, const std::vector<std::vector<uint8_t>> &packets) {
    CodeclibContext context;
    context.width = track.width;
    context.height = track.height;
    context.extradata = padded(track.extradata);
    context.extradata_size = static_cast<int>(track.extradata.size());
    if (codeclib_open(&context, &h264_adapter_codec) < 0) return 0;
    size_t pictures = 0;
    for (const std::vector<uint8_t> &packet : packets) {
        CodeclibFrame frame;
        int got = 0;
        codeclib_decode_video(&context, &frame, &got, packet.data(),
                              static_cast<int>(packet.size()) - codeclib_input_padding);
        if (got && frame.data[0]) ++pictures;
    }
    codeclib_close(&context);
    return pictures;
}
}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: h264_bench FILE [REPEATS]\n");
        return 2;
    }
    int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    av_log_set_level(AV_LOG_ERROR);
    codeclib_log_set_callback([](void *, int, const char *, va_list) {});
    BenchTrack track;
    if (!bench_read_video_track(argv[1], &track) || track.codec != AV_CODEC_ID_H264) {
        std::fprintf(stderr, "h264_bench: cannot read an H.264 video stream from %s\n", argv[1]);
        return 1;
    }
    std::vector<std::vector<uint8_t>> packets;
    for (const std::vector<uint8_t> &packet : track.packets) packets.push_back(padded(packet));
    std::printf("%s: %dx%d, %zu packets\n", argv[1], track.width, track.height, track.packets.size());
    double own = bench_measure("own", repeats, [&] { return run_own(track, packets); });
    bench_compare_libavcodec(track, repeats, own);
    return 0;
}
