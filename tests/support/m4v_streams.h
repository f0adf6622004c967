#pragma once
// MPEG-4 Part 2 test streams and the system's own decoder run over them: elementary streams cut
// into one packet per VOP, container packets, every picture handed out (as packed 4:2:0), and
// PSNR against ffmpeg's decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One packet per VOP; the stream headers in front of a VOP travel with it.
std::vector<std::vector<uint8_t>> m4v_split_vops(const std::vector<uint8_t> &stream);

struct M4vOutput {
    std::vector<std::vector<uint8_t>> pictures;  // packed width x height 4:2:0
    int packets_without_picture = 0;
    // Through the adapter: what empty packets gave after the last one, as at the stream's end.
    std::vector<std::vector<uint8_t>> drained;
};

// Opens the decoder at the size, feeds every packet (with zero padding after it) through its own
// entry, and closes it. Empty when it does not open.
M4vOutput m4v_decode_packets(const std::vector<std::vector<uint8_t>> &packets, int width, int height,
                             int skip_b, uint32_t fourcc = 0x44495658 /* "XVID" */);

// The same through the codec library's "mpeg4" descriptor, opened with the container's
// configuration record (extradata) when there is one.
M4vOutput m4v_decode_via_adapter(const std::vector<std::vector<uint8_t>> &packets, int width, int height,
                                 uint32_t fourcc = 0x44495658, const std::vector<uint8_t> &extradata = {});

// ffmpeg's own decoding of the same packets (one thread), for sample-exact comparisons.
M4vOutput lavc_decode_packets(const std::vector<std::vector<uint8_t>> &packets, int width, int height);

struct PlanesPsnr {
    double y = 0, u = 0, v = 0;
};
// dB per plane of two packed 4:2:0 pictures; infinite when equal.
PlanesPsnr yuv_psnr(const uint8_t *a, const uint8_t *b, int width, int height);
// Luma plus two chroma planes of (width + 1) / 2 by (height + 1) / 2 samples.
size_t yuv_frame_size(int width, int height);
