/*
 * Delivers only the audio of an internet-radio body, cutting out what lies between the runs of
 * audio. http_metadata_read finishes the current run, has consume_block step over metadata or
 * message headers, then starts the next run, until the caller's buffer is full or the data stops.
 * IcyState, reached through control->data, carries the run length and the place in it between
 * calls, so a run may be split at any byte.
 */
#include "stream/http_icy.h"

#include <algorithm>

#include "stream/net_control.h"

namespace {
constexpr int icy_block_unit = 16;  // the length byte counts metadata in units of 16 bytes
constexpr int ultravox_header_size = 6;
constexpr unsigned char ultravox_sync = 'Z';
constexpr int ultravox_max_qualifier = 3;
constexpr int ultravox_last_control_class = 6;  // classes above carry audio

// Kept bytes first, then receives until n bytes arrived or the connection ended.
int icy_read_exact(int fd, unsigned char *destination, int n, NetStreamControl *control) {
    int total = 0;
    while (total < n) {
        int got = net_read_prebuffered(fd, destination + total, n - total, control);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// False means the connection ended early. The largest Icy block, 255 * 16 = 4080 bytes, takes two
// passes through the scratch buffer.
bool discard(int fd, int n, NetStreamControl *control) {
    unsigned char scratch[2048];
    while (n > 0) {
        int piece = std::min(n, static_cast<int>(sizeof scratch));
        if (icy_read_exact(fd, scratch, piece, control) != piece) return false;
        n -= piece;
    }
    return true;
}

enum class Block { audio_follows, stream_ended, malformed };

// Consumes the metadata between two runs of audio and sets the length of the next run.
Block consume_block(int fd, IcyState *state, NetStreamControl *control) {
    if (!state->ultravox) {
        unsigned char length = 0;
        if (icy_read_exact(fd, &length, 1, control) != 1) return Block::stream_ended;
        if (length && !discard(fd, length * icy_block_unit, control)) return Block::stream_ended;
        return Block::audio_follows;
    }
    for (;;) {
        unsigned char header[ultravox_header_size];
        if (icy_read_exact(fd, header, 1, control) != 1) return Block::stream_ended;
        // A zero byte closes the previous message.
        int have = header[0] == 0 ? 0 : 1;
        // The first header byte may already be in header[0], so 5 or 6 bytes remain to be read.
        int missing = ultravox_header_size - have;
        if (icy_read_exact(fd, header + have, missing, control) != missing) return Block::stream_ended;
        if (header[0] != ultravox_sync || header[1] > ultravox_max_qualifier) return Block::malformed;
        // Big-endian: bytes 0x04 0x80 give a payload of 1152.
        int payload = header[4] << 8 | header[5];
        int message_class = header[3] & 0x0F;
        if (message_class <= ultravox_last_control_class) {
            if (!discard(fd, payload, control)) return Block::stream_ended;
            continue;
        }
        state->interval = payload;
        return payload > 0 ? Block::audio_follows : Block::stream_ended;
    }
}
}  // namespace

int http_metadata_read(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    auto *state = static_cast<IcyState *>(control->data);
    if (!state || length <= 0) return 0;
    int delivered = 0;
    // With interval 8192, position 8000 and length 500, 192 bytes finish the run here and 308
    // follow the next block.
    int piece = std::min(length, state->interval - state->position);
    if (piece > 0) {
        int got = icy_read_exact(fd, buffer, piece, control);
        state->position += got;
        delivered = got;
        // position has advanced by what arrived, so a later call resumes inside the same run.
        if (got < piece) return delivered;
    }
    while (delivered < length) {
        Block block = consume_block(fd, state, control);
        state->position = 0;
        if (block == Block::malformed) {
            // The next call starts over with a frame header.
            state->interval = 0;
            return delivered;
        }
        if (block == Block::stream_ended) return delivered;
        piece = std::min(length - delivered, state->interval);
        int got = icy_read_exact(fd, buffer + delivered, piece, control);
        state->position += got;
        delivered += got;
        if (got < piece) break;
    }
    return delivered;
}

void http_icy_state_free(void *state) {
    delete static_cast<IcyState *>(state);
}
