// The ES descriptor parser: a walk over the descriptor tags that a decoder configuration
// needs, tolerant of payloads that end early.

#include "demux/esds.h"

#include <algorithm>
#include <cstring>

namespace {
enum : int {
    tag_es_descriptor = 3,
    tag_decoder_config = 4,
    tag_decoder_specific = 5,
    tag_sl_config = 6,
};

constexpr int end_of_data = -1;

struct Cursor {
    const uint8_t *data;
    size_t length;
    size_t at = 0;

    int byte() { return at < length ? data[at++] : end_of_data; }
    // Missing bytes read as 0; the fields that follow the decoder configuration are the only
    // ones whose absence matters, and their tags are read with byte().
    uint32_t be(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; i++) value = value << 8 | static_cast<uint32_t>(std::max(byte(), 0));
        return value;
    }
    // One to four bytes of seven bits each; a set top bit announces another byte except on
    // the fourth. A missing byte counts as 0 and ends the length.
    uint32_t descriptor_length() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            int b = byte();
            if (b == end_of_data) break;
            value = value << 7 | static_cast<uint32_t>(b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return value;
    }
    // `count` bytes from here, zero-filled where the payload ends first.
    std::vector<uint8_t> copy(size_t count) {
        std::vector<uint8_t> out(count, 0);
        size_t present = std::min(count, length - at);
        if (present) std::memcpy(out.data(), data + at, present);
        at += present;
        return out;
    }
};
}  // namespace

int esds_parse(const uint8_t *payload, size_t length, EsdsInfo *info) {
    *info = EsdsInfo{};
    Cursor in{payload, payload ? length : 0};
    info->version = static_cast<uint8_t>(in.be(1));
    info->flags = in.be(3);

    if (in.byte() == tag_es_descriptor) {
        uint32_t es_length = in.descriptor_length();
        info->es_id = static_cast<uint16_t>(in.be(2));
        info->es_flags = static_cast<uint8_t>(in.be(1));
        if (es_length < 20) return 1;
    } else {
        info->es_id = static_cast<uint16_t>(in.be(2));
    }

    if (in.byte() != tag_decoder_config) return 1;
    uint16_t config_length = static_cast<uint16_t>(in.descriptor_length());
    info->object_type = static_cast<uint8_t>(in.be(1));
    info->stream_type = static_cast<uint8_t>(in.be(1));
    info->buffer_size = in.be(3);
    info->max_bitrate = in.be(4);
    info->avg_bitrate = in.be(4);

    if (config_length < 15) return 0;
    int tag = in.byte();
    if (tag != tag_decoder_specific) return 0;
    info->decoder_specific_length = static_cast<uint16_t>(in.descriptor_length());
    info->decoder_specific = in.copy(info->decoder_specific_length);

    if (in.byte() != tag_sl_config) return 0;
    info->sl_config_length = static_cast<uint8_t>(in.descriptor_length());
    info->sl_config = in.copy(info->sl_config_length);
    return 0;
}

void esds_free(EsdsInfo *info) {
    info->decoder_specific = {};
    info->sl_config = {};
}
