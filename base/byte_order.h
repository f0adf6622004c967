/*
 * Works on single bytes with shifts, so results depend neither on the host's byte order nor on the
 * pointer's alignment. The wider forms are put together from the narrower ones, except write_be32,
 * which places its four bytes itself.
 */
#pragma once
// Little- and big-endian integers in byte buffers. The caller has checked that the bytes are
// there; these only assemble or spread them.

#include <cstdint>

inline uint32_t read_le16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t read_le32(const uint8_t *p) { return read_le16(p) | read_le16(p + 2) << 16; }
// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
inline uint64_t read_le64(const uint8_t *p) { return read_le32(p) | static_cast<uint64_t>(read_le32(p + 4)) << 32; }
inline uint32_t read_be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]); }
inline uint32_t read_be32(const uint8_t *p) { return read_be16(p) << 16 | read_be16(p + 2); }
inline uint64_t read_be64(const uint8_t *p) { return static_cast<uint64_t>(read_be32(p)) << 32 | read_be32(p + 4); }

// Stores the low 16 bits and drops the rest: 0x12345 leaves the bytes 45 23.
inline void write_le16(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void write_le32(uint8_t *p, uint32_t value) {
    write_le16(p, value & 0xFFFF);
    write_le16(p + 2, value >> 16);
}
inline void write_le64(uint8_t *p, uint64_t value) {
    write_le32(p, static_cast<uint32_t>(value));
    write_le32(p + 4, static_cast<uint32_t>(value >> 32));
}
inline void write_be32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}
