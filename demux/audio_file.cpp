// The "Audio parser" descriptor: reading, seeking and the length questions of MP3, WAV and
// FLAC files once the check has opened them.

#include "demux/audio_file.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "demux/mpeg_audio_header.h"
#include "stream/stream.h"

namespace {
constexpr int flac_packet_bytes = 65535;
// A WAV packet holds a second of data; a byte rate from the file never makes it bigger than this.
constexpr int64_t wav_max_packet_bytes = 8 << 20;

AudioFileState *state_of(Demuxer *demuxer) {
    return static_cast<AudioFileState *>(demuxer->format_data);
}

AudioStreamHeader *header_of(Demuxer *demuxer) {
    return static_cast<AudioStreamHeader *>(demuxer->audio->header);
}

uint32_t wave_field(const AudioStreamHeader *header, size_t offset, int size) {
    if (header->wave_format.size() < offset + size) return 0;
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = value << 8 | header->wave_format[offset + i];
    return value;
}

int wave_block_align(const AudioStreamHeader *header) {
    return static_cast<int>(wave_field(header, 12, 2));
}

// The rate that times the packets and the seeks. A decoder may replace the header's with the
// file's own, which for WAV can be 0.
int byte_rate(const AudioFileState *state, const AudioStreamHeader *header) {
    if (header->input_bps > 0 || state->kind != AUDIO_KIND_WAV) return header->input_bps;
    return audio_wav_byte_rate(header);
}

// Reads the next MPEG audio frame, resynchronising over anything that is not a frame header.
// Null at the end of the data.
DemuxPacket *read_mpeg_frame(Demuxer *demuxer) {
    ByteStream *stream = demuxer->stream;
    uint8_t head[4];
    int length;
    for (;;) {
        if (stream_get_bytes(stream, head, 4) < 4) return nullptr;
        length = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (length > 0) break;
        if (demuxer->data_end > 0 && stream_position(stream) >= demuxer->data_end) return nullptr;
        // The window moves on by one byte; only a stream that cannot go back at all moves it on by
        // the four just read, over any header among them.
        if (stream_can_go_back(stream)) stream_move_to(stream, stream_position(stream) - 3);
    }
    DemuxPacket *packet = dpacket_new(length);
    if (!packet->data) return packet;
    std::memcpy(packet->data, head, 4);
    if (stream_get_bytes(stream, packet->data + 4, length - 4) < length - 4) {
        dpacket_free(packet);
        return nullptr;
    }
    return packet;
}

double seconds_for(int64_t bytes, int bytes_per_second) {
    return bytes_per_second > 0 ? static_cast<double>(bytes) / bytes_per_second : 0.0;
}

// A stream that cannot go there (a network server without byte ranges) stays where it stood,
// and so does the time of what is read next.
int move_for_seek(ByteStream *stream, int64_t target, double time, AudioFileState *state) {
    const int64_t stood = stream_position(stream);
    if (!stream_move_to(stream, target) && stream_position(stream) == stood) return 0;
    state->running_time = time;
    return 1;
}

// How many whole frames lie between the first frame header at or after `from` and the frame
// that reading from `target` would land on; where that first frame starts in *first. -1 when
// the frames there do not follow one another.
int frames_before(ByteStream *stream, int64_t from, int64_t target, int64_t *first) {
    constexpr int max_frame_bytes = 2881;
    std::vector<uint8_t> bytes(static_cast<size_t>(target - from) + max_frame_bytes);
    if (!stream_move_to(stream, from)) return -1;
    const size_t got =
        static_cast<size_t>(stream_get_bytes(stream, bytes.data(), static_cast<int>(bytes.size())));
    const size_t wanted = static_cast<size_t>(target - from);
    size_t at = 0;
    while (at + 4 <= got && at < wanted &&
           mp3_parse_header(&bytes[at], nullptr, nullptr, nullptr, nullptr, nullptr) <= 0)
        at++;
    if (at >= wanted) return -1;
    *first = from + static_cast<int64_t>(at);
    int count = 0;
    while (at < wanted) {
        if (at + 4 > got) return -1;
        const int length = mp3_parse_header(&bytes[at], nullptr, nullptr, nullptr, nullptr, nullptr);
        if (length <= 0) return -1;
        at += static_cast<size_t>(length);
        count++;
    }
    return count;
}

// In a variable-rate MP3 file the byte rate of a frame says nothing of where a time lies; the
// table of the file's header does.
int seek_by_vbr_header(Demuxer *demuxer, AudioFileState *state, AudioStreamHeader *header, float position,
                       int flags) {
    const Mp3VbrInfo &vbr = state->vbr;
    double seconds = (flags & SEEK_FACTOR) ? double{position} * vbr.seconds : double{position};
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, vbr.seconds);
    int64_t target = mp3_vbr_position(vbr, seconds);
    // The header's frame plays as the first one: the stream's times count it.
    double time = seconds + vbr.lead;
    if (target <= demuxer->data_start || seconds == 0) {
        target = demuxer->data_start;
        time = 0;
    } else if (demuxer->data_end > 0 && target > demuxer->data_end) {
        target = demuxer->data_end;
    }
    // A frame's sound may begin in the bodies of the frames before it (up to 511 bytes back, and
    // their heads between): reading starts a little before it and the sound before it is dropped,
    // instead of a stretch of silence where those frames were not read.
    constexpr int64_t reservoir_reach = 1024;
    const int64_t from = std::max(demuxer->data_start, target - reservoir_reach);
    int64_t first = target;
    const bool inside = target > from && (demuxer->data_end <= 0 || target < demuxer->data_end);
    const int frames = inside ? frames_before(demuxer->stream, from, target, &first) : 0;
    if (frames > 0 && header->sample_rate > 0) {
        const double frame_seconds = static_cast<double>(header->avi_header.scale) / header->sample_rate;
        const double start = first == demuxer->data_start ? 0.0 : time - frames * frame_seconds;
        if (first == demuxer->data_start) time = frames * frame_seconds;
        if (!move_for_seek(demuxer->stream, first, start, state)) return 0;
        demuxer_place_sound(demuxer, time, start);
        return 1;
    }
    return move_for_seek(demuxer->stream, target, time, state);
}
}  // namespace

int audio_fill(Demuxer *demuxer, DemuxStream *) {
    AudioFileState *state = state_of(demuxer);
    AudioStreamHeader *header = header_of(demuxer);
    ByteStream *stream = demuxer->stream;
    DemuxStream *ds = demuxer->audio;
    if (!state || !header || stream_at_end(stream)) return 0;

    double pts = state->running_time;
    if (state->kind == AUDIO_KIND_MPEG) {
        DemuxPacket *packet = read_mpeg_frame(demuxer);
        if (!packet) return 0;
        packet->pts = pts;
        dstream_append_packet(ds, packet);
        if (header->sample_rate > 0)
            state->running_time += static_cast<double>(header->avi_header.scale) / header->sample_rate;
        return 1;
    }

    int64_t size = flac_packet_bytes;
    if (state->kind == AUDIO_KIND_WAV) {
        size = std::min<int64_t>(audio_wav_byte_rate(header), wav_max_packet_bytes);
        if (demuxer->data_end > 0) {
            int64_t remaining = demuxer->data_end - stream_position(stream);
            if (remaining <= 0) return 0;
            size = std::min(size, remaining);
        }
        if (int align = wave_block_align(header)) size = (size + align - 1) / align * align;
    }
    dstream_read_packet(ds, stream, static_cast<int>(size), pts, 0, 0);
    state->running_time += seconds_for(ds->last->length, byte_rate(state, header));
    return 1;
}

int audio_seek(Demuxer *demuxer, float position, float, int flags) {
    AudioFileState *state = state_of(demuxer);
    AudioStreamHeader *header = header_of(demuxer);
    if (!state || !header) return 0;
    ByteStream *stream = demuxer->stream;
    if (state->kind == AUDIO_KIND_MPEG && !state->vbr.offsets.empty())
        return seek_by_vbr_header(demuxer, state, header, position, flags);
    // A share of a length that is not known (a server that sends none) is no place at all.
    if ((flags & SEEK_FACTOR) && demuxer->data_end <= demuxer->data_start) return 0;
    const int64_t base = demuxer->data_start;
    double offset = (flags & SEEK_FACTOR)
                        ? double{position} * static_cast<double>(demuxer->data_end - demuxer->data_start)
                        : double{position} * byte_rate(state, header);
    // Far beyond any file either way (a NaN goes to the start); keeps the conversion defined.
    constexpr double limit = 4.0e18;
    double wanted = static_cast<double>(base) + offset;
    if (!(wanted > -limit)) wanted = -limit;
    if (wanted > limit) wanted = limit;
    int64_t target = static_cast<int64_t>(wanted);
    if (demuxer->data_end > 0 && target >= demuxer->data_end)
        target = demuxer->data_end;
    else if (target < demuxer->data_start)
        target = demuxer->data_start;
    const double time = seconds_for(target - demuxer->data_start, byte_rate(state, header));
    if (state->kind == AUDIO_KIND_WAV) {
        int64_t unit = wave_block_align(header);
        if (unit == 0) unit = int64_t{header->sample_size} * header->channels;
        if (unit > 0) target -= (target - demuxer->data_start) % unit;
    }
    return move_for_seek(stream, target, time, state);
}

int audio_control(Demuxer *demuxer, int request, void *arg) {
    AudioFileState *state = state_of(demuxer);
    AudioStreamHeader *header = header_of(demuxer);
    if (request != DEMUXER_CTRL_GET_TIME_LENGTH && request != DEMUXER_CTRL_GET_PERCENT_POS)
        return DEMUXER_CTRL_NOTIMPL;
    if (!state || !header) return DEMUXER_CTRL_DONTKNOW;
    int rate = byte_rate(state, header);
    // Only the data counts: a tag in front of it (ID3v2, the WAV chunks) is no sound.
    double length = rate > 0 ? static_cast<double>((demuxer->data_end - demuxer->data_start) / rate) : 0;
    if (state->vbr.seconds > 0) length = state->vbr.seconds;
    if (length <= 0) return DEMUXER_CTRL_DONTKNOW;
    if (request == DEMUXER_CTRL_GET_TIME_LENGTH) {
        *static_cast<double *>(arg) = length;
        return DEMUXER_CTRL_GUESSED;
    }
    *static_cast<int *>(arg) =
        static_cast<int>(std::clamp(state->running_time * 100 / length, -2147483648.0, 2147483647.0));
    return DEMUXER_CTRL_OK;
}

int audio_wav_byte_rate(const AudioStreamHeader *header) {
    uint32_t channels = wave_field(header, 2, 2), rate = wave_field(header, 4, 4);
    uint32_t align = wave_field(header, 12, 2), bits = wave_field(header, 14, 2);
    int64_t bytes = wave_field(header, 8, 4);
    if (bytes == 0) bytes = int64_t{rate} * align;
    if (bytes == 0) bytes = int64_t{rate} * channels * ((bits + 7) / 8);
    if (bytes == 0) bytes = 65536;
    return static_cast<int>(std::min<int64_t>(bytes, INT_MAX));
}

void audio_close(Demuxer *demuxer) {
    delete state_of(demuxer);
    demuxer->format_data = nullptr;
}

const DemuxerDesc demux_desc_audio = {
    "Audio parser", "audio",    "",      "",          "",         DEMUXER_TYPE_AUDIO, 0,
    audio_check,    audio_fill, nullptr, audio_close, audio_seek, audio_control,
};
