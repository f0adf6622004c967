#include "tests/support/audio_tags.h"

#include "base/byte_order.h"

std::string ape_tag(const std::string &items, bool with_header, uint32_t size) {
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
