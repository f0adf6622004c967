/*
 * Writes 16-bit PCM WAV files that grow call by call, and finds the samples in WAV bytes from
 * outside. The writer starts with a header that counts no samples, then each write appends its
 * samples and rewrites the header with the new count, so write() fails until open() has succeeded.
 * Reading takes two steps that share no state: one loads a file up to a size limit, the other
 * walks the chunks in memory and gives the samples' place as an offset.
 */
#include "platform/audiotoolbox/wav_file.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/checked.h"

namespace {
constexpr size_t header_bytes = 44;
// The RIFF size field counts everything after its own 8 bytes.
constexpr uint32_t max_data_bytes = 0xFFFFFFFFu - (header_bytes - 8);

// `error` may be null when the caller does not want the reason.
bool fail(std::string *error, const char *reason) {
    if (error) *error = reason;
    return false;
}
}  // namespace

bool WavWriter::open(const std::string &path, int rate, int channels) {
    close();
    // Checked before fopen, which would truncate a file already there; the header's channel field
    // has only 16 bits.
    if (rate <= 0 || channels <= 0 || channels > 0xFFFF) return false;
    file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    sample_rate = rate;
    channel_count = channels;
    data_bytes = 0;
    if (write_header()) return true;
    close();
    return false;
}

bool WavWriter::write_header() {
    // For 44100 Hz stereo a frame is 4 bytes and a second 176400.
    uint32_t block_align = 2u * static_cast<uint32_t>(channel_count);
    uint64_t bytes_per_second = static_cast<uint64_t>(sample_rate) * block_align;
    uint8_t header[header_bytes];
    std::memcpy(header, "RIFF", 4);
    write_le32(header + 4, static_cast<uint32_t>(header_bytes - 8) + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    write_le32(header + 16, 16);
    write_le16(header + 20, 1);
    write_le16(header + 22, static_cast<uint32_t>(channel_count));
    write_le32(header + 24, static_cast<uint32_t>(sample_rate));
    write_le32(header + 28,
               bytes_per_second > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes_per_second));
    write_le16(header + 32, block_align);
    write_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    write_le32(header + 40, data_bytes);
    // Ends at the end of the file again, so that the next samples append rather than overwrite the
    // first ones.
    return std::fseek(file, 0, SEEK_SET) == 0 &&
           std::fwrite(header, 1, sizeof header, file) == sizeof header &&
           std::fseek(file, 0, SEEK_END) == 0 && std::fflush(file) == 0;
}

bool WavWriter::write(const int16_t *samples, size_t count) {
    if (!file) return false;
    uint64_t bytes = static_cast<uint64_t>(count) * 2;
    // `data_bytes` never passes the limit, so the subtraction cannot wrap; nothing of a refused
    // buffer is written.
    if (bytes > max_data_bytes - data_bytes) return false;
    uint8_t little[2];
    for (size_t i = 0; i < count; ++i) {
        // Byte by byte, so that the file is little-endian whatever the processor's order.
        write_le16(little, static_cast<uint16_t>(samples[i]));
        if (std::fwrite(little, 1, 2, file) != 2) return false;
    }
    data_bytes += static_cast<uint32_t>(bytes);
    return write_header();
}

void WavWriter::close() {
    if (file) std::fclose(file);
    file = nullptr;
}

bool wav_parse_pcm16(std::span<const uint8_t> bytes, WavPcm *out, std::string *error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF WAVE file");
    bool have_format = false;
    uint32_t block_align = 0;
    size_t at = 12;
    while (range_fits(bytes.size(), at, 8)) {
        const uint8_t *chunk = bytes.data() + at;
        uint32_t size = read_le32(chunk + 4);
        size_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || !range_fits(bytes.size(), body, size)) return fail(error, "short format chunk");
            const uint8_t *format = bytes.data() + body;
            uint32_t tag = read_le16(format);
            // The extensible form (0xFFFE) is what encoders write for more than two channels.
            if (tag != 1 && tag != 0xFFFE) return fail(error, "not PCM");
            out->channels = static_cast<int>(read_le16(format + 2));
            uint32_t rate = read_le32(format + 4);
            block_align = read_le16(format + 12);
            if (read_le16(format + 14) != 16) return fail(error, "not 16-bit samples");
            if (out->channels == 0 || rate == 0 || rate > 1000000 ||
                block_align != 2u * static_cast<uint32_t>(out->channels))
                return fail(error, "bad format values");
            out->rate = static_cast<int>(rate);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Without a format `block_align` is still 0, and the remainder below would divide by
            // it.
            if (!have_format) return fail(error, "data before format");
            // Streamed files carry a placeholder size: take what is there.
            size_t available = bytes.size() - body;
            size_t length = size < available ? size : available;
            out->data_offset = body;
            // Cuts a partial last frame: in stereo, 1003 bytes there under a larger stated size
            // give 1000.
            out->data_bytes = length - length % block_align;
            return true;
        }
        // Chunks are padded to an even length: a body at 20 of size 5 puts the next chunk at 26.
        // The sum is 64-bit, as a size near 4 GB could wrap a 32-bit size_t and send the walk
        // backwards.
        uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
        if (next > bytes.size()) break;
        at = static_cast<size_t>(next);
    }
    return fail(error, have_format ? "no data chunk" : "no format chunk");
}

bool wav_read_file(const std::string &path, size_t max_bytes, std::vector<uint8_t> *bytes,
                   std::string *error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return fail(error, "cannot open the file");
    bytes->clear();
    uint8_t block[65536];
    size_t got;
    bool fits = true;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        // What is held never exceeds `max_bytes`, so this cannot wrap; a file of exactly that size
        // still fits.
        if (got > max_bytes - bytes->size()) {
            fits = false;
            break;
        }
        bytes->insert(bytes->end(), block, block + got);
    }
    // fread returns 0 at the end and on an error alike; the stream can tell which only until it is
    // closed.
    bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (!fits) return fail(error, "file too large");
    if (read_error) return fail(error, "read error");
    return true;
}
