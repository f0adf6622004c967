// The "Audio parser" descriptor: reading, seeking and the length questions of MP3, WAV and
// FLAC files once the check has opened them.

#include "demux/audio_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "demux/mpeg_audio_header.h"
#include "demux/wave_format.h"
#include "stream/cache.h"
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

int wave_block_align(const AudioStreamHeader *header) {
    return wave_format_fields(header->wave_format).block_align;
}

// The rate that times the packets and the seeks. A decoder may replace the header's with the
// file's own, which for WAV can be 0.
int byte_rate(const AudioFileState *state, const AudioStreamHeader *header) {
    if (header->input_bps > 0 || state->kind != AUDIO_KIND_WAV) return header->input_bps;
    return audio_wav_byte_rate(header);
}

// Up to `n` bytes from where the stream stands, which it then stands at again: only bytes it can
// surely go back over are read. The count read, or 0.
int peek_bytes(ByteStream *stream, uint8_t *out, int n) {
    const int64_t at = stream_position(stream);
    if (!stream_can_go_back(stream) && stream->buffer_len - stream->buffer_pos < n) return 0;
    const int got = stream_get_bytes(stream, out, n);
    // Short only at the end of the data, which ends the reading anyway.
    if (got == n) stream_move_to(stream, at);
    return got;
}

// Where the data end: where the check or reading found them to, else at the end of the stream;
// 0 when that is not known.
int64_t data_limit(const Demuxer *demuxer) {
    return demuxer->data_end > 0 ? demuxer->data_end : demuxer->stream->end_pos;
}

// Whether 4 bytes begin one of the tags that follow the frames of a file. Where only these are
// at hand (ahead of a frame, whose chain may end at a tag), taking other bytes for a tag costs at
// most that one frame.
bool tag_mark(const uint8_t *bytes) {
    return std::memcmp(bytes, "ID3", 3) == 0 || std::memcmp(bytes, "TAG", 3) == 0 ||
           std::memcmp(bytes, "APET", 4) == 0 || std::memcmp(bytes, "LYRI", 4) == 0;
}

// Whether a tag that taggers append behind the sound begins where `head` was just read instead
// of a frame header: an APE tag's header, a Lyrics3 tag, or an ID3v1 tag that ends the stream.
// Stricter than tag_mark, as the data end where it finds one: the whole mark counts, and an ID3v1
// tag only at the very end (an ID3v2 tag is passed instead, by pass_id3v2_tag). The tags at the
// end of a file are looked for before it plays only where the stream surely comes back from
// there; elsewhere reading meets them, and their bytes (a picture, often) hold what looks like
// frame headers.
bool tag_begins(ByteStream *stream, const uint8_t *head) {
    constexpr int id3v1_size = 128;
    uint8_t more[id3v1_size] = {};
    if (std::memcmp(head, "TAG", 3) == 0) {
        const int64_t at = stream_position(stream) - 4;
        if (stream->end_pos > 0) return at + id3v1_size == stream->end_pos;
        // Nothing may follow its 128 bytes.
        return peek_bytes(stream, more, id3v1_size - 3) == id3v1_size - 4;
    }
    for (const std::string_view mark : {std::string_view("APETAGEX"), std::string_view("LYRICS")}) {
        const int rest = static_cast<int>(mark.size()) - 4;
        if (std::memcmp(head, mark.data(), 4) == 0)
            return peek_bytes(stream, more, rest) == rest && std::memcmp(more, mark.data() + 4, rest) == 0;
    }
    return false;
}

// The frames that must follow a frame that reading did not find where the one before it ended,
// each where the one before ends and of its sample rate and layer, before it is taken as sound: a
// frame sync inside other data (a picture in a tag, damaged bytes) starts no such chain.
constexpr int resync_frames_needed = 3;

// The 4 bytes at `position`, ahead of where the stream stands, which stays there: out of its
// buffer, else by a move there and back over no more than the stream surely goes back over. False
// where they cannot be had: at the end of the data, or on a stream that cannot go back and has not
// buffered them yet.
bool bytes_ahead(ByteStream *stream, int64_t position, uint8_t *out) {
    const int64_t buffer_start = stream->pos - stream->buffer_len;
    if (position >= buffer_start && position + 4 <= stream->pos) {
        std::memcpy(out, stream->buffer.data() + (position - buffer_start), 4);
        return true;
    }
    const int64_t stood = stream_position(stream);
    if (!stream_can_go_back(stream) || position + 4 - stood > stream_back_reach(stream)) return false;
    const bool got = stream_move_to(stream, position) && stream_position(stream) == position &&
                     stream_get_bytes(stream, out, 4) == 4;
    if (stream_at_end(stream)) stream_reset_eof(stream);
    return stream_move_to(stream, stood) && got;
}

// Whether the chain of frames goes on from the frame of `length` bytes at `at`: the next
// `resync_frames_needed` frames follow it, or it ends where the data end or a tag begins first. A
// stream that cannot go back and has not buffered what follows cannot tell, and the frame is taken.
bool chain_goes_on(Demuxer *demuxer, int64_t at, int length, int rate, int layer) {
    ByteStream *stream = demuxer->stream;
    const int64_t end = data_limit(demuxer);
    int64_t next = at + length;
    for (int i = 0; i < resync_frames_needed; i++) {
        // Behind a whole frame, the last one may be cut short by the end.
        if (end > 0 && next >= end) return next == end || i > 0;
        uint8_t head[4];
        if (!bytes_ahead(stream, next, head)) return true;
        int next_rate = 0, next_layer = 0;
        const int next_length = mp3_parse_header(head, nullptr, &next_rate, nullptr, &next_layer, nullptr);
        if (next_length <= 0 || next_rate != rate || next_layer != layer) return tag_mark(head);
        next += next_length;
    }
    return true;
}

// Whether the stream goes on at `position`, ahead of where it stands: a chain of frames starts
// there, or a tag, or the data end. False where that cannot be told.
bool stream_goes_on_at(Demuxer *demuxer, int64_t position) {
    const int64_t end = data_limit(demuxer);
    if (end > 0 && position >= end) return position == end;
    uint8_t head[4];
    if (!bytes_ahead(demuxer->stream, position, head)) return false;
    if (tag_mark(head)) return true;
    int rate = 0, layer = 0;
    const int length = mp3_parse_header(head, nullptr, &rate, nullptr, &layer, nullptr);
    return length > 0 && chain_goes_on(demuxer, position, length, rate, layer);
}

// Walks the frames of the ID3v2 tag whose header is `header`, from where the stream stands behind
// it, and over the zeros of its padding, no further than `limit`: the stream stands where the
// tag's own contents end. A frame whose size reaches past the limit ends the walk before it.
void pass_id3v2_contents(ByteStream *stream, const uint8_t *header, int64_t limit) {
    if (id3v2_frames_walkable(header)) {
        for (;;) {
            uint8_t frame[10];
            const int64_t at = stream_position(stream);
            if (peek_bytes(stream, frame, 10) != 10) break;
            const int64_t length = id3v2_frame_length(frame, header[3]);
            if (length <= 0 || at + length > limit || !stream_skip_bytes(stream, length)) break;
        }
    }
    while (stream_position(stream) < limit) {
        const int byte = stream_get_byte(stream);
        if (byte == 0) continue;
        // The byte just read is still buffered.
        if (byte != STREAM_EOF_BYTE) stream_move_to(stream, stream_position(stream) - 1);
        break;
    }
}

// An ID3v2 tag met inside the stream (behind a file that another was joined to, as `cat` joins
// them, or appended at the end where the end was not looked at before playing). Its size is
// trusted only where the stream goes on there and not already where its contents end: a size
// that says more than the tag holds would swallow the frames behind it, one that says less
// lands inside its contents. Otherwise the frames are looked for from where its contents end.
// True when the stream stands behind the tag.
bool pass_id3v2_tag(Demuxer *demuxer, const uint8_t *head, int64_t at) {
    if (std::memcmp(head, "ID3", 3) != 0) return false;
    ByteStream *stream = demuxer->stream;
    uint8_t header[10];
    std::memcpy(header, head, 4);
    if (stream_get_bytes(stream, header + 4, 6) < 6) return false;
    const int64_t length = id3v2_tag_length(header);
    if (length <= 0) return false;
    const int64_t end = data_limit(demuxer), sized_end = at + length;
    pass_id3v2_contents(stream, header, end > 0 ? std::min(sized_end, end) : sized_end);
    const int64_t contents_end = stream_position(stream);
    if (contents_end != sized_end && !stream_goes_on_at(demuxer, contents_end) &&
        stream_goes_on_at(demuxer, sized_end))
        stream_skip_bytes(stream, sized_end - contents_end);
    return true;
}

// Finds the next frame from where the stream stands, over anything that is not one, and leaves
// the stream behind its header: its bytes in `head`, its frame length in *length. A frame counts
// where the one before it ended, of its sample rate and layer, or where a chain of frames starts.
// Answers where the frame starts, -1 at the end of the data, which a tag met there sets.
int64_t next_mpeg_head(Demuxer *demuxer, AudioFileState *state, uint8_t *head, int *length) {
    ByteStream *stream = demuxer->stream;
    for (;;) {
        // What lies behind the data end (a tag, a picture in it) holds no frames.
        if (demuxer->data_end > 0 && stream_position(stream) >= demuxer->data_end) return -1;
        const int64_t at = stream_position(stream);
        const int got = stream_get_bytes(stream, head, 4);
        if (got < 4) {
            // Behind the last frame, the start of a frame's header.
            if (got > 0 && at == state->chain_next && head[0] == 0xFF) state->cut_frame = at;
            return -1;
        }
        int rate = 0, layer = 0;
        *length = mp3_parse_header(head, nullptr, &rate, nullptr, &layer, nullptr);
        if (*length > 0) {
            const bool in_chain =
                at == state->chain_next && rate == state->chain_rate && layer == state->chain_layer;
            // The last frame, cut short where a tag begins, would be played with the tag's bytes.
            if (in_chain && demuxer->data_end > 0 && at + *length > demuxer->data_end) {
                state->cut_frame = at;
                return -1;
            }
            if (in_chain || chain_goes_on(demuxer, at, *length, rate, layer)) {
                state->chain_next = at + *length;
                state->chain_rate = rate;
                state->chain_layer = layer;
                return at;
            }
        } else if (pass_id3v2_tag(demuxer, head, at)) {
            continue;
        } else if (tag_begins(stream, head)) {
            demuxer->data_end = at;
            return -1;
        }
        if (demuxer->data_end > 0 && stream_position(stream) >= demuxer->data_end) return -1;
        // The window moves on by one byte; only a stream that cannot go back at all moves it on
        // over the bytes just read, and over any header among them.
        if (stream_can_go_back(stream)) stream_move_to(stream, at + 1);
    }
}

// Every `mpeg_mark_every`-th frame's start is kept, as far as they are met in order from the first.
void keep_mark(AudioFileState *state, int64_t number, int64_t position) {
    if (number % mpeg_mark_every == 0 &&
        number / mpeg_mark_every == static_cast<int64_t>(state->frame_marks.size()))
        state->frame_marks.push_back(position);
}

// Frames read one after another are counted.
void count_frame(AudioFileState *state, int64_t position) {
    if (state->next_frame < 0) return;
    keep_mark(state, state->next_frame, position);
    state->next_frame++;
}

// Reads the next MPEG audio frame, resynchronising over anything that is not a frame header.
// Null at the end of the data.
DemuxPacket *read_mpeg_frame(Demuxer *demuxer, AudioFileState *state) {
    uint8_t head[4];
    int length = 0;
    const int64_t position = next_mpeg_head(demuxer, state, head, &length);
    if (position < 0) return nullptr;
    DemuxPacket *packet = dpacket_new(length);
    if (!packet->data) return packet;
    std::memcpy(packet->data, head, 4);
    if (stream_get_bytes(demuxer->stream, packet->data + 4, length - 4) < length - 4) {
        // The frame there is not whole: the data are read up to its start.
        state->chain_next = position;
        state->cut_frame = position;
        dpacket_free(packet);
        return nullptr;
    }
    count_frame(state, position);
    return packet;
}

double seconds_for(int64_t bytes, int bytes_per_second) {
    return bytes_per_second > 0 ? static_cast<double>(bytes) / bytes_per_second : 0.0;
}

// A stream that cannot go there (a network server without byte ranges) stays where it stood,
// and so does the time of what is read next.
int move_for_seek(ByteStream *stream, int64_t target, double time, AudioFileState *state) {
    const int64_t stood = stream_position(stream);
    // A look at the frames before the target may have read to the end of the data.
    if (stream_at_end(stream)) stream_reset_eof(stream);
    if (!stream_move_to(stream, target) && stream_position(stream) == stood) return 0;
    state->running_time = time;
    return 1;
}

// A frame's sound may begin in the bodies of the frames before it (up to 511 bytes back, and
// their heads between), and the synthesis carries sound over from one frame into the next:
// reading starts this far before the frame wanted and the sound before it is dropped, instead of
// a stretch of silence where those frames were not read.
constexpr int64_t reservoir_reach = 1024;
// Where a frame starts is not known by an estimate: the search for the frames before it starts
// this much further back, the longest frame.
constexpr int64_t longest_frame = 2881;
constexpr int preroll_frames_min = 2;
// The shortest frames (8 kbit/s at 8 kHz) are 72 bytes long.
constexpr int preroll_frames_max = 16;

// Of the frames before the one wanted at `landing` (their starts, the latest last), how many reading
// starts with: at least `preroll_frames_min` and `reservoir_reach` bytes, as far as there are frames.
size_t preroll_count(const std::vector<int64_t> &starts, int64_t landing) {
    size_t count = 0;
    while (count < starts.size() &&
           (count < preroll_frames_min || landing - starts[starts.size() - count] < reservoir_reach))
        count++;
    return count;
}

// How many whole frames, following one another, lead up to the frame that reading from `target`
// lands on, starting from the earliest frame at or after `from` whose chain reaches it; where that
// first frame starts in *first. -1 when no chain reaches it.
int frames_before(ByteStream *stream, int64_t from, int64_t target, int64_t *first) {
    std::vector<uint8_t> bytes(static_cast<size_t>(target - from + longest_frame));
    if (!stream_move_to(stream, from)) return -1;
    const size_t got =
        static_cast<size_t>(stream_get_bytes(stream, bytes.data(), static_cast<int>(bytes.size())));
    const auto frame_at = [&](size_t at) {
        return at + 4 <= got ? mp3_parse_header(&bytes[at], nullptr, nullptr, nullptr, nullptr, nullptr) : -1;
    };
    size_t landing = static_cast<size_t>(target - from);
    while (landing + 4 <= got && frame_at(landing) <= 0) landing++;
    if (landing + 4 > got) return -1;
    // A frame body may hold what looks like a header: only a chain that reaches the landing counts.
    for (size_t start = 0; start < landing; start++) {
        std::vector<int64_t> chain;
        size_t at = start;
        for (int length; at < landing && (length = frame_at(at)) > 0; at += static_cast<size_t>(length))
            chain.push_back(from + static_cast<int64_t>(at));
        if (at != landing || chain.empty()) continue;
        // Of these, as few as give the frame wanted what it needs.
        const size_t count = preroll_count(chain, from + static_cast<int64_t>(landing));
        *first = chain[chain.size() - count];
        return static_cast<int>(count);
    }
    return -1;
}

double mpeg_frame_seconds(const AudioStreamHeader *header) {
    return header->sample_rate > 0 ? static_cast<double>(header->avi_header.scale) / header->sample_rate
                                   : 0.0;
}

// Lands on the frame that reading from `target` finds, said to start at `time`, reading from
// the frames before it.
int land_on_estimate(Demuxer *demuxer, AudioFileState *state, AudioStreamHeader *header, int64_t target,
                     double time) {
    state->next_frame = target == demuxer->data_start ? 0 : -1;
    const int64_t from = std::max(demuxer->data_start, target - reservoir_reach - longest_frame);
    int64_t first = target;
    const bool inside = target > from && (demuxer->data_end <= 0 || target < demuxer->data_end);
    const int frames = inside ? frames_before(demuxer->stream, from, target, &first) : 0;
    const double frame_seconds = mpeg_frame_seconds(header);
    if (frames > 0 && frame_seconds > 0) {
        const double start = first == demuxer->data_start ? 0.0 : time - frames * frame_seconds;
        if (first == demuxer->data_start) {
            time = frames * frame_seconds;
            state->next_frame = 0;
        }
        if (!move_for_seek(demuxer->stream, first, start, state)) return 0;
        demuxer_place_sound(demuxer, time, start);
        return 1;
    }
    if (!move_for_seek(demuxer->stream, target, time, state)) return 0;
    demuxer_place_sound(demuxer, time, time);
    return 1;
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
    return land_on_estimate(demuxer, state, header, target, time);
}

// A frame in the order of reading: its number from the first at the data start, and its start.
struct FramePlace {
    int64_t number;
    int64_t position;  // -1: past the last frame; -2: the stream could not go there
};

// Reads the frame heads one after another, from the last kept start that lies a few frames
// before the place wanted, up to frame `frame` or, with `frame` at -1, to the first frame that
// starts at or after byte `byte`. Answers that frame, with the starts of the frames just before
// it in *behind (the latest last).
FramePlace walk_frames(Demuxer *demuxer, AudioFileState *state, int64_t frame, int64_t byte,
                       std::vector<int64_t> *behind) {
    std::vector<int64_t> &marks = state->frame_marks;
    if (marks.empty()) marks.push_back(demuxer->data_start);
    size_t mark;
    if (frame >= 0) {
        mark = static_cast<size_t>(std::max<int64_t>(frame - preroll_frames_max, 0) / mpeg_mark_every);
    } else {
        mark = static_cast<size_t>(std::upper_bound(marks.begin(), marks.end(), byte) - marks.begin());
        mark = mark >= 2 ? mark - 2 : 0;
    }
    mark = std::min(mark, marks.size() - 1);
    ByteStream *stream = demuxer->stream;
    behind->clear();
    FramePlace place{static_cast<int64_t>(mark) * mpeg_mark_every, -1};
    if (stream_at_end(stream)) stream_reset_eof(stream);
    place.position = -2;
    if (!stream_move_to(stream, marks[mark])) return place;
    for (;;) {
        uint8_t head[4];
        int length = 0;
        place.position = next_mpeg_head(demuxer, state, head, &length);
        if (place.position < 0) return place;
        if (frame >= 0 ? place.number >= frame : place.position >= byte) return place;
        // A last frame cut short is no frame, as for reading.
        if (!stream_skip_bytes(stream, length - 4)) {
            place.position = -1;
            return place;
        }
        keep_mark(state, place.number, place.position);
        behind->push_back(place.position);
        if (behind->size() > preroll_frames_max) behind->erase(behind->begin());
        place.number++;
    }
}

// Data at hand can be walked frame by frame to the place wanted, so a time is placed exactly
// whatever the rates along the way: a file, or a network stream whose read-ahead holds all of the
// data. Any other network stream goes by the estimate instead of reading everything before the
// place.
bool frames_can_be_walked(const Demuxer *demuxer) {
    const ByteStream *stream = demuxer->stream;
    if (!stream_can_go_back(stream) || demuxer->data_end <= demuxer->data_start) return false;
    if (stream->type == STREAM_TYPE_FILE || stream->type == STREAM_TYPE_MEMORY) return true;
    const ReadCache *cache = stream->cache;
    return stream->cache_thread && cache && cache->min_pos.load() <= demuxer->data_start &&
           cache->max_pos.load() >= demuxer->data_end;
}

// The byte a seek goes to by an estimate: its share of the data, or its time at `bytes_per_second`,
// held within the data. -1 for a share of a length that is not known (a server that sends none).
int64_t estimate_target(const Demuxer *demuxer, float position, int flags, double bytes_per_second) {
    if ((flags & SEEK_FACTOR) && demuxer->data_end <= demuxer->data_start) return -1;
    double offset = (flags & SEEK_FACTOR)
                        ? double{position} * static_cast<double>(demuxer->data_end - demuxer->data_start)
                        : double{position} * bytes_per_second;
    // Far beyond any file either way (a NaN goes to the start); keeps the conversion defined.
    if (!(offset > 0)) offset = 0;
    const int64_t target = demuxer->data_start + static_cast<int64_t>(std::min(offset, 4.0e18));
    return demuxer->data_end > 0 && target >= demuxer->data_end ? demuxer->data_end : target;
}

// What a seek by frames asks for: a time of the stream, behind its header's frame as for the
// table; or, for a share of a file whose length no header gives, a byte (and a time of -1).
struct FrameTarget {
    double time = -1;
    int64_t byte = -1;
};

FrameTarget frame_target(const Demuxer *demuxer, const AudioFileState *state, float position, int flags) {
    const Mp3VbrInfo &vbr = state->vbr;
    FrameTarget target;
    if ((flags & SEEK_FACTOR) && vbr.seconds <= 0) {
        target.byte = estimate_target(demuxer, position, flags, 0);
    } else {
        const double time = (flags & SEEK_FACTOR) ? double{position} * vbr.seconds : double{position};
        target.time = time > 0 ? std::min(time, 1e9) + vbr.lead : 0.0;
    }
    return target;
}

// Past the last of the `frames` frames: the data end, at the time they fill.
int land_at_end(Demuxer *demuxer, AudioFileState *state, int64_t frames, double frame_seconds) {
    state->next_frame = -1;
    const double end = static_cast<double>(frames) * frame_seconds;
    if (!move_for_seek(demuxer->stream, demuxer->data_end, end, state)) return 0;
    demuxer_place_sound(demuxer, end, end);
    return 1;
}

// Reading goes on from frame `first` at `position`, and the sound is heard from `time` on.
int land_from_frame(Demuxer *demuxer, AudioFileState *state, int64_t first, int64_t position, double time,
                    double frame_seconds) {
    const double start_time = static_cast<double>(first) * frame_seconds;
    if (!move_for_seek(demuxer->stream, position, start_time, state)) return 0;
    state->next_frame = first;
    demuxer_place_sound(demuxer, time, start_time);
    return 1;
}

// -1 when the stream could not go where the walk starts.
int seek_by_walking(Demuxer *demuxer, AudioFileState *state, AudioStreamHeader *header, float position,
                    int flags) {
    const double frame_seconds = mpeg_frame_seconds(header);
    const FrameTarget target = frame_target(demuxer, state, position, flags);
    const int64_t frame = target.time >= 0 ? static_cast<int64_t>(target.time / frame_seconds + 1e-9) : -1;
    std::vector<int64_t> behind;
    const FramePlace at = walk_frames(demuxer, state, frame, target.byte, &behind);
    if (at.position == -2) return -1;
    if (at.position < 0) return land_at_end(demuxer, state, at.number, frame_seconds);
    const double time = target.time >= 0 ? target.time : static_cast<double>(at.number) * frame_seconds;
    const size_t back = preroll_count(behind, at.position);
    const int64_t start = back > 0 ? behind[behind.size() - back] : at.position;
    return land_from_frame(demuxer, state, at.number - static_cast<int64_t>(back), start, time,
                           frame_seconds);
}

// Where frame `number` starts at the constant rate, to within a byte or so of padding.
int64_t constant_rate_place(const Demuxer *demuxer, const AudioFileState *state, int64_t number) {
    if (number <= 0) return demuxer->data_start;
    return state->constant_start +
           static_cast<int64_t>(std::llround(static_cast<double>(number - 1) * state->constant_frame_bytes));
}

// How far a frame may stand from where the rate puts it: encoders pad a frame by a byte as the
// rate's fraction of a byte adds up.
constexpr int64_t padding_slack = 2;

// Whether frames `first` to `last` stand where the constant rate puts them, one behind the other,
// each at that rate (the first frame of the data excepted: it may be a header frame); the start of
// frame `first` in *start.
bool frames_on_constant_rate(Demuxer *demuxer, const AudioFileState *state, int64_t first, int64_t last,
                             int64_t *start) {
    const int64_t from =
        std::max(demuxer->data_start, constant_rate_place(demuxer, state, first) - padding_slack);
    const int64_t to = constant_rate_place(demuxer, state, last) + padding_slack + 4;
    std::vector<uint8_t> bytes(static_cast<size_t>(to - from));
    ByteStream *stream = demuxer->stream;
    if (stream_at_end(stream)) stream_reset_eof(stream);
    if (!stream_move_to(stream, from)) return false;
    const int64_t got = stream_get_bytes(stream, bytes.data(), static_cast<int>(bytes.size()));
    int64_t at = -1;  // where the frame checked starts, once one is found
    for (int64_t number = first; number <= last; number++) {
        const int64_t place = constant_rate_place(demuxer, state, number);
        int64_t length = -1;
        for (int64_t candidate = at >= 0 ? at : std::max(from, place - padding_slack);
             length <= 0 && candidate <= place + padding_slack; candidate++) {
            if (candidate < place - padding_slack || candidate - from + 4 > got) break;
            int kbps = 0;
            length = mp3_parse_header(&bytes[static_cast<size_t>(candidate - from)], nullptr, nullptr,
                                      nullptr, nullptr, &kbps);
            if (length > 0 && number > 0 && kbps != state->constant_kbps) length = -1;
            if (length > 0) at = candidate;
            // Behind a frame found, the next must follow it at once.
            if (length <= 0 && number > first) return false;
        }
        if (length <= 0) return false;
        if (number == first) *start = at;
        at += length;
    }
    return true;
}

// At a constant rate a time has its byte, checked by the few frames read there. -1 when the
// frames there do not stand where the rate puts them, for a walk to place it instead.
int seek_at_constant_rate(Demuxer *demuxer, AudioFileState *state, AudioStreamHeader *header, float position,
                          int flags) {
    const double frame_seconds = mpeg_frame_seconds(header);
    const double frame_bytes = state->constant_frame_bytes;
    const FrameTarget target = frame_target(demuxer, state, position, flags);
    int64_t frame = 0;
    if (target.time >= 0) {
        frame = static_cast<int64_t>(std::min(target.time / frame_seconds + 1e-9, 4.0e15));
    } else if (target.byte > demuxer->data_start) {
        // The first frame that starts at or after the byte.
        const double behind_start = static_cast<double>(target.byte - state->constant_start);
        frame = 1 + static_cast<int64_t>(std::ceil(std::max(behind_start, 0.0) / frame_bytes));
    }
    // The frames the data hold, the first and a last one cut short counted as reading counts them.
    const int64_t frames =
        1 + static_cast<int64_t>(
                static_cast<double>(std::max<int64_t>(demuxer->data_end - state->constant_start, 0) +
                                    padding_slack) /
                frame_bytes);
    if (frame >= frames) return land_at_end(demuxer, state, frames, frame_seconds);
    std::vector<int64_t> before;
    for (int64_t number = std::max<int64_t>(frame - preroll_frames_max, 0); number < frame; number++)
        before.push_back(constant_rate_place(demuxer, state, number));
    const int64_t first =
        frame - static_cast<int64_t>(preroll_count(before, constant_rate_place(demuxer, state, frame)));
    int64_t start = -1;
    if (!frames_on_constant_rate(demuxer, state, first, frame, &start)) return -1;
    const double time = target.time >= 0 ? target.time : static_cast<double>(frame) * frame_seconds;
    return land_from_frame(demuxer, state, first, start, time, frame_seconds);
}

// A constant rate places a time by reading only the few frames there, which any stream that can
// go back over what it just read does, wherever its bytes come from.
bool constant_rate_seekable(const Demuxer *demuxer, const AudioFileState *state,
                            const AudioStreamHeader *header) {
    return state->constant_frame_bytes > 0 && mpeg_frame_seconds(header) > 0 &&
           stream_can_go_back(demuxer->stream) && demuxer->data_end > demuxer->data_start;
}

int seek_mpeg(Demuxer *demuxer, AudioFileState *state, AudioStreamHeader *header, float position, int flags) {
    if (constant_rate_seekable(demuxer, state, header)) {
        const int landed = seek_at_constant_rate(demuxer, state, header, position, flags);
        if (landed >= 0) return landed;
    }
    if (mpeg_frame_seconds(header) > 0 && frames_can_be_walked(demuxer)) {
        const int walked = seek_by_walking(demuxer, state, header, position, flags);
        if (walked >= 0) return walked;
    }
    if (!state->vbr.offsets.empty()) return seek_by_vbr_header(demuxer, state, header, position, flags);
    const double rate = state->mpeg_byte_rate;
    const int64_t target = estimate_target(demuxer, position, flags, rate);
    if (target < 0) return 0;
    const double time = rate > 0 ? static_cast<double>(target - demuxer->data_start) / rate : 0.0;
    return land_on_estimate(demuxer, state, header, target, time);
}

// Where the frame starts that the data end inside of, found by walking the last frames from a
// little before the data end; -1 where the last frame is whole or the stream cannot go there. For
// an end met by a seek rather than by reading frame after frame.
int64_t frame_cut_at_end(Demuxer *demuxer, AudioFileState *state) {
    ByteStream *stream = demuxer->stream;
    const int64_t end = demuxer->data_end;
    if (end <= demuxer->data_start || !stream_can_go_back(stream)) return -1;
    const int64_t from = std::max(demuxer->data_start, end - resync_frames_needed * longest_frame);
    if (stream_at_end(stream)) stream_reset_eof(stream);
    state->cut_frame = -1;
    state->chain_next = -1;
    if (!stream_move_to(stream, from)) return -1;
    for (;;) {
        uint8_t head[4];
        int length = 0;
        const int64_t at = next_mpeg_head(demuxer, state, head, &length);
        if (at < 0) break;
        if (!stream_skip_bytes(stream, length - 4)) {
            state->cut_frame = at;
            break;
        }
    }
    // Reading stays at the end.
    if (stream_at_end(stream)) stream_reset_eof(stream);
    stream_move_to(stream, end);
    return state->cut_frame;
}

// At the end of the data, met by a read from `from`: where the data end inside a frame and the
// header gives the stream a length that the whole frames fall short of, the file was cut short (a
// download that broke off), which is said as for any other container. A file whose last frame is
// whole is whole whatever its header counts: an editor that trims whole frames keeps the header.
// Counted frames may miss the header's own frame; a time placed by an estimate after a seek is
// only near the truth. Without such a header nothing tells a cut, and the file is whole.
void note_mpeg_cut(Demuxer *demuxer, AudioFileState *state, const AudioStreamHeader *header, int64_t from) {
    const Mp3VbrInfo &vbr = state->vbr;
    const double frame_seconds = mpeg_frame_seconds(header);
    const double stated = vbr.stated_seconds + vbr.lead;
    if (state->cut_noted || !(stated > 0) || !(frame_seconds > 0)) return;
    int64_t cut = -1;
    if (from == state->chain_next) {
        // Read up to there frame by frame: reading met the end.
        const double slack = state->next_frame >= 0 ? 0.5 * frame_seconds : 1 + stated / 10;
        if (state->running_time + slack >= stated || state->cut_frame < 0) return;
        cut = state->cut_frame;
    } else {
        // After a seek that landed at the end the last frames are looked at, once: the answer
        // holds for every later end.
        state->cut_noted = true;
        if (state->running_time >= stated) return;
        cut = frame_cut_at_end(demuxer, state);
        if (cut < 0) return;
    }
    state->cut_noted = true;
    demuxer_note_cut("MP3", cut);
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
        const int64_t from = stream_position(stream);
        DemuxPacket *packet = read_mpeg_frame(demuxer, state);
        if (!packet) {
            note_mpeg_cut(demuxer, state, header, from);
            return 0;
        }
        packet->pts = pts;
        // A decoder may start at any frame: it loses at most what the frame takes from the bit
        // reservoir of those before.
        packet->flags |= DEMUX_PACKET_KEY;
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
    // WAV data start a packet on a whole sample frame, any of which plays on its own; FLAC data are
    // cut without regard to its frames.
    dstream_read_packet(ds, stream, static_cast<int>(size), pts, 0,
                        state->kind == AUDIO_KIND_WAV ? DEMUX_PACKET_KEY : 0);
    state->running_time += seconds_for(ds->last->length, byte_rate(state, header));
    return 1;
}

int audio_seek(Demuxer *demuxer, float position, float, int flags) {
    AudioFileState *state = state_of(demuxer);
    AudioStreamHeader *header = header_of(demuxer);
    if (!state || !header) return 0;
    ByteStream *stream = demuxer->stream;
    if (state->kind == AUDIO_KIND_MPEG) return seek_mpeg(demuxer, state, header, position, flags);
    int64_t target = estimate_target(demuxer, position, flags, byte_rate(state, header));
    if (target < 0) return 0;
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
    // Only the data counts: a tag in front of it (ID3v2, the WAV chunks) is no sound.
    const int64_t data = demuxer->data_end - demuxer->data_start;
    double length = 0;
    if (state->kind != AUDIO_KIND_MPEG) {
        const int rate = byte_rate(state, header);
        length = rate > 0 ? static_cast<double>(data / rate) : 0;
    } else if (state->vbr.seconds > 0) {
        length = state->vbr.seconds;
    } else if (state->mpeg_byte_rate > 0) {
        // The rate seeks go by when they cannot walk the frames, in whole seconds.
        length = std::floor(static_cast<double>(data) / state->mpeg_byte_rate);
    }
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
    const WaveFormatFields wave = wave_format_fields(header->wave_format);
    uint32_t rate = wave.rate, align = wave.block_align;
    int64_t bytes = wave.bytes_per_second;
    if (bytes == 0) bytes = int64_t{rate} * align;
    if (bytes == 0) bytes = wave_format_sample_bytes_per_second(header->wave_format);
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
