#pragma once
// The MPEG-4 ES descriptor carried by "esds" atoms (MP4 and QuickTime, also Matroska private
// data): object type, bit rates and the decoder-specific information the decoders need.

#include <cstddef>
#include <cstdint>
#include <vector>

struct EsdsInfo {
    uint8_t version = 0;
    uint32_t flags = 0;  // 24 bits
    uint16_t es_id = 0;
    uint8_t es_flags = 0;
    uint8_t object_type = 0;  // object type indication
    uint8_t stream_type = 0;  // the whole stream type byte (0x15 for audio)
    uint32_t buffer_size = 0;
    uint32_t max_bitrate = 0;
    uint32_t avg_bitrate = 0;
    // The announced lengths; the data holds that many bytes, zero where the payload ended first.
    uint16_t decoder_specific_length = 0;
    std::vector<uint8_t> decoder_specific;
    uint8_t sl_config_length = 0;
    std::vector<uint8_t> sl_config;
};

// 0 when the payload (the atom after its 8-byte header) held a usable descriptor, 1 when not.
int esds_parse(const uint8_t *payload, size_t length, EsdsInfo *info);
// Releases the copies; callers call it after every parse, successful or not.
void esds_free(EsdsInfo *info);
