// Extensible wave formats read as the plain records of the codings they carry.

#include "demux/wave_format.h"

#include <algorithm>
#include <cstring>

#include "base/audio_formats.h"
#include "base/byte_order.h"
#include "base/fourcc.h"

namespace {
constexpr size_t plain_size = 18;      // tag to extra size
constexpr size_t extension_size = 22;  // valid bits, channel mask, sub-format GUID
constexpr size_t sub_format_at = 24;
// The sub-format GUIDs of the tag family end with these twelve bytes behind the 32-bit tag.
constexpr uint8_t tag_family_tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                         0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Sub-format GUIDs outside the tag family that name a coding, as the file holds them (the first
// three fields little-endian), with the tag that coding goes by elsewhere.
struct NamedSubFormat {
    uint8_t guid[16];
    uint32_t coding;
};
constexpr NamedSubFormat named_sub_formats[] = {
    // Dolby Digital Plus, as a media subtype and as a stream passed through to a receiver.
    {{0xAF, 0x87, 0xFB, 0xA7, 0x02, 0x2D, 0xFB, 0x42, 0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD},
     fourcc("ec-3")},
    {{0x0A, 0x00, 0x00, 0x00, 0xEA, 0x0C, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71},
     fourcc("ec-3")},
    // Dolby Digital as a media subtype.
    {{0x2C, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA},
     audio_format_ac3},
};
}  // namespace

uint32_t wave_format_coding(std::span<const uint8_t> wave) {
    if (wave.size() < 2) return 0;
    const uint32_t tag = read_le16(wave.data());
    if (tag != wave_format_extensible || wave.size() < sub_format_at + 4) return tag;
    const uint8_t *bytes = wave.data();
    const size_t extra = std::min<size_t>(read_le16(bytes + 16), wave.size() - plain_size);
    if (extra >= extension_size)
        for (const NamedSubFormat &named : named_sub_formats)
            if (std::memcmp(bytes + sub_format_at, named.guid, sizeof named.guid) == 0) return named.coding;
    // The extra size must reach over the GUID's first field, the tag, for it to be the record's.
    if (extra < sub_format_at + 4 - plain_size || read_le16(bytes + sub_format_at + 2) != 0) return tag;
    // A record cut short inside its GUID names its coding all the same: floats read as integers
    // would be loud noise.
    if (extra < extension_size) return read_le16(bytes + sub_format_at);
    if (std::memcmp(bytes + sub_format_at + 4, tag_family_tail, sizeof tag_family_tail) != 0) return tag;
    return read_le16(bytes + sub_format_at);
}

bool wave_format_holds_sub_format(std::span<const uint8_t> wave) {
    if (wave.size() < plain_size + extension_size || read_le16(wave.data()) != wave_format_extensible)
        return false;
    return read_le16(wave.data() + 16) >= extension_size;
}

uint32_t wave_format_unwrap_extensible(std::vector<uint8_t> *wave) {
    const uint32_t coding = wave_format_coding(*wave);
    // A coding that has no 16-bit tag keeps the extensible record, which names it.
    if (wave->size() < 2 || read_le16(wave->data()) != wave_format_extensible ||
        coding == wave_format_extensible || coding > 0xFFFF)
        return coding;
    const size_t extra = std::min<size_t>(read_le16(wave->data() + 16), wave->size() - plain_size);
    const size_t extension = std::min(extra, extension_size);
    write_le16(wave->data(), coding);
    write_le16(wave->data() + 16, static_cast<uint32_t>(extra - extension));
    wave->erase(wave->begin() + plain_size,
                wave->begin() + static_cast<std::ptrdiff_t>(plain_size + extension));
    return coding;
}

WaveFormatFields wave_format_fields(std::span<const uint8_t> wave) {
    auto u16 = [wave](size_t at) { return wave.size() >= at + 2 ? read_le16(wave.data() + at) : 0; };
    auto u32 = [wave](size_t at) { return wave.size() >= at + 4 ? read_le32(wave.data() + at) : 0; };
    WaveFormatFields fields;
    fields.tag = static_cast<uint16_t>(u16(0));
    fields.channels = static_cast<uint16_t>(u16(2));
    fields.rate = u32(4);
    fields.bytes_per_second = u32(8);
    fields.block_align = static_cast<uint16_t>(u16(12));
    fields.bits = static_cast<uint16_t>(u16(14));
    return fields;
}

uint32_t wave_format_sample_bytes(std::span<const uint8_t> wave) {
    if (wave.size() < wave_format_fields_size) return 0;
    return (wave_format_fields(wave).bits + 7u) / 8;
}

int64_t wave_format_sample_bytes_per_second(std::span<const uint8_t> wave) {
    if (wave.size() < wave_format_fields_size) return 0;
    const WaveFormatFields fields = wave_format_fields(wave);
    return int64_t{fields.channels} * fields.rate * wave_format_sample_bytes(wave);
}
