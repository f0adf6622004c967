#pragma once
// Crafted WMV input for the decoder's unit tests: a bit writer and a decoder whose programming
// interface is fed units of bytes that a test chooses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/wmv/api.h"
#include "codecs/wmv/context.h"

struct WmvBitWriter {
    std::vector<uint8_t> bytes;
    int used = 0;  // bits in the last byte

    void put(uint32_t value, int n);
    // "0101..." as bits.
    void put_bits(const std::string &pattern);
    std::vector<uint8_t> finish() const { return bytes; }
};

// A decoder behind its programming interface, with the input callback serving `units` one after
// the other (each delivered in pieces of at most 256 bytes).
struct CraftedDecoder {
    std::unique_ptr<wmvdec_api_record> api = std::make_unique<wmvdec_api_record>();
    std::vector<std::vector<uint8_t>> units;
    size_t unit = 0;
    size_t offset = 0;
    alignas(16) uint8_t staging[256];

    CraftedDecoder();
    ~CraftedDecoder();
    // Interface init for a FourCC ("WMV1", "WMV2", "WMV3") and size; the extradata goes first.
    int init(const char *fourcc, int width, int height, const std::vector<uint8_t> &extradata);
    int decode(const std::vector<uint8_t> &packet, uint32_t mode = WMVDEC_MODE_DECODE);
    wmvdec_ctx *ctx() const { return api->decoder; }
    // Starts the decoder's bit reader straight on `bytes`, for the parsers' own tests.
    void start_reader(const std::vector<uint8_t> &bytes);
};
