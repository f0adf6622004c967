/*
 * Edits an ASF file in place within a copy: it takes the preroll off the header's play duration
 * and adds it to the send time in each data packet. The file's length never changes, and any
 * layout that fails a check gives an empty string.
 */
#include "tests/support/asf_rewrite.h"

#include <algorithm>
#include <cstdint>

#include "base/asf_objects.h"
#include "base/byte_order.h"

namespace {
// The width in bytes of a data packet head's field of 2-bit length type `type`.
size_t field_width(int type) {
    static constexpr size_t widths[4] = {0, 1, 2, 4};
    // The mask lets callers pass flags merely shifted into place: 0x10 >> 3 is 2, a two-byte
    // field.
    return widths[type & 3];
}
}  // namespace

std::string asf_sent_as_vlc_sends(const std::string &file) {
    std::string out = file;
    auto *bytes = reinterpret_cast<uint8_t *>(out.data());
    const size_t size = out.size();
    if (size < 30 || !std::equal(asf_guid_header.begin(), asf_guid_header.end(), bytes)) return "";
    const uint64_t header_size = read_le64(bytes + 16);
    if (header_size > size || size - header_size < 50) return "";
    const auto properties = std::search(bytes, bytes + header_size, asf_guid_file_properties.begin(),
                                        asf_guid_file_properties.end());
    const size_t content = static_cast<size_t>(properties - bytes) + 24;
    // A failed search leaves `properties` at the header's end, so this test also rejects a header
    // without the object.
    if (content + 80 > header_size) return "";
    const uint64_t play = read_le64(bytes + content + 40), preroll_ms = read_le64(bytes + content + 56);
    const uint32_t packet_size = read_le32(bytes + content + 68);
    if (packet_size == 0 || packet_size != read_le32(bytes + content + 72)) return "";
    // Play duration counts 100 ns units and preroll milliseconds: 3000 ms takes off 30000000,
    // stopping at zero.
    write_le64(bytes + content + 40, play - std::min(play, preroll_ms * 10000));

    for (size_t packet = header_size + 50; packet + packet_size <= size; packet += packet_size) {
        size_t at = packet;
        // Optional error correction data comes first, its length in the low four bits: 0x82 skips
        // three bytes.
        if (bytes[at] & 0x80) at += 1 + (bytes[at] & 0x0F);
        const int length_flags = bytes[at];
        // Passes the two flag bytes and the variable-width packet length, sequence and padding
        // fields, which puts `at` on the send time.
        at += 2 + field_width(length_flags >> 5) + field_width(length_flags >> 1) +
              field_width(length_flags >> 3);
        if (at + 4 > packet + packet_size) return "";
        write_le32(bytes + at, static_cast<uint32_t>(read_le32(bytes + at) + preroll_ms));
    }
    return out;
}
