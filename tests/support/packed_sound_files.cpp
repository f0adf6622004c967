#include "tests/support/packed_sound_files.h"

#include <cstdint>

namespace {
std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

constexpr uint32_t source_samples = 4 * 44100;

// The 44-byte header of a WAV file of 4 s of 16-bit stereo at 44.1 kHz.
std::string source_riff_header() {
    return "RIFF" + le(36 + source_samples * 4, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
           le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(source_samples * 4, 4);
}

std::string packed_sound(size_t size) {
    std::string packed(size, '\0');
    uint32_t seed = 1;
    for (char &byte : packed) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return packed;
}

// The GUID of a Wave64 chunk whose id begins with `name` (all but "riff" share one tail).
std::string wave64_guid(const char *name) {
    static const char riff_tail[] = "\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";
    static const char other_tail[] = "\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
    return std::string(name, 4) + std::string(std::string(name) == "riff" ? riff_tail : other_tail, 12);
}
}  // namespace

std::string wavpack_like_file() {
    const std::string riff = source_riff_header(), packed = packed_sound(60000);
    // Sub-blocks: the RIFF header (id 0x21) and the packed sound (id 0x0A, with a 3-byte length
    // in 16-bit words).
    std::string body = std::string("\x21") + static_cast<char>(riff.size() / 2) + riff + std::string("\x8A") +
                       le(packed.size() / 2, 3) + packed;
    return "wvpk" + le(24 + body.size(), 4) + le(0x410, 2) + le(0, 2) + le(source_samples, 4) + le(0, 4) +
           le(source_samples, 4) + le(0x1800 | 1, 4) + le(0, 4) + body;
}

std::string monkeys_audio_like_file() {
    const std::string riff = source_riff_header(), packed = packed_sound(60000);
    const uint32_t seek_table_bytes = 4;
    // The descriptor (52 bytes): version 3.99, its own size, the header's, the seek table's, the
    // RIFF header's, the sound's (in two halves) and the RIFF trailer's, and an MD5.
    std::string file = "MAC " + le(3990, 2) + le(0, 2) + le(52, 4) + le(24, 4) + le(seek_table_bytes, 4) +
                       le(riff.size(), 4) + le(packed.size(), 4) + le(0, 4) + le(0, 4) +
                       std::string(16, '\0');
    // The header (24 bytes): compression level, flags, blocks a frame, blocks in the last frame,
    // frames, bits, channels, rate.
    file +=
        le(2000, 2) + le(0, 2) + le(73728, 4) + le(28672, 4) + le(3, 4) + le(16, 2) + le(2, 2) + le(44100, 4);
    file += le(0, seek_table_bytes);
    return file + riff + packed;
}

std::string dsf_like_file() {
    const std::string packed = packed_sound(2 * 4096 * 8);
    const uint64_t total = 28 + 52 + 12 + packed.size();
    std::string file = "DSD " + le(28, 8) + le(total, 8) + le(0, 8);
    // Version 1, DSD raw, stereo, 2 channels, 2.8224 MHz, 1 bit, the samples of each channel,
    // 4096-byte blocks, reserved.
    file += "fmt " + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(2, 4) + le(2822400, 4) + le(1, 4) +
            le(packed.size() * 4, 8) + le(4096, 4) + le(0, 4);
    return file + "data" + le(12 + packed.size(), 8) + packed;
}

std::string wave64_like_file() {
    const std::string packed = packed_sound(4 * 44100);
    const std::string format = le(1, 2) + le(2, 2) + le(44100, 4) + le(44100 * 4, 4) + le(4, 2) + le(16, 2);
    std::string chunks = wave64_guid("fmt ") + le(24 + format.size(), 8) + format + wave64_guid("data") +
                         le(24 + packed.size(), 8) + packed;
    return wave64_guid("riff") + le(40 + chunks.size(), 8) + wave64_guid("wave") + chunks;
}
