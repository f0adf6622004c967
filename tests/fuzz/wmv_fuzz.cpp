// Fuzz target for the WMV decoder behind its front end, as the "wmvd" driver calls it: the input
// is a small AVI file (WMV1 or WMV2, the first "strf" giving the size, FourCC and sequence
// header, the "movi" chunks the packets) or an RCV file (WMV3: sequence header, size, then
// sized frames). Seeds: tiny AVI files of tests/media/fuzz.list and the shared WMV3 samples.
// Only the first pictures of an input are decoded and the picture size is capped, so that one
// input stays fast; the end of the stream is asked for the picture held back.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/wmv/front.h"
#include "tests/fuzz/fuzz_target.h"

namespace {
constexpr size_t max_packets = 6;
constexpr uint32_t max_side = 720;
constexpr uint32_t max_area = 720 * 576;

struct Stream {
    int codec_type = -1;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> packets;
};

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const uint8_t *find(const uint8_t *from, const uint8_t *end, const char *tag) {
    for (const uint8_t *p = from; end - p >= 4; ++p)
        if (std::memcmp(p, tag, 4) == 0) return p;
    return nullptr;
}

bool read_avi(const uint8_t *data, size_t size, Stream *s) {
    const uint8_t *end = data + size;
    const uint8_t *strf = find(data, end, "strf");
    if (!strf || end - strf < 8 + 40) return false;
    uint32_t length = le32(strf + 4);
    const uint8_t *bitmap = strf + 8;
    if (length < 40 || length > size_t(end - bitmap)) return false;
    static const char *const fourccs[] = {"WMV1", "MP43", "WMV2", "MP42", "MP4S", "WMV3"};
    for (int type = 0; type < 6; ++type)
        if (std::memcmp(bitmap + 16, fourccs[type], 4) == 0) s->codec_type = type;
    s->width = le32(bitmap + 4);
    s->height = le32(bitmap + 8);
    s->header.assign(bitmap + 40, bitmap + length);
    const uint8_t *movi = find(bitmap + length, end, "movi");
    if (!movi) return false;
    for (const uint8_t *p = movi + 4; end - p >= 8 && s->packets.size() < max_packets;) {
        uint32_t chunk = le32(p + 4);
        if (chunk > size_t(end - p - 8)) break;
        if (p[2] == 'd' && (p[3] == 'c' || p[3] == 'b')) s->packets.emplace_back(p + 8, p + 8 + chunk);
        p += 8 + chunk + (chunk & 1);
    }
    return true;
}

bool read_rcv(const uint8_t *data, size_t size, Stream *s) {
    if (size < 8 || data[3] != 0xc5) return false;
    uint32_t header = le32(data + 4);
    if (header > 64 || size < 8 + header + 8 + 16) return false;
    s->codec_type = WMV_CODEC_WMV3;
    s->header.assign(data + 8, data + 8 + header);
    const uint8_t *p = data + 8 + header;
    s->height = le32(p);
    s->width = le32(p + 4);
    const uint8_t *end = data + size;
    for (p += 8 + 16; end - p >= 8 && s->packets.size() < max_packets;) {
        uint32_t frame = le32(p) & 0xffffff;
        if (frame > size_t(end - p - 8)) break;
        s->packets.emplace_back(p + 8, p + 8 + frame);
        p += 8 + frame;
    }
    return true;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    Stream s;
    bool riff = size >= 4 && std::memcmp(data, "RIFF", 4) == 0;
    if (!(riff ? read_avi(data, size, &s) : read_rcv(data, size, &s))) return 0;
    if (s.codec_type < 0 || s.width == 0 || s.height == 0 || s.width > max_side || s.height > max_side ||
        s.width * s.height > max_area)
        return 0;
    wmvdec_front_init(int(s.width), int(s.height), s.codec_type, s.header.data(), int(s.header.size()));
    // Every visible byte of a picture handed out is read, so that planes out of place are found.
    unsigned sum = 0;
    auto read = [&](const WmvFrontPicture *picture) {
        if (!picture) return;
        for (int plane = 0; plane < 3; ++plane) {
            uint32_t w = plane ? (s.width + 1) / 2 : s.width, h = plane ? (s.height + 1) / 2 : s.height;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    sum += picture->planes[plane][ptrdiff_t(y) * picture->strides[plane] + x];
        }
    };
    for (const std::vector<uint8_t> &packet : s.packets)
        read(wmvdec_front_decode(packet.data(), int(packet.size())));
    read(wmvdec_front_end_of_stream());
    wmvdec_front_uninit();
    // The sum is returned so that the reads are not left out.
    return sum == 0xFFFFFFFFu ? -1 : 0;
}
