/*
 * Finds the index by searching the file for its names and overwrites the positions in place, so
 * the file's length and layout do not change.
 */
#include "tests/support/flv_index.h"

#include <bit>
#include <cstdint>

#include "base/byte_order.h"

std::string flv_with_index_places(std::string flv, FlvIndexPlaces places) {
    const size_t name = flv.find("filepositions"), index = flv.find("keyframes");
    if (name == std::string::npos || index == std::string::npos) return "";
    if (places == FlvIndexPlaces::left_out) {
        // Changes the last letter of "keyframes"; the name keeps its length, so the data around it
        // still parses.
        flv[index + 8] = 'z';
        return flv;
    }
    auto *bytes = reinterpret_cast<uint8_t *>(flv.data());
    // The 13 letters of the name are followed by an AMF0 strict array: type byte 0x0A, a 32-bit
    // big-endian count, then 9 bytes per number, a zero type byte and a big-endian double.
    size_t at = name + 13;
    if (at + 5 > flv.size() || bytes[at] != 0x0A) return "";
    const uint32_t count = read_be32(bytes + at + 1);
    at += 5;
    for (uint32_t i = 0; i < count; i++, at += 9) {
        if (at + 9 > flv.size() || bytes[at] != 0) return "";
        auto pos = static_cast<uint64_t>(std::bit_cast<double>(read_be64(bytes + at + 1)));
        if (places == FlvIndexPlaces::at_the_next_tag) {
            if (pos + 11 > flv.size()) return "";
            // Steps over the 11-byte tag header, the body with its 24-bit size and the 4-byte
            // trailing size: a tag at 13 with a 100-byte body leads to 128.
            pos += 11 + (uint64_t{bytes[pos + 1]} << 16 | uint64_t{bytes[pos + 2]} << 8 | bytes[pos + 3]) + 4;
        } else if (places == FlvIndexPlaces::past_the_end) {
            pos += flv.size();
        }
        const auto written = std::bit_cast<uint64_t>(static_cast<double>(pos));
        write_be32(bytes + at + 1, static_cast<uint32_t>(written >> 32));
        write_be32(bytes + at + 5, static_cast<uint32_t>(written));
    }
    return flv;
}
