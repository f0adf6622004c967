// Reading the packs and packets of a VobSub .sub file (an MPEG-2 program stream).

#include "base/log.h"
#include "subtitles/vobsub.h"

namespace {
// Takes one unit off the stream per mpeg_run call: it slides to the next 00 00 01 start code,
// steps over pack headers, padding and other streams, and for code 0xBD lets private_stream fill
// in time, id and payload. The id and size are reset on entry, so size 0 tells the caller that
// there is nothing to keep. The pts is not reset, so a packet without its own time carries the
// last one read. A result of -1 covers both the end of the file and errors.
int read_be16(FILE *file) {
    int high = std::fgetc(file), low = std::fgetc(file);
    if (high == EOF || low == EOF) return -1;
    return high << 8 | low;
}

int private_stream(MpegPacketReader *mpeg) {
    FILE *file = mpeg->file;
    int length = read_be16(file);
    if (length < 0) return -1;
    // The length counts from here, so header and payload sizes are measured against this position.
    const long packet_start = std::ftell(file);
    int c = std::fgetc(file);
    if (c >= 0 && (c >> 6) == 1) {
        std::fgetc(file);
        c = std::fgetc(file);
    }
    if (c < 0) return -1;
    if ((c >> 6) != 2) {
        // MPEG-1 packet headers are not read.
        if ((c >> 4) == 2 || (c >> 4) == 3) return -1;
        return 0;
    }
    int flags = std::fgetc(file), header_length = std::fgetc(file);
    if (flags < 0 || header_length < 0) return -1;
    const long data_start = std::ftell(file) + header_length;
    if (data_start > packet_start + length) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR,
                  "Invalid header length: %d (total length: %d, idx: %ld, dataidx: %ld)\n", header_length,
                  length, std::ftell(file) - packet_start, data_start - packet_start);
        return -1;
    }
    if ((flags >> 6) == 2) {
        int b[5];
        for (int &byte : b) byte = std::fgetc(file);
        if ((b[0] & 0xF1) == 0x21 && (b[2] & 1) && (b[4] & 1)) {
            // The 33-bit time is spread over five bytes with marker bits between: 21 00 05 BF 21
            // gives 65536 + 24448 + 16 = 90000, one second. The cast keeps the low 32 bits.
            mpeg->pts = static_cast<uint32_t>(static_cast<uint64_t>(b[0] & 0x0E) << 29 | b[1] << 22 |
                                              (b[2] & 0xFE) << 14 | b[3] << 7 | b[4] >> 1);
        } else {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "vobsub PTS error: 0x%02x %02x%02x %02x%02x \n",
                      b[0] & 0xFF, b[1] & 0xFF, b[2] & 0xFF, b[3] & 0xFF, b[4] & 0xFF);
            mpeg->pts = 0;
        }
    }
    if (std::fseek(file, data_start, SEEK_SET) != 0) return -1;
    int sub_id = std::fgetc(file);
    if (sub_id == EOF) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "Bogus aid %d\n", sub_id);
        return -1;
    }
    mpeg->sub_id = sub_id;
    // The id byte is not part of the payload: length 2028 with 5 header bytes leaves 2028 - 3 - 5
    // - 1 = 2019.
    long payload = length - (std::ftell(file) - packet_start);
    if (payload < 0 || payload > length) return -1;
    mpeg->packet.resize(static_cast<size_t>(payload));
    if (payload > 0 && std::fread(mpeg->packet.data(), 1, static_cast<size_t>(payload), file) !=
                           static_cast<size_t>(payload)) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "fread failure");
        mpeg->size = 0;
        return -1;
    }
    mpeg->size = static_cast<uint32_t>(payload);
    return 0;
}
}  // namespace

int mpeg_run(MpegPacketReader *mpeg) {
    mpeg->sub_id = -1;
    mpeg->size = 0;
    FILE *file = mpeg->file;
    int b[4];
    for (int &byte : b) byte = std::fgetc(file);
    // Slides byte by byte, so stuffing after a pack header or the rest of a packet left halfway is
    // passed over.
    while (!(b[0] == 0 && b[1] == 0 && b[2] == 1)) {
        if (b[3] == EOF) return -1;
        b[0] = b[1], b[1] = b[2], b[2] = b[3], b[3] = std::fgetc(file);
    }
    if (b[3] == EOF) return -1;
    const int code = b[3];
    if (code == 0xB9) return 0;
    if (code == 0xBA) {
        int c = std::fgetc(file);
        // Five bytes of the header are read by now; nine more make the 14 of an MPEG-2 pack, and
        // seven the 12 of MPEG-1.
        if (c >= 0 && (c >> 6) == 1) return std::fseek(file, 9, SEEK_CUR) == 0 ? 0 : -1;
        if (c >= 0 && (c >> 4) == 2) return std::fseek(file, 7, SEEK_CUR) == 0 ? 0 : -1;
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Unsupported MPEG version: 0x%02x\n", c & 0xFF);
        return -1;
    }
    if (code == 0xBD) return private_stream(mpeg);
    if (code == 0xBE || (code >= 0xC0 && code <= 0xEF)) {
        int length = read_be16(file);
        if (length < 0) return -1;
        return std::fseek(file, length, SEEK_CUR) == 0 ? 0 : -1;
    }
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "unknown header 0x%02X%02X%02X%02X\n", b[0], b[1], b[2],
              b[3]);
    return -1;
}
