/*
 * Builds APE and ID3v2 tags as byte strings, along with a repeatable fake picture to put in them.
 * The picture goes through ape_picture_item into ape_tag, or straight into id3v2_picture_tag,
 * whose result the last ID3v2 helpers then alter. Those edit fixed offsets, so they rely on the
 * exact layout made here.
 */
#include "tests/support/audio_tags.h"

#include <algorithm>

#include "base/byte_order.h"

std::string ape_tag(const std::string &items, bool with_header, uint32_t size) {
    // The size counts items and footer but not the header: 100 bytes of items give 132 with or
    // without one.
    if (size == 0) size = static_cast<uint32_t>(items.size()) + 32;
    constexpr uint32_t has_header = 0x80000000u, is_header = 0x20000000u;
    auto head = [&](uint32_t flags) {
        std::string bytes = "APETAGEX" + std::string(24, '\0');
        auto *fields = reinterpret_cast<uint8_t *>(bytes.data()) + 8;
        write_le32(fields, 2000);
        write_le32(fields + 4, size);
        write_le32(fields + 8, 3);
        write_le32(fields + 12, flags);
        return bytes;
    };
    return (with_header ? head(has_header | is_header) : "") + items + head(with_header ? has_header : 0);
}

std::string cover_picture(size_t size, uint32_t seed) {
    std::string picture(size, '\0');
    uint32_t x = seed;
    // Unsigned arithmetic wraps, so a given seed yields the same bytes on every run.
    for (char &c : picture) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
    constexpr char signature[] = "\x89PNG\r\n\x1A\n";
    picture.replace(0, std::min<size_t>(size, 8), signature, std::min<size_t>(size, 8));
    // An MP3 frame header (layer III, 128 kbit/s, 44.1 kHz, stereo) and an ADTS one (44.1 kHz, a
    // frame of 371 bytes).
    const std::string heads[] = {std::string("\xFF\xFB\x90\x64", 4),
                                 std::string("\xFF\xF1\x50\x80\x2E\x7F\xFC", 7)};
    // Headers land at 100, 1600, 3100 and so on, the two kinds alternating; the bound keeps the
    // longest, 7 bytes, inside the picture so its size holds.
    for (size_t at = 100, i = 0; at + 8 < size; at += 1500, i++)
        picture.replace(at, heads[i % 2].size(), heads[i % 2]);
    return picture;
}

namespace {
std::string syncsafe(size_t n) {
    std::string out;
    // Seven bits go in each byte, high bit clear: 300 becomes 00 00 02 2C.
    for (int shift = 21; shift >= 0; shift -= 7) out += static_cast<char>((n >> shift) & 0x7F);
    return out;
}

std::string be32(size_t n) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    return out;
}
}  // namespace

std::string id3v2_picture_tag(int version, const std::string &picture) {
    // Text encoding, MIME type, picture type 3 (front cover) and an empty description; the
    // explicit length keeps the embedded zeros.
    const std::string body = std::string("\0image/png\0\x03\0", 13) + picture;
    // Version 3 counts a frame's size in whole bytes, version 4 in 7-bit ones.
    const std::string frame =
        "APIC" + (version == 4 ? syncsafe(body.size()) : be32(body.size())) + std::string(2, '\0') + body;
    constexpr char footer_flag = 0x10;
    // Header and footer share these bytes, and the size in them counts neither.
    const std::string fields =
        std::string{static_cast<char>(version), '\0', version == 4 ? footer_flag : '\0'} +
        syncsafe(frame.size());
    return "ID3" + fields + frame + (version == 4 ? "3DI" + fields : "");
}

std::string id3v2_resized(std::string tag, int change) {
    size_t size = 0;
    for (size_t i = 6; i < 10; i++) size = size << 7 | static_cast<uint8_t>(tag[i]);
    const std::string resized = syncsafe(static_cast<size_t>(static_cast<int64_t>(size) + change));
    tag.replace(6, 4, resized);
    // Version 4 ends in a footer whose last four bytes repeat the size, so both must change
    // together.
    if (tag[3] == 4) tag.replace(tag.size() - 4, 4, resized);
    return tag;
}

std::string id3v2_with_extended_header(std::string tag) {
    constexpr char flag_extended = 0x40;
    // Its size (the 6 bytes behind the size field), no flags and no padding.
    tag.insert(10, std::string("\0\0\0\x06\0\0\0\0\0\0", 10));
    tag[5] = static_cast<char>(tag[5] | flag_extended);
    // The inserted ten bytes belong to the tag's size, which must grow with them.
    return id3v2_resized(tag, 10);
}

std::string ape_picture_item(const std::string &picture) {
    std::string head(8, '\0');
    auto *fields = reinterpret_cast<uint8_t *>(head.data());
    write_le32(fields, static_cast<uint32_t>(picture.size()));
    write_le32(fields + 4, 2);  // binary
    // The length of 18 takes in the key's terminating zero, which separates it from the picture.
    return head + std::string("Cover Art (Front)", 18) + picture;
}
