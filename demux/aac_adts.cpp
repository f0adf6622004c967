#include "demux/aac_adts.h"

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "demux/audio_file.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/stream.h"

namespace {
// Frames that begin where the frame before them ends: eight frames back to back.
constexpr int check_joins_needed = 7;
constexpr int64_t check_scan_limit = 32768;
constexpr uint32_t format_mp4a = 0x4134504D;  // "MP4A"

constexpr int adts_sample_rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};

AacPrivate *private_of(Demuxer *demuxer) {
    return static_cast<AacPrivate *>(demuxer->format_data);
}

float frame_seconds(int blocks, int sample_rate) {
    return static_cast<float>(blocks * 1024.0 / sample_rate);
}

// Passes the rest of a frame whose first 8 bytes were read.
void skip_frame_rest(ByteStream *stream, int frame_length) {
    int64_t rest = frame_length - 8;
    if (rest < 0) {
        if (stream->flags & STREAM_SEEK_BACKWARD) stream_move_to(stream, stream_position(stream) + rest);
    } else if (rest > STREAM_SKIP_READ_LIMIT && (stream->flags & STREAM_SEEK_FORWARD)) {
        stream_move_to(stream, stream_position(stream) + rest);
    } else {
        for (; rest > 0; rest--)
            if (stream_get_byte(stream) == STREAM_EOF_BYTE) break;
    }
}

// Reads up to the next 0xFF byte; false at the end of the input.
bool find_ff(ByteStream *stream) {
    for (;;) {
        int byte = stream_get_byte(stream);
        if (byte == STREAM_EOF_BYTE) return false;
        if (byte == 0xFF) return true;
    }
}

// One step of the walk over the frames near the start: the next candidate behind a 0xFF byte,
// passed as a whole when its header is valid. Its frame length, 0 for a candidate that is not
// valid, -1 at the end of the input.
int walk_frame(ByteStream *stream, uint8_t *header, int *sample_rate, int *blocks) {
    if (!find_ff(stream)) return -1;
    header[0] = 0xFF;
    if (stream_get_bytes(stream, header + 1, 7) < 7) return -1;
    int length = aac_adts_frame_length(header, sample_rate, blocks);
    if (length > 0) skip_frame_rest(stream, length);
    return length;
}

// Bytes a second of the frames in the first stretch the check also scans: the file has no length
// of its own, and this rate times its size far better than the decoder's fixed guess. 0 when no
// frame is found.
int estimate_byte_rate(ByteStream *stream, uint8_t *header) {
    // A stream that cannot come back would lose the frames read; a read-ahead cache keeps far more
    // than this stretch behind its reader (a server without byte ranges).
    if (stream->type != STREAM_TYPE_MEMORY && !stream_can_go_back(stream)) return 0;
    int64_t start = stream_position(stream);
    double bytes = 0, seconds = 0;
    int length, sample_rate = 0, blocks = 0;
    while (stream_position(stream) - start <= check_scan_limit &&
           (length = walk_frame(stream, header, &sample_rate, &blocks)) >= 0) {
        if (length == 0) continue;
        bytes += length;
        seconds += frame_seconds(blocks, sample_rate);
    }
    stream_reset_eof(stream);
    stream_move_to(stream, start);
    return seconds > 0 ? saturate_cast<int>(bytes / seconds) : 0;
}

// An MPEG transport stream: packets of 188 bytes, each beginning with 0x47. Silent sound there
// has frames small enough to lie back to back inside one packet.
bool transport_stream(ByteStream *stream) {
    constexpr int packet = 188, packets = 4;
    uint8_t bytes[packet * (packets - 1) + 1];
    if (stream_get_bytes(stream, bytes, sizeof bytes) < static_cast<int>(sizeof bytes)) return false;
    for (int i = 0; i < packets; i++)
        if (bytes[i * packet] != 0x47) return false;
    return true;
}
// An ADTS file is frames back to back: a frame counts where the one before it ended. Other
// containers cut their ADTS frames into packets of their own, and the headers found there are not
// where the frames before them end. Whether enough such frames lie near `from`, where the stream
// stands; it is left there again when they do.
bool frames_joined(ByteStream *stream, AacPrivate *priv, int64_t from) {
    int joined = 0;
    bool after_frame = false;
    do {
        const int64_t before = stream_position(stream);
        int length = walk_frame(stream, priv->header, &priv->sample_rate, nullptr);
        if (length < 0) return false;
        if (after_frame && length > 0 && stream_position(stream) - length == before) joined++;
        after_frame = length > 0;
    } while (joined < check_joins_needed && stream_position(stream) - from <= check_scan_limit);
    if (joined < check_joins_needed) return false;
    stream_move_to(stream, from);
    return true;
}
}  // namespace

int aac_adts_frame_length(const uint8_t *header, int *sample_rate, int *blocks) {
    if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) return 0;
    int rate_index = (header[2] >> 2) & 0x0F;
    if (rate_index > 11) return 0;
    int length = (header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5;
    if (length == 0) return 0;
    if (sample_rate) *sample_rate = adts_sample_rates[rate_index];
    if (blocks) *blocks = (header[6] & 3) + 1;
    return length;
}

bool aac_adts_format(const uint8_t *header, int *sample_rate, int *channels) {
    if (aac_adts_frame_length(header, sample_rate, nullptr) == 0) return false;
    *channels = (header[2] & 1) << 2 | header[3] >> 6;
    return true;
}

int aac_check(Demuxer *demuxer) {
    auto *priv = new AacPrivate;
    demuxer->format_data = priv;
    ByteStream *stream = demuxer->stream;
    int64_t start = stream_position(stream);
    // FLAC frames and the 16-bit samples of a WAV file can pass the ADTS header test often
    // enough, and the audio-file check, which knows both, comes later in the probing.
    uint8_t marker[4] = {};
    if (stream_get_bytes(stream, marker, 4) == 4 &&
        (std::memcmp(marker, "fLaC", 4) == 0 || std::memcmp(marker, "RIFF", 4) == 0))
        return 0;
    stream_move_to(stream, start);
    const bool packets_of_188 = transport_stream(stream);
    // A file shorter than the packets read is read again from its start.
    stream_reset_eof(stream);
    stream_move_to(stream, start);
    if (packets_of_188) return 0;
    // Podcasts and recordings carry cover art in an ID3v2 tag in front of their frames: the
    // frames are looked for behind it, the tag passed by the size its header gives.
    int64_t frames_from = start;
    uint8_t tag[10];
    if (stream_get_bytes(stream, tag, sizeof tag) == sizeof tag) {
        const int64_t length = id3v2_tag_length(tag);
        if (length > 0 && (stream->end_pos <= 0 || start + length < stream->end_pos) &&
            stream_skip_bytes(stream, length - static_cast<int64_t>(sizeof tag)))
            frames_from = start + length;
    }
    stream_reset_eof(stream);
    if (frames_from != start && frames_joined(stream, priv, frames_from)) {
        demuxer->data_start = frames_from;
        return DEMUXER_TYPE_AAC;
    }
    // A size that does not lead to the frames: they are looked for from the start.
    stream_reset_eof(stream);
    if (!stream_move_to(stream, start) || !frames_joined(stream, priv, start)) return 0;
    return DEMUXER_TYPE_AAC;
}

Demuxer *aac_open(Demuxer *demuxer) {
    AudioStreamHeader *header = demuxer_new_audio_header(demuxer, 0, 0);
    header->ds = demuxer->audio;
    header->format = format_mp4a;
    if (AacPrivate *priv = private_of(demuxer))
        header->input_bps = estimate_byte_rate(demuxer->stream, priv->header);
    demuxer->audio->header = header;
    demuxer->filepos = stream_position(demuxer->stream);
    return demuxer;
}

int aac_fill(Demuxer *demuxer, DemuxStream *) {
    AacPrivate *priv = private_of(demuxer);
    ByteStream *stream = demuxer->stream;
    if (!priv || stream_at_end(stream)) return 0;
    if (demuxer->data_end != 0 && stream_position(stream) >= demuxer->data_end) return 0;

    int length, sample_rate, blocks;
    if (!find_ff(stream)) return 0;
    for (;;) {
        int second = stream_get_byte(stream);
        if (second == STREAM_EOF_BYTE) return 0;
        if ((second & 0xF6) != 0xF0) {
            // A second 0xFF is not taken as a new start: the search goes on behind it.
            if (stream_at_end(stream) || !find_ff(stream)) return 0;
            continue;
        }
        priv->header[0] = 0xFF;
        priv->header[1] = static_cast<uint8_t>(second);
        if (stream_get_bytes(stream, priv->header + 2, 6) < 6) return 0;
        length = aac_adts_frame_length(priv->header, &sample_rate, &blocks);
        if (length > 0) break;
        if (stream->flags & STREAM_SEEK_BACKWARD) stream_move_to(stream, stream_position(stream) - 6);
        if (stream_at_end(stream) || !find_ff(stream)) return 0;
    }

    DemuxPacket *packet = dpacket_new(length);
    if (packet->data) {
        // A frame shorter than the bytes already read keeps only its own length of them.
        std::memcpy(packet->data, priv->header, static_cast<size_t>(std::min(length, 8)));
        if (length > 8) stream_get_bytes(stream, packet->data + 8, length - 8);
    }
    priv->time_position += frame_seconds(blocks, sample_rate);
    priv->sample_rate = sample_rate;
    packet->pts = priv->time_position;
    dstream_append_packet(demuxer->audio, packet);
    demuxer->filepos = stream_position(stream);
    return length;
}

int aac_seek(Demuxer *demuxer, float position, float, int flags) {
    AacPrivate *priv = private_of(demuxer);
    if (!priv) return 0;
    ByteStream *stream = demuxer->stream;
    // A fraction of the whole (the player screen's slider) is taken over the length the byte rate
    // gives; without a length (a server that sends none) it is no place at all.
    if (flags & SEEK_FACTOR) {
        double length = demuxer_time_length(demuxer);
        if (!(length > 0)) return 0;
        position = static_cast<float>(position * length);
    }
    float distance = position - priv->time_position;
    if (distance < 0) {
        // A stream that cannot go back (a server without byte ranges) stays where it stood.
        if (!stream_move_to(stream, demuxer->data_start)) return 0;
        distance += priv->time_position;
        priv->time_position = 0;
    }
    if (distance <= 0) return 1;
    // Without a decoder there is no sound to go on from the target.
    auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    if (!header || header->sample_rate <= 0) return 1;
    // A frame holds 1024 samples at the stream's own rate: a decoder that adds spectral band
    // replication gives out twice that rate, as it assumes for every stream of 24 kHz and below.
    float frames = static_cast<float>(priv->sample_rate) * (1.0f / 1024.0f) * distance;
    // Frame counts beyond any file are cut so that the conversion stays defined.
    if (!(frames >= 1.0f)) return 1;
    int64_t left = static_cast<int64_t>(std::min(frames, 1.0e15f));
    while (left > 0) {
        if (stream_get_bytes(stream, priv->header, 8) < 8) break;
        int sample_rate, blocks;
        int length = aac_adts_frame_length(priv->header, &sample_rate, &blocks);
        if (length > 0) {
            skip_frame_rest(stream, length);
            left -= blocks;
            priv->time_position += frame_seconds(blocks, sample_rate);
        } else if (stream->flags & STREAM_SEEK_BACKWARD) {
            stream_move_to(stream, stream_position(stream) - 7);
        }
    }
    return 1;
}

void aac_close(Demuxer *demuxer) {
    delete private_of(demuxer);
    demuxer->format_data = nullptr;
}

const DemuxerDesc demux_desc_aac = {
    "AAC parser", "",       "",       "",        "",       DEMUXER_TYPE_AAC, 0,
    aac_check,    aac_fill, aac_open, aac_close, aac_seek, nullptr,
};
