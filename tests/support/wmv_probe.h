#pragma once
// Reads a WMV stream's sequence header and every picture header with the WMV decoder's own
// parsers (no picture is decoded), for the header tests and the wmv_probe program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct WmvProbePicture {
    char type;  // 'I', 'P', 'B', 'b' (BI), 'S' (one-byte skip marker), '?' (header error)
    int pquant;
    int x8;
    int status;  // interface status of the header read
};

struct WmvProbe {
    int init_status = -1;
    std::string codec;                      // "wmv1", "wmv2" or "wmv3"
    std::vector<std::string> sequence;      // "name value" lines
    std::vector<WmvProbePicture> pictures;  // in stream order
};

// The codec name ffprobe gives the file's first video stream.
std::string wmv_probe_codec_name(const std::string &path);
WmvProbe wmv_probe_file(const std::string &path);
std::string wmv_probe_text(const WmvProbe &probe);
// Picture types in display order: each B or BI picture moves ahead of the anchor before it.
std::string wmv_display_order(const std::string &decode_order);

// Which macroblock path WMV3 P and B pictures take: the fast one wherever it applies (the
// decoder's default), or always the ordinary one.
enum class WmvInterPath { Default, Ordinary };

// Decodes the file's video with the WMV decoder through its programming interface: one I420
// frame of the coded size per packet that produced a picture, an empty one for the others, and
// when the whole track was decoded one more for a picture the decoder still held at its end.
std::vector<std::vector<uint8_t>> wmv_decode_file(const std::string &path, int *width, int *height,
                                                  size_t max_packets = SIZE_MAX,
                                                  WmvInterPath inter_path = WmvInterPath::Default);

// As wmv_decode_file, with `damage` applied to every packet before it is decoded.
std::vector<std::vector<uint8_t>> wmv_decode_file_damaged(const std::string &path, uint32_t seed,
                                                          int flips_per_packet);
