// Recognising an MP3, WAV or FLAC file and opening the demuxer for it: the scan over the start
// of the stream, and the set-up of the single audio track for each kind.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/audio_file.h"
#include "demux/demuxer.h"
#include "demux/mpeg_audio_header.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

namespace {
constexpr int max_scan_steps = 30000;
constexpr int mpeg_chain_needed = 12;  // headers in a row that make a stream MPEG audio
constexpr int wav_max_format_chunk = 1 << 20;
constexpr int dts_scan_bytes = 16384;
constexpr int flac_default_rate = 65536;

// One chain of MPEG audio headers that follow each other frame by frame.
struct Mp3SyncCandidate {
    int64_t first_position;
    int64_t expected_position;  // where the chain's next header must start
    int channels;               // of the first frame
    int sample_rate;
    int samples_per_frame;
    int layer;
    int bitrate;
    int chain_length;
    int64_t later_bitrates;  // the sum over the headers behind the first
    int first_length;        // of the first frame
    bool later_one_rate;     // every header behind the first has the same bitrate
};

// Chains by expected position, so that passed ones fall off the front.
using CandidateList = std::multimap<int64_t, Mp3SyncCandidate>;

struct ScanResult {
    int kind = 0;
    Mp3SyncCandidate mpeg{};
};

bool window_is(const uint8_t *window, const char *text) {
    return std::memcmp(window, text, 4) == 0;
}

// Shifts one byte into the window; at the end of data the stream's flag tells.
void shift_window(ByteStream *stream, uint8_t *window) {
    std::memmove(window, window + 1, 3);
    window[3] = static_cast<uint8_t>(stream_get_byte(stream));
}

void read_window(ByteStream *stream, uint8_t *window) {
    std::memset(window, 0, 4);
    stream_get_bytes(stream, window, 4);
}

// Follows the chains with a valid header at position. True when one reached the length that
// recognises MPEG audio; *winner is then that chain.
bool follow_chains(CandidateList *candidates, int64_t position, const uint8_t *window,
                   Mp3SyncCandidate *winner) {
    int channels, rate, samples, layer, bitrate;
    int length = mp3_parse_header(window, &channels, &rate, &samples, &layer, &bitrate);
    if (length <= 0) return false;
    std::vector<Mp3SyncCandidate> grown;
    while (!candidates->empty() && candidates->begin()->first <= position) {
        Mp3SyncCandidate candidate = candidates->begin()->second;
        candidates->erase(candidates->begin());
        // The channel mode may change from frame to frame (a mono stretch in a stereo stream):
        // the chain holds on, so that the stream starts at its first frame whatever its mode.
        if (candidate.expected_position < position || candidate.sample_rate != rate ||
            candidate.layer != layer)
            continue;
        // Until the second header, `bitrate` is the first one's.
        if (candidate.chain_length >= 2 && bitrate != candidate.bitrate) candidate.later_one_rate = false;
        candidate.chain_length++;
        candidate.expected_position = position + length;
        candidate.samples_per_frame = samples;
        candidate.bitrate = bitrate;
        candidate.later_bitrates += bitrate;
        if (candidate.chain_length >= mpeg_chain_needed) {
            *winner = candidate;
            return true;
        }
        grown.push_back(candidate);
    }
    for (const Mp3SyncCandidate &candidate : grown)
        candidates->emplace(candidate.expected_position, candidate);
    if (grown.empty())
        candidates->emplace(position + length, Mp3SyncCandidate{position, position + length, channels, rate,
                                                                samples, layer, bitrate, 1, 0, length, true});
    return false;
}

// Four bytes that can be a RIFF chunk id: printable ASCII, as every id is.
bool is_chunk_id(const uint8_t *bytes) {
    return std::all_of(bytes, bytes + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// WavPack blocks and Monkey's Audio keep a copy of their source's RIFF header in front of the
// packed sound, whose "data" is then no PCM: a file they open is not one of these kinds.
bool opens_packed_sound(const uint8_t *window) {
    return window_is(window, "wvpk") || window_is(window, "MAC ");
}

// Walks the chunks of a RIFF WAVE form (the stream behind "WAVE") to its format chunk: true with
// the stream behind the "fmt " id. A file is WAV by this structure alone, not by a "fmt " met
// elsewhere (other formats have one of their own). Otherwise the window holds the bytes where the
// walk stopped, from which the scan goes on. Each chunk is one step.
bool walk_to_format_chunk(ByteStream *stream, uint8_t *window, int *step) {
    bool after_odd_size = false;
    for (; *step < max_scan_steps; ++*step) {
        if (stream_get_bytes(stream, window, 4) < 4) return false;
        // A chunk of odd size is followed by a pad byte, which some writers leave out.
        if (after_odd_size && !is_chunk_id(window)) shift_window(stream, window);
        if (window_is(window, "fmt ")) return true;
        if (!is_chunk_id(window)) return false;
        const uint32_t size = stream_get_le32(stream);
        if (stream_at_end(stream) || !stream_skip_bytes(stream, size)) return false;
        after_odd_size = (size & 1) != 0;
    }
    return false;
}

// An ID3v2 tag where a chain's next frame is due begins a file joined to the one before (as
// `cat` joins them): the chain goes on behind the tag, so that a first file too short to make
// a chain of its own still starts the stream.
void carry_chains_over_tag(CandidateList *candidates, int64_t tag_at, int64_t tag_end) {
    auto [from, to] = candidates->equal_range(tag_at);
    std::vector<Mp3SyncCandidate> carried;
    for (auto it = from; it != to; ++it) carried.push_back(it->second);
    candidates->erase(from, to);
    for (Mp3SyncCandidate &candidate : carried) {
        candidate.expected_position = tag_end;
        candidates->emplace(tag_end, candidate);
    }
}

ScanResult scan(ByteStream *stream) {
    ScanResult result;
    CandidateList candidates;
    uint8_t window[4];
    read_window(stream, window);
    for (int step = 0; step < max_scan_steps; step++) {
        if (stream_at_end(stream)) break;
        if (opens_packed_sound(window)) break;
        // RF64 is RIFF with 64-bit sizes in a chunk of their own, which the walk steps over.
        if (window_is(window, "RIFF") || window_is(window, "RF64")) {
            uint8_t form[4];
            std::memcpy(form, window, 4);
            stream_skip_bytes(stream, 4);
            read_window(stream, window);
            if (window_is(window, "WAVE")) {
                if (walk_to_format_chunk(stream, window, &step)) {
                    result.kind = AUDIO_KIND_WAV;
                    return result;
                }
                if (stream_at_end(stream)) break;
                shift_window(stream, window);
                continue;
            }
            std::memcpy(window, form, 4);
            if (stream_can_go_back(stream)) stream_move_to(stream, stream_position(stream) - 8);
        } else if (std::memcmp(window, "ID3", 3) == 0) {
            const int64_t tag_at = stream_position(stream) - 4;
            uint8_t header[10] = {};
            std::memcpy(header, window, 4);
            stream_get_bytes(stream, header + 4, 6);
            const int64_t length = id3v2_tag_length(header);
            if (length > 0) {
                stream_skip_bytes(stream, length - 10);
                carry_chains_over_tag(&candidates, tag_at, tag_at + length);
                read_window(stream, window);
            } else {
                // No tag: the scan goes on over the bytes read.
                std::memcpy(window, header + 6, 4);
            }
            continue;
        } else if (mp3_parse_header(window, nullptr, nullptr, nullptr, nullptr, nullptr) > 0) {
            if (follow_chains(&candidates, stream_position(stream) - 4, window, &result.mpeg)) {
                result.kind = AUDIO_KIND_MPEG;
                return result;
            }
        } else if (window_is(window, "fLaC")) {
            result.kind = AUDIO_KIND_FLAC;
            return result;
        }
        shift_window(stream, window);
    }
    return result;
}

// Whether the stream surely comes back to `back` from `end`: the tags at the end are looked for
// only then, as one that reads on to them (a server without byte ranges) may not.
bool comes_back_from(const ByteStream *stream, int64_t end, int64_t back) {
    return end - back <= stream_back_reach(stream);
}

// Returns the fallback position: where the stream goes when it cannot reach the data start.
int64_t set_up_mpeg(Demuxer *demuxer, AudioStreamHeader *header, const Mp3SyncCandidate &chain) {
    ByteStream *stream = demuxer->stream;
    header->format = chain.layer == 3 ? 0x55 : 0x50;
    header->avi_header.scale = static_cast<uint32_t>(chain.samples_per_frame);
    header->avi_header.rate = static_cast<uint32_t>(chain.sample_rate);
    header->input_bps = chain.bitrate * 125;
    header->wave_format.assign(18, 0);
    uint8_t *format = header->wave_format.data();
    write_le16(format, header->format);
    write_le16(format + 2, static_cast<uint32_t>(chain.channels));
    write_le32(format + 4, static_cast<uint32_t>(chain.sample_rate));
    write_le32(format + 8, static_cast<uint32_t>(header->input_bps));
    write_le16(format + 12, static_cast<uint32_t>(chain.samples_per_frame));
    write_le16(format + 14, 16);
    demuxer->data_start = chain.first_position;

    const int64_t end = stream->end_pos;
    if (end <= 0) return chain.expected_position;
    demuxer->data_end = end;
    if (!comes_back_from(stream, end, demuxer->data_start)) return chain.expected_position;
    uint8_t tag[128] = {};
    if (end >= 128 && stream_move_to(stream, end - 128) && stream_get_bytes(stream, tag, 128) == 128 &&
        std::memcmp(tag, "TAG", 3) == 0) {
        demuxer->data_end = end - 128;
        audio_add_id3v1_tag(demuxer, tag);
    }
    // Asked again: a server that refused the look above is read on from here, and reading on to
    // the end may leave the first frames behind.
    if (comes_back_from(stream, end, demuxer->data_start))
        demuxer->data_end = audio_appended_tags_start(stream, demuxer->data_start, demuxer->data_end);
    return chain.expected_position;
}

// The byte sync words of DTS carried in 16-bit PCM, in the four packings.
bool dts_sync_at(const uint8_t *p, size_t available) {
    if (available >= 4 && ((p[0] == 0x7F && p[1] == 0xFE && p[2] == 0x80 && p[3] == 0x01) ||
                           (p[0] == 0xFE && p[1] == 0x7F && p[2] == 0x01 && p[3] == 0x80)))
        return true;
    if (available < 6) return false;
    if (p[0] == 0xFF && p[1] == 0x1F && p[2] == 0x00 && p[3] == 0xE8 && (p[4] & 0xFE) == 0xF0 && p[5] == 0x07)
        return true;
    return p[0] == 0x1F && p[1] == 0xFF && p[2] == 0xE8 && p[3] == 0x00 && p[4] == 0x07 &&
           (p[5] & 0xFE) == 0xF0;
}

// Positions the stream at a place inside the data, also after an earlier read hit the end.
bool move_into_data(ByteStream *stream, int64_t position) {
    if (stream_position(stream) == position) return true;
    // A seek that fails also drops the buffered bytes, where a later position may still lie.
    // A read-ahead cache keeps history behind the read position: through it a network stream
    // goes back to the first frames the recognition read.
    bool buffered = position >= stream->pos - stream->buffer_len && position < stream->pos;
    if (!buffered && position < stream_position(stream) && !stream_can_go_back(stream)) return false;
    if (stream_at_end(stream)) stream_reset_eof(stream);
    return stream_move_to(stream, position) && stream_position(stream) == position;
}

// The first frame of the data, read where the stream stands (at the data start), which it then
// goes back to. A stream that cannot go back is read only as far as its buffer holds.
void read_vbr_header(Demuxer *demuxer, Mp3VbrInfo *info) {
    ByteStream *stream = demuxer->stream;
    const int64_t buffered = stream_can_go_back(stream) ? INT64_MAX : stream->buffer_len - stream->buffer_pos;
    uint8_t head[4];
    if (buffered >= 4 && stream_get_bytes(stream, head, 4) == 4) {
        int length = mp3_parse_header(head, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (length > 4 && length <= buffered) {
            std::vector<uint8_t> frame(static_cast<size_t>(length));
            std::memcpy(frame.data(), head, 4);
            const int64_t data_bytes = std::max<int64_t>(demuxer->data_end - demuxer->data_start, 0);
            if (stream_get_bytes(stream, frame.data() + 4, length - 4) == length - 4)
                mp3_read_vbr_header(frame.data(), frame.size(), demuxer->data_start, data_bytes, info);
        }
    }
    move_into_data(stream, demuxer->data_start);
}

// The bytes a second of MPEG audio where its header gives no counts: the frames that recognised
// it, the first left out (a header frame of another rate, as older muxers wrote).
double first_frames_byte_rate(const Mp3SyncCandidate &chain) {
    return chain.chain_length > 1 ? static_cast<double>(chain.later_bitrates) * 125 / (chain.chain_length - 1)
                                  : chain.bitrate * 125.0;
}

// Behind an Info header, or with no header of a variable rate, frames that recognised the stream
// at one rate (the first left out: a header frame of another rate) make a constant rate, on which
// a time has its byte.
void set_up_constant_rate(Demuxer *demuxer, AudioFileState *state, const Mp3SyncCandidate &chain) {
    const bool header_allows = state->vbr.constant_rate || state->vbr.seconds <= 0;
    if (!chain.later_one_rate || !header_allows || state->next_frame < 0 || chain.sample_rate <= 0) return;
    state->constant_start = demuxer->data_start + chain.first_length;
    state->constant_kbps = chain.bitrate;
    state->constant_frame_bytes =
        chain.bitrate * 125.0 * chain.samples_per_frame / static_cast<double>(chain.sample_rate);
}

// False when the format chunk is too short to be a wave format: its 16 fixed bytes are
// missing from the chunk or from the file.
bool set_up_wav(Demuxer *demuxer, AudioStreamHeader *header) {
    ByteStream *stream = demuxer->stream;
    uint32_t chunk_size = stream_get_le32(stream);
    if (stream_at_end(stream) || chunk_size < 16) return false;
    bool sized = chunk_size <= wav_max_format_chunk;
    header->wave_format.assign(sized ? std::max<uint32_t>(chunk_size, 18) : 18, 0);
    uint8_t *format = header->wave_format.data();
    if (stream_get_bytes(stream, format, 16) < 16) return false;
    if (sized && chunk_size > 16) {
        uint32_t extension = static_cast<uint32_t>(stream_get_le16(stream)) & 0xFFFF;
        uint32_t room = chunk_size > 18 ? chunk_size - 18 : 0;
        uint32_t taken = std::min(extension, room);
        taken = static_cast<uint32_t>(stream_get_bytes(stream, format + 18, static_cast<int>(taken)));
        // The size field never claims bytes the record does not hold.
        write_le16(format + 16, taken);
        if (room > taken) stream_skip_bytes(stream, room - taken);
    }

    const uint32_t tag = wave_format_unwrap_extensible(&header->wave_format);
    format = header->wave_format.data();
    uint32_t channels = read_le16(format + 2);
    uint32_t rate = read_le32(format + 4);
    uint32_t bits = read_le16(format + 14);
    header->format = tag;
    header->channels = static_cast<int>(channels);
    header->sample_size = static_cast<int>((bits + 7) / 8);
    header->input_bps = audio_wav_byte_rate(header);

    // A format chunk of 17 bytes is read with its pad byte, as the extension size's second byte:
    // the next chunk stands right behind it.
    bool after_odd_size = sized && chunk_size > 17 && (chunk_size & 1) != 0;
    for (;;) {
        uint8_t chunk[8];
        if (stream_get_bytes(stream, chunk, 8) < 8) break;
        // A chunk of odd size is followed by a pad byte, which some writers leave out: the next
        // chunk starts behind it unless its id stands right behind the odd size.
        if (after_odd_size && !is_chunk_id(chunk)) {
            std::memmove(chunk, chunk + 1, 7);
            if (stream_get_bytes(stream, chunk + 7, 1) < 1) break;
        }
        uint32_t size = read_le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            demuxer->data_start = stream_position(stream);
            // A recorder writing to a pipe cannot go back to fill the size in: 0 and all ones
            // say that the data end with the file, and no data reach beyond it.
            const bool to_the_end = size == 0 || size == UINT32_MAX ||
                                    (stream->end_pos > 0 && size > stream->end_pos - demuxer->data_start);
            demuxer->data_end = to_the_end ? stream->end_pos : demuxer->data_start + size;
            if (tag == 1 && channels == 2 && rate == 44100) {
                std::vector<uint8_t> head(dts_scan_bytes);
                size_t got = static_cast<size_t>(stream_get_bytes(stream, head.data(), dts_scan_bytes));
                for (size_t at = 0; at + 4 <= got; at += 2) {
                    if (dts_sync_at(head.data() + at, got - at)) {
                        header->format = audio_format_dts;
                        break;
                    }
                }
                move_into_data(stream, demuxer->data_start);
            }
            return true;
        }
        after_odd_size = (size & 1) != 0;
        if (!stream_skip_bytes(stream, size)) break;
    }
    // A chunk whose size reaches past the file leaves no data, rather than a negative length.
    demuxer->data_start =
        stream->end_pos > 0 ? std::min(stream_position(stream), stream->end_pos) : stream_position(stream);
    demuxer->data_end = stream->end_pos;
    return true;
}

void set_up_flac(Demuxer *demuxer, AudioStreamHeader *header) {
    ByteStream *stream = demuxer->stream;
    header->format = audio_format_flac;
    demuxer->data_start = stream_position(stream) - 4;
    demuxer->data_end = stream->end_pos;
    int64_t byte_rate = 0;
    if (demuxer->data_start < demuxer->data_end) {
        stream_skip_bytes(stream, 14);
        uint8_t info[8] = {};
        stream_get_bytes(stream, info, 8);
        uint32_t rate =
            static_cast<uint32_t>(info[0]) << 12 | static_cast<uint32_t>(info[1]) << 4 | info[2] >> 4;
        uint64_t samples = static_cast<uint64_t>(info[3] & 0x0F) << 32 |
                           static_cast<uint64_t>(info[4]) << 24 | static_cast<uint64_t>(info[5]) << 16 |
                           static_cast<uint64_t>(info[6]) << 8 | info[7];
        if (rate && samples) {
            unsigned __int128 bytes = static_cast<unsigned __int128>(rate) *
                                      static_cast<uint64_t>(demuxer->data_end - demuxer->data_start) /
                                      samples;
            byte_rate = bytes > INT_MAX ? INT_MAX : static_cast<int64_t>(bytes);
        }
    }
    header->input_bps = byte_rate < 1 ? flac_default_rate : static_cast<int>(byte_rate);
    audio_read_flac_comments(demuxer);
}
}  // namespace

int audio_check(Demuxer *demuxer) {
    ByteStream *stream = demuxer->stream;
    ScanResult found = scan(stream);
    if (found.kind == 0) return 0;

    AudioStreamHeader *header = demuxer_new_audio_header(demuxer, 0, 0);
    int64_t fallback = -1;
    if (found.kind == AUDIO_KIND_MPEG) {
        fallback = set_up_mpeg(demuxer, header, found.mpeg);
    } else if (found.kind == AUDIO_KIND_WAV) {
        if (!set_up_wav(demuxer, header)) return 0;
    } else {
        set_up_flac(demuxer, header);
    }

    auto *state = new AudioFileState;
    state->kind = found.kind;
    demuxer->format_data = state;
    demuxer->audio->track_id = 0;
    demuxer->audio->header = header;
    header->ds = demuxer->audio;
    if (found.kind == AUDIO_KIND_MPEG) header->sample_rate = found.mpeg.sample_rate;

    if (!move_into_data(stream, demuxer->data_start)) {
        if (fallback >= 0) move_into_data(stream, fallback);
        // Frames are counted from the data start.
        state->next_frame = -1;
    } else if (found.kind == AUDIO_KIND_MPEG) {
        read_vbr_header(demuxer, &state->vbr);
    }
    if (found.kind == AUDIO_KIND_MPEG) {
        state->mpeg_byte_rate =
            state->vbr.byte_rate > 0 ? state->vbr.byte_rate : first_frames_byte_rate(found.mpeg);
        set_up_constant_rate(demuxer, state, found.mpeg);
        // The scan found the frames from there on in a chain.
        const int64_t at = stream_position(stream);
        if (at == demuxer->data_start || at == fallback) {
            state->chain_next = at;
            state->chain_rate = found.mpeg.sample_rate;
            state->chain_layer = found.mpeg.layer;
        }
    }
    return DEMUXER_TYPE_AUDIO;
}
