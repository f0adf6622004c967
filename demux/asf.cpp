// The "ASF parser" format: opening after the header read, seeking by the packets' send times,
// the time length, and closing.

#include "demux/asf.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

namespace {
// Float to a 64-bit count, saturating where the conversion itself would be undefined.
int64_t truncate_to_i64(float value) {
    return saturate_cast<int64_t>(value);
}

// Where the audio track has got to: its last time stamp plus the playing time of the bytes
// taken since, when the byte rate is known.
float audio_position(const DemuxStream *audio, const AudioStreamHeader *header) {
    float position = static_cast<float>(audio->pts);
    if (header->input_bps != 0)
        position += static_cast<float>(audio->read_pos + audio->bytes_since_pts - audio->current_length -
                                       header->input_buffer_fill) /
                    static_cast<float>(header->input_bps);
    return position;
}

// The latest payload time of the file's last data packet, in milliseconds; -1 when it cannot be
// read. Only local data is read ahead for it: a network stream would have to be fetched again.
int64_t last_packet_time(Demuxer *demuxer, AsfPrivate *asf) {
    ByteStream *stream = demuxer->stream;
    bool local = stream->type == STREAM_TYPE_MEMORY ||
                 (stream->type == STREAM_TYPE_FILE && (stream->flags & STREAM_SEEK) == STREAM_SEEK);
    if (!local || asf->recorded_tv) return -1;
    int64_t end = demuxer->data_end;
    if (stream->end_pos > 0 && (end <= demuxer->data_start || end > stream->end_pos)) end = stream->end_pos;
    int64_t packets = (end - demuxer->data_start) / asf->packet_size;
    if (packets < 1) return -1;
    const int size = static_cast<int>(asf->packet_size);
    int64_t time = -1;
    if (stream_move_to(stream, demuxer->data_start + (packets - 1) * asf->packet_size) &&
        stream_get_bytes(stream, asf->packet.data(), size) == size)
        time = asf_packet_latest_time(asf->packet.data(), size);
    stream_reset_eof(stream);
    return time;
}

// Beyond the preroll, how much longer than the header's own length the data may claim to be and
// still be believed. Some muxers stamp one track hours away from the other; the header's
// figures then hold.
constexpr uint64_t asf_data_length_slack = 60 * uint64_t{10000000};

// A header whose play duration leaves out the preroll falls short of what the data holds by the
// preroll; the length then follows the data, to the frame. A sane header is kept as it is, and so
// is a header that the data contradicts by far more than a preroll.
void settle_length(Demuxer *demuxer, AsfPrivate *asf) {
    // The last packet's time when it can be read. Otherwise the send duration, which some
    // muxers count with the preroll and some without: taken as with it, it never lengthens a
    // sane header.
    uint64_t data_length = asf->send_length;
    int64_t last = last_packet_time(demuxer, asf);
    if (last >= 0 && static_cast<uint64_t>(last) >= asf->preroll_ms) {
        data_length = (static_cast<uint64_t>(last) - asf->preroll_ms) * 10000;
        // The payload times reach past the preroll, so they do count it.
        asf->preroll = static_cast<double>(asf->preroll_ms) / 1000.0;
    }
    // The header's length is kept in whole seconds: data that runs on past them (a track that
    // starts late ends late) gives the length to the frame.
    const uint64_t whole_seconds = asf->header_length / 10000000 * 10000000;
    const uint64_t believed = asf->header_length + asf->preroll_ms * 10000 + asf_data_length_slack;
    if (whole_seconds < data_length && (asf->header_length == 0 || data_length <= believed))
        asf->duration = static_cast<double>(data_length) / 1e7;
}

// The send time, in milliseconds, in the head of the data packet at `index`; -1 when it cannot
// be read, and *refused (when given) set when the stream refused to go there.
int64_t send_time_at(Demuxer *demuxer, const AsfPrivate *asf, int64_t index, bool *refused = nullptr) {
    ByteStream *s = demuxer->stream;
    uint8_t head[64];
    stream_reset_eof(s);
    if (!stream_move_to(s, demuxer->data_start + index * int64_t{asf->packet_size})) {
        if (refused) *refused = true;
        return -1;
    }
    int got = stream_get_bytes(s, head, static_cast<int>(std::min<int64_t>(asf->packet_size, sizeof head)));
    stream_reset_eof(s);
    return asf_packet_send_time(head, std::max(got, 0));
}

// Data packets in the data area; 0 when it holds no whole ones to look at.
int64_t asf_packet_count(const Demuxer *demuxer, const AsfPrivate *asf) {
    if (asf->packet_size == 0 || demuxer->data_end <= demuxer->data_start) return 0;
    return (demuxer->data_end - demuxer->data_start) / asf->packet_size;
}

// Where the movie's timeline starts on the send times, in seconds. Writers send each packet
// either the preroll ahead of its payloads' times, so that the send times leave the preroll out,
// or at its first payload's time, so that they count the preroll as the payload times do. The
// first packet tells which: sent less than half the preroll before its first payload's time, its
// send time counts the preroll.
double send_time_origin(Demuxer *demuxer, AsfPrivate *asf) {
    if (!(asf->preroll > 0)) return 0;
    if (!asf->first_lead_known && !asf->first_lead_sought) {
        // A seek before the reading passed the first packet: read it, once, so that a stream that
        // cannot go back is not asked to on every seek.
        asf->first_lead_sought = true;
        ByteStream *s = demuxer->stream;
        const int size = static_cast<int>(asf->packet_size);
        stream_reset_eof(s);
        if (stream_move_to(s, demuxer->data_start) && stream_get_bytes(s, asf->packet.data(), size) == size)
            asf->first_lead_known = asf_packet_lead(asf->packet.data(), size, &asf->first_lead_ms);
        stream_reset_eof(s);
    }
    if (!asf->first_lead_known) return 0;
    return static_cast<double>(asf->first_lead_ms) < asf->preroll * 500.0 ? asf->preroll : 0.0;
}

// A stream whose only way back is the history its read-ahead cache keeps (a server without byte
// ranges, or one that refused a range it announced): a look at the last packet, or anywhere far
// ahead, would leave it no way back, so its seeks go forward only, reading on to their place.
bool reads_forward_only(const ByteStream *stream) {
    return stream_back_reach(stream) != INT64_MAX;
}

// On a stream that reads forward only, the data packet sent last at or before `seconds` on the
// movie's timeline, found by reading the packets' heads one after another from the packet where
// reading stands: back while they are sent after the target (as far as the stream still reaches)
// and on while they are not. -1 when the target lies before what the stream reaches.
int64_t packet_sent_ahead(Demuxer *demuxer, AsfPrivate *asf, int64_t stood, double seconds) {
    const int64_t size = asf->packet_size, count = asf_packet_count(demuxer, asf);
    if (size == 0 || stood < demuxer->data_start) return -1;
    const double wanted_ms = (seconds + send_time_origin(demuxer, asf)) * 1000.0;
    const auto sent_by_target = [&](int64_t index) {
        const int64_t time = send_time_at(demuxer, asf, index);
        return time < 0 ? -1 : static_cast<double>(time) <= wanted_ms ? 1 : 0;
    };
    int64_t index = (stood - demuxer->data_start) / size;
    if (count > 0) index = std::min(index, count - 1);
    // A target before the first packet's send time lands on the first packet.
    int by_target = sent_by_target(index);
    while (by_target == 0 && index > 0) by_target = sent_by_target(--index);
    if (by_target < 0) return -1;
    while ((count <= 0 || index + 1 < count) && sent_by_target(index + 1) == 1) index++;
    return demuxer->data_start + index * size;
}

// A search for the packet sent at a time reads the packets' heads one after another, instead of
// jumping, once the packets left lie within this many bytes: the reading's own read-ahead reads
// them anyway, where each jump of a network stream is a new request.
constexpr int64_t send_scan_bytes = 128 << 10;
// A look of the search lands this long (in seconds of sending) before the target, so that the
// search and the reading after it go on forward from there.
constexpr double send_guess_lead = 1.0;

// The search's knowledge: the packet at `low` was sent by the target (at `low_ms`), the one at
// `high` (the packet count: none) after it or unreadable.
struct SendBracket {
    int64_t low, high;
    double low_ms, high_ms;  // high_ms < 0: not known
    double first_ms;         // the first packet's
    // No packet is sent after the movie's end: the latest send time the last packet can have, in
    // milliseconds; -1 when the length is not known.
    double end_ms = -1;
    int64_t scanned_from = -1;  // where the last scan began to read the heads in order
    // The stream refused to go to a packet: the search cannot tell where the target lies.
    bool refused = false;
};

// The first data packet's send time, in milliseconds, as the reading met it, else read; -1 when
// it cannot be read.
int64_t first_send_time(Demuxer *demuxer, const AsfPrivate *asf) {
    return asf->first_send_ms >= 0 ? asf->first_send_ms : send_time_at(demuxer, asf, 0);
}

// Narrows the bracket by the send time of the packet at `look` (-1: unreadable, taken as late).
void narrow_bracket(SendBracket *bracket, int64_t look, int64_t time, double wanted_ms) {
    if (time >= 0 && static_cast<double>(time) <= wanted_ms) {
        bracket->low = look;
        bracket->low_ms = static_cast<double>(time);
    } else {
        bracket->high = look;
        bracket->high_ms = static_cast<double>(time);
        bracket->end_ms = -1;
    }
}

// What the search knows before it looks: the first packet, and the packet read last on whichever
// side of the target it lies.
SendBracket known_bracket(const AsfPrivate *asf, int64_t count, int64_t first, double wanted_ms) {
    SendBracket bracket{0, count, static_cast<double>(first), -1, static_cast<double>(first)};
    const int64_t last = asf->last_read_packet;
    if (last > 0 && last < count && asf->last_read_send_ms >= 0)
        narrow_bracket(&bracket, last, asf->last_read_send_ms, wanted_ms);
    return bracket;
}

// The header's milliseconds of sending a data packet; 0 when it gives none.
double header_send_rate(const AsfPrivate *asf, int64_t count) {
    if (asf->send_length > 0) return static_cast<double>(asf->send_length) / 1e4 / static_cast<double>(count);
    if (asf->packets_per_second > 0) return 1000.0 / asf->packets_per_second;
    return 0;
}

// The milliseconds of sending a data packet around the target: between the packets known on
// either side of it, else between the first packet and the one before it, else the header's
// figure (a hint: writers count the send duration with the preroll or without).
double bracket_rate(const SendBracket &bracket, double header_rate) {
    if (bracket.high_ms > bracket.low_ms)
        return (bracket.high_ms - bracket.low_ms) / static_cast<double>(bracket.high - bracket.low);
    double rate = header_rate;
    if (bracket.low > 0 && bracket.low_ms > bracket.first_ms)
        rate = (bracket.low_ms - bracket.first_ms) / static_cast<double>(bracket.low);
    // Nothing is known after the target but the end: the time left to it, spread over the
    // packets left, errs short of the target. A writer that sends its first packets in a burst
    // would otherwise put the look far past it, and a server that refuses the ranges after that
    // look leaves no way back to the target's key frame.
    if (bracket.end_ms > bracket.low_ms && bracket.high > bracket.low)
        rate = std::max(rate,
                        (bracket.end_ms - bracket.low_ms) / static_cast<double>(bracket.high - bracket.low));
    return rate;
}

// Reads the heads from the packet after `low` on, at most `limit` of them, narrowing the bracket
// to the first packet sent after the target; false when the limit ended the scan first.
bool scan_send_times(Demuxer *demuxer, const AsfPrivate *asf, SendBracket *bracket, double wanted_ms,
                     int64_t limit) {
    bracket->scanned_from = bracket->low + 1;
    for (int64_t read = 0; bracket->high - bracket->low > 1; read++) {
        if (read == limit) return false;
        const int64_t look = bracket->low + 1;
        const int64_t time = send_time_at(demuxer, asf, look, &bracket->refused);
        if (bracket->refused) return true;
        narrow_bracket(bracket, look, time, wanted_ms);
        if (bracket->high == look) break;
    }
    return true;
}

// Where the search looks next: half way when a halving is due or no rate is known; else where
// the rate puts the target, `ahead` packets on, less a lead of a second's sending (at most half
// a scan).
int64_t next_look(const SendBracket &bracket, double rate, double ahead, int64_t scan_packets, bool halve) {
    const int64_t span = bracket.high - bracket.low;
    if (halve || !(rate > 0)) return bracket.low + span / 2;
    const double lead = std::min(send_guess_lead * 1000.0 / rate, static_cast<double>(scan_packets) / 2);
    return bracket.low + static_cast<int64_t>(std::clamp(ahead - lead, 1.0, static_cast<double>(span - 1)));
}

// Narrows the bracket to the packet sent last by the target. Each look is where the send rate
// puts the target, a little short of it; once the target lies within a scan's reach the heads
// from there on are read one after another. A look that halves neither the packets left nor the
// sending time left is followed by a halving, so that a file whose rate varies wildly costs no
// more looks than plain halvings would.
void search_send_times(Demuxer *demuxer, const AsfPrivate *asf, SendBracket *bracket, double wanted_ms,
                       double header_rate) {
    const int64_t scan_packets = std::max<int64_t>(1, send_scan_bytes / asf->packet_size);
    bool halve = false, scan_failed = false;
    while (bracket->high - bracket->low > 1 && !bracket->refused) {
        const double rate = bracket_rate(*bracket, header_rate);
        const double ahead = rate > 0 ? (wanted_ms - bracket->low_ms) / rate
                                      : static_cast<double>(bracket->high - bracket->low);
        if (bracket->high - bracket->low - 1 <= scan_packets ||
            (!scan_failed && ahead < static_cast<double>(scan_packets))) {
            if (scan_send_times(demuxer, asf, bracket, wanted_ms, scan_packets)) return;
            // The rate was wrong about the target being near.
            scan_failed = halve = true;
            continue;
        }
        const int64_t span = bracket->high - bracket->low;
        const double away_ms = wanted_ms - bracket->low_ms;
        const int64_t look = next_look(*bracket, rate, ahead, scan_packets, halve);
        const int64_t time = send_time_at(demuxer, asf, look, &bracket->refused);
        narrow_bracket(bracket, look, time, wanted_ms);
        scan_failed = false;
        const bool came_near = time >= 0 && std::fabs(static_cast<double>(time) - wanted_ms) * 2 <= away_ms;
        halve = !halve && !came_near && (bracket->high - bracket->low) * 2 > span;
    }
}

// The data packet sent last at or before `seconds` on the movie's timeline, found by the send
// times in the packets' heads, from those the reading has met on; -1 when the send times tell
// nothing.
int64_t packet_sent_at(Demuxer *demuxer, AsfPrivate *asf, double seconds) {
    const int64_t count = asf_packet_count(demuxer, asf);
    const int64_t first = count > 0 ? first_send_time(demuxer, asf) : -1;
    if (first < 0) return -1;
    const double wanted_ms = (seconds + send_time_origin(demuxer, asf)) * 1000.0;
    SendBracket bracket = known_bracket(asf, count, first, wanted_ms);
    if (asf->duration > 0 && bracket.high == count)
        bracket.end_ms = (asf->duration + send_time_origin(demuxer, asf)) * 1000.0;
    // A seek back reads the first packet again: a server that turns out to refuse the ranges of
    // the search still serves its body from the start, from where the seek then reads on.
    if (bracket.high < count) send_time_at(demuxer, asf, 0);
    if (bracket.low_ms <= wanted_ms)
        search_send_times(demuxer, asf, &bracket, wanted_ms, header_send_rate(asf, count));
    if (bracket.refused) return -1;
    // Send times that never rise over the data tell nothing.
    if (bracket.low == count - 1 && !(bracket.low_ms > static_cast<double>(first))) return -1;
    if (bracket.scanned_from >= 0)
        asf->seek_scanned_from = demuxer->data_start + bracket.scanned_from * int64_t{asf->packet_size};
    return demuxer->data_start + bracket.low * int64_t{asf->packet_size};
}

// A key frame: the data packet its first part is in, and its time.
struct KeyFrame {
    int64_t packet = -1;
    double pts = -1;
};

// How many data packets a seek looks back from the pictures' key frame for the sound object
// that holds their time.
constexpr int64_t sound_look_back_packets = 64;

// Reading starts afresh at the data packet at `position`. A place the stream refuses to move
// to (a server that got byte ranges wrong) is read on to when the stream stands before it and it
// lies no further than where the seek began: whether the read-ahead had got near it depends on
// the link's speed, and the bytes on the way are the file's own, read once already. A stream that
// reads forward only reads on to any place ahead.
bool read_from(Demuxer *demuxer, int64_t position) {
    dstream_flush(demuxer->video);
    dstream_flush(demuxer->audio);
    demuxer->video->eof = demuxer->audio->eof = 0;
    ByteStream *stream = demuxer->stream;
    stream_reset_eof(stream);
    if (stream_move_to(stream, position)) return true;
    const auto *asf = static_cast<const AsfPrivate *>(demuxer->format_data);
    if ((position > asf->seek_stood && !reads_forward_only(stream)) || stream_at_end(stream)) return false;
    const int64_t ahead = position - stream_position(stream);
    if (ahead > 0) stream_skip_bytes(stream, ahead);
    return stream_position(stream) == position && !stream_at_end(stream);
}

// Back to where reading stood, for a seek that does not move; false when reading cannot stand
// there again: the stream was left past it, or at its end.
bool return_to(Demuxer *demuxer, int64_t stood) {
    return read_from(demuxer, stood);
}

// Reading left where a look ahead stopped, perhaps inside a data packet's head, goes on at the
// next data packet.
void land_on_packet(Demuxer *demuxer, const AsfPrivate *asf) {
    ByteStream *stream = demuxer->stream;
    const int64_t into = (stream_position(stream) - demuxer->data_start) % int64_t{asf->packet_size};
    if (into > 0) stream_skip_bytes(stream, asf->packet_size - into);
}

// The first key frame read from the data packet at `position`.
KeyFrame first_key_from(Demuxer *demuxer, int64_t position) {
    DemuxStream *video = demuxer->video;
    if (!read_from(demuxer, position)) return {};
    while (dstream_next_packet(video))
        if (video->flags & 1) return {video->pos, video->pts};
    return {};
}

// The last key frame before `time` (the pictures' time, seconds), looked for ever further
// back from the data packet at `position`; `*reached` tells whether a picture at or after
// `time` follows it.
KeyFrame last_key_before(Demuxer *demuxer, const AsfPrivate *asf, int64_t position, double time,
                         bool *reached) {
    DemuxStream *video = demuxer->video;
    const int64_t end = (position - demuxer->data_start) / asf->packet_size;
    for (int64_t span = 64;; span *= 4) {
        const int64_t start = std::max<int64_t>(end - span, 0);
        if (!read_from(demuxer, demuxer->data_start + start * int64_t{asf->packet_size})) return {};
        KeyFrame last;
        *reached = false;
        while (dstream_next_packet(video)) {
            if (video->pts >= time) {
                *reached = true;
                break;
            }
            if (video->flags & 1) last = {video->pos, video->pts};
            // Only the pictures matter here; the sound read beside them is not kept.
            dstream_flush(demuxer->audio);
        }
        if (last.packet >= 0 || start == 0) return last;
    }
}
// Among the data packets `farthest` down to `nearest` packets before the one at `position`,
// read in that order, the nearest where a sound object of time at or before `time` (seconds, as
// the payloads count) starts, its object's time in `*start`: its position; -1 when none, -2 when
// a packet cannot be read.
int64_t sound_object_in_run(Demuxer *demuxer, AsfPrivate *asf, int64_t position, int64_t farthest,
                            int64_t nearest, double time, double *start) {
    ByteStream *s = demuxer->stream;
    const int size = static_cast<int>(asf->packet_size);
    int64_t found = -1;
    for (int64_t back = farthest; back >= nearest; back--) {
        const int64_t at = position - back * int64_t{asf->packet_size};
        stream_reset_eof(s);
        if (!stream_move_to(s, at) || stream_get_bytes(s, asf->packet.data(), size) != size) return -2;
        const int64_t ms = asf_packet_first_object_time(asf->packet.data(), size, demuxer->audio->track_id);
        if (ms >= 0 && static_cast<double>(ms) / 1000.0 <= time) {
            found = at;
            *start = static_cast<double>(ms) / 1000.0;
        }
    }
    return found;
}

// The data packet, at or before the one at `position`, where the sound object that holds
// `time` (seconds, as the payloads count) starts; `*start` is that object's time. The packet at
// `position` itself when none is found within reach. The packets are looked at in two runs, each
// read from its start on: back to where the seek's search began to read on, when that lies
// within reach, which costs a stream over a network no request, then the rest of the reach, one
// request at most, instead of one a packet. A stream that reads forward only, or that refuses to
// go back to a run's start, is looked at one packet at a time, as far back as it reaches.
int64_t sound_object_before(Demuxer *demuxer, AsfPrivate *asf, int64_t position, double time, double *start) {
    const int64_t size = asf->packet_size;
    const int64_t reach = std::min(sound_look_back_packets, (position - demuxer->data_start) / size);
    const int64_t scanned = (position - asf->seek_scanned_from) / size;
    int64_t run = reads_forward_only(demuxer->stream) ? 1 : reach + 1;
    int64_t first_run =
        run > 1 && asf->seek_scanned_from >= 0 && scanned >= 0 && scanned < reach ? scanned + 1 : run;
    *start = -1;
    for (int64_t nearest = 0; position >= demuxer->data_start && nearest <= reach;) {
        const int64_t length = nearest == 0 ? first_run : run;
        const int64_t found = sound_object_in_run(
            demuxer, asf, position, std::min(nearest + length - 1, reach), nearest, time, start);
        if (found >= 0) return found;
        if (found == -2 && length == 1) break;
        if (found == -2)
            first_run = run = 1;
        else
            nearest += length;
    }
    stream_reset_eof(demuxer->stream);
    *start = -1;
    return position;
}

// The sound is not placed: reading goes back to `destination`, or goes on where the stream
// stands when it cannot.
bool give_up_sound(Demuxer *demuxer, AsfPrivate *asf, int64_t destination) {
    if (!read_from(demuxer, destination)) {
        land_on_packet(demuxer, asf);
        asf->seek_sound_stranded = true;
    }
    return false;
}

// Reading goes back to the data packet where the sound object that holds `sound_time` starts,
// or a little before it, for a decoder that needs a frame or more before that one (the bit
// reservoir of MP3); looked for from the packet at `destination` back. `*object` is that
// object's time, -1 when none was found within reach. False when reading cannot go there.
bool read_from_sound_object(Demuxer *demuxer, AsfPrivate *asf, int64_t destination, double sound_time,
                            double *object) {
    return read_from(
        demuxer, sound_object_before(demuxer, asf, destination, sound_time - demuxer_sound_preroll, object));
}

// The decoded sound before `sound_time` is not played, counted from the object read first (or,
// when the sound starts after it, silence comes first).
bool place_sound(Demuxer *demuxer, double sound_time, double object) {
    DemuxStream *audio = demuxer->audio;
    if (!dstream_next_packet(audio)) return false;
    // The object the decoder starts with is the first that starts in the packet read first.
    if (object < 0) object = audio->pts;
    demuxer_place_sound(demuxer, sound_time, object);
    return true;
}

// The sound starts where the pictures land, standing against them as at the start of the file:
// reading goes back to the data packet where the sound object that holds their time starts,
// the pictures before the key frame are left out, and the decoded sound before that time is not
// played (or, when the sound starts after it, silence comes first). False when reading cannot
// go back there; it then stands at `destination`, where nothing is read yet.
bool asf_land_sound(Demuxer *demuxer, AsfPrivate *asf, int64_t destination) {
    DemuxStream *video = demuxer->video;
    bool key = dstream_next_packet(video);
    while (key && !(video->flags & 1)) key = dstream_next_packet(video);
    const double landing = video->pts;
    if (!key) return give_up_sound(demuxer, asf, destination);
    const double sound_time = demuxer_sound_time(demuxer, landing);
    // The sound of the key frame's time is stored beside it: the look back starts at the key
    // frame's packet, which reading has just passed and the cache still holds, and not at the
    // destination, which a key frame far after it leaves out of a refusing server's reach.
    const int64_t key_packet = std::max(destination, video->pos);
    double object = -1;
    if (!read_from_sound_object(demuxer, asf, key_packet, sound_time, &object))
        return give_up_sound(demuxer, asf, destination);
    demuxer->seek_state.drop_pictures_before = landing;
    const bool pictures = dstream_next_packet(video);
    demuxer->seek_state.drop_pictures_before = -HUGE_VAL;
    if (!pictures || video->pts != landing || !place_sound(demuxer, sound_time, object))
        return give_up_sound(demuxer, asf, destination);
    return true;
}

// Without pictures to land on (past the last one, or none played) the sound plays from the
// target itself (`sound_time`, as the payloads count), to the sample: the decoder starts at a
// whole object before it and what it gives before the target is not played. The same false as
// land_sound.
bool land_sound_on_target(Demuxer *demuxer, AsfPrivate *asf, int64_t destination, double sound_time) {
    double object = -1;
    if (!read_from_sound_object(demuxer, asf, destination, sound_time, &object) ||
        !place_sound(demuxer, sound_time, object))
        return give_up_sound(demuxer, asf, destination);
    return true;
}

// One time on the movie's timeline: a share of the whole length, or seconds from the start. A
// share of a length the file does not give is no place at all (false).
bool timeline_target(Demuxer *demuxer, float position, int flags, double *target) {
    const double length = (flags & SEEK_FACTOR) ? demuxer_time_length(demuxer) : 0;
    if ((flags & SEEK_FACTOR) && !(length > 0)) return false;
    *target = std::max((flags & SEEK_FACTOR) ? position * length : position, 0.0);
    return true;
}

// The data packet a seek to `target` goes to, before the pictures are looked at: the one sent
// last by the target, or where the peak bit rate puts it, within the data.
int64_t seek_destination(Demuxer *demuxer, AsfPrivate *asf, float position, int flags, double target,
                         int64_t stood, bool forward_only) {
    int64_t destination =
        forward_only ? packet_sent_ahead(demuxer, asf, stood, target) : packet_sent_at(demuxer, asf, target);
    // A server that announced byte ranges and refused one on the way is read forward only from
    // now on, as a server without them is: the place is looked for again from where reading stands.
    if (!forward_only && reads_forward_only(demuxer->stream))
        destination = packet_sent_ahead(demuxer, asf, stream_position(demuxer->stream), target);
    if (destination < 0) {
        // Without whole packets to look at, the packet the peak bit rate puts there.
        int64_t packets;
        if (flags & SEEK_FACTOR)
            packets = truncate_to_i64(position * static_cast<float>(demuxer->data_end - demuxer->data_start) /
                                      static_cast<float>(asf->packet_size));
        else
            packets = truncate_to_i64(position * static_cast<float>(asf->packets_per_second));
        int64_t step = 0;
        if (!checked_mul(packets, int64_t{asf->packet_size}, &step) ||
            !checked_add(demuxer->data_start, step, &destination))
            destination = packets < 0 ? demuxer->data_start : INT64_MAX;
    }
    if (destination < demuxer->data_start) destination = demuxer->data_start;
    // Past the end of the data the seek ends the file: it looks back from the end.
    if (demuxer->data_end > demuxer->data_start) destination = std::min(destination, demuxer->data_end);
    return destination;
}

// The key frame a seek among pictures lands on: the one at or after the target; without one, the
// last before it, when the target lies among its pictures (else the seek lies past the last
// picture, `*past_pictures`, and goes on from the last one's packet at the earliest). A seek back
// also looks before the target when the one after lies past the picture on screen. `*destination`
// becomes the data packet reading goes to; false when the seek lands on no key frame.
bool land_on_key_frame(Demuxer *demuxer, AsfPrivate *asf, double picture_target, double shown,
                       int64_t *destination, bool *past_pictures) {
    KeyFrame after = first_key_from(demuxer, *destination), before;
    bool reached = true;
    if (after.packet < 0 ||
        (!demuxer_seek_goes_forward(demuxer, picture_target, shown) && shown >= 0 && after.pts > shown))
        before = last_key_before(demuxer, asf, *destination, picture_target, &reached);
    *past_pictures = after.packet < 0 && !reached;
    if (*past_pictures) {
        *destination = std::max(*destination, before.packet);
        return true;
    }
    const SeekKey pick =
        demuxer_seek_key(demuxer, picture_target, shown, before.pts, after.pts, SEEK_CHOICE_AFTER);
    if (pick == SEEK_KEY_NONE || (pick == SEEK_KEY_BEFORE && before.packet < 0)) return false;
    if (pick == SEEK_KEY_BEFORE) *destination = before.packet;
    return true;
}

// Where reading goes on after a seek: at its destination; else back where it stood, as if the
// seek had not moved; else, stranded where a look ahead left the stream, at the next data packet.
enum class SeekReading { at_destination, stood, stranded };
SeekReading start_reading(Demuxer *demuxer, const AsfPrivate *asf, bool landed, int64_t destination,
                          int64_t stood) {
    if (landed && read_from(demuxer, destination)) return SeekReading::at_destination;
    if (return_to(demuxer, stood)) return SeekReading::stood;
    land_on_packet(demuxer, asf);
    return SeekReading::stranded;
}

// A seek whose sound is not placed to the sample (recorded TV, a stranded reading, a sound object
// not found): the pictures go on from their next key frame and the sound is skipped a frame at a
// time up to it, or, past the last picture, up to the target.
void skip_sound_to_pictures(Demuxer *demuxer, const AsfPrivate *asf, double target, bool past_pictures,
                            bool stranded) {
    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    auto *audio_header = static_cast<AudioStreamHeader *>(audio->header);
    const bool pictures = video->track_id >= 0 && !past_pictures && dstream_next_packet(video);
    if (audio_header) dstream_next_packet(audio);
    // Where reading was stranded the target is not where the sound stands.
    if (video->track_id < 0 || (stranded && !pictures)) return;
    const float sound_target = static_cast<float>(target + asf->preroll);
    if (!audio_header) {
        while (!(video->flags & 1))
            if (!dstream_next_packet(video)) break;
        return;
    }
    // A decoder that is not set up, or whose skip takes no bytes, leaves the audio where it is;
    // skipping then stops instead of looping for ever.
    bool audio_moves = true;
    for (;;) {
        float wanted = pictures ? static_cast<float>(video->pts) : sound_target;
        if (audio_moves && !audio->eof && wanted > audio_position(audio, audio_header)) {
            int packets_taken = audio->packets_taken, read_pos = audio->read_pos;
            if (demux_hooks.audio_skip_frame) demux_hooks.audio_skip_frame(audio_header);
            audio_moves = audio->packets_taken != packets_taken || audio->read_pos != read_pos;
            continue;
        }
        if (!pictures || (video->flags & 1)) break;
        if (!dstream_next_packet(video)) break;
    }
}
}  // namespace

Demuxer *asf_open(Demuxer *demuxer) {
    asf_header_copy_pending = 1;
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    if (!asf) return nullptr;
    asf->last_frame_object = -1;
    asf->video_timing_ext = asf->audio_timing_ext = asf->video_frame_ext = -1;
    if (!asf_read_header(demuxer, asf)) return nullptr;
    settle_length(demuxer, asf);
    // The payload times count the preroll, which the length and the positions leave out.
    demuxer->position_origin = asf->preroll;
    stream_reset_eof(demuxer->stream);
    // The header read stops at the first packet; a stream that cannot seek must not be asked to.
    if (stream_position(demuxer->stream) != demuxer->data_start)
        stream_move_to(demuxer->stream, demuxer->data_start);

    DemuxStream *video = demuxer->video;
    if (video->track_id != -2) {
        if (!dstream_next_packet(video)) {
            video->header = nullptr;
        } else if (auto *header = static_cast<VideoStreamHeader *>(video->header)) {
            if (video->current) demuxer->first_picture_time = video->current->pts;
            header->frame_rate = 1000.0f;
            header->frame_duration = 0.001f;
            header->ds = video;
            // Recorded-TV files give their picture size in the stream itself.
            if (asf->recorded_tv && header->bitmap_header.size() >= 12)
                std::fill(header->bitmap_header.begin() + 4, header->bitmap_header.begin() + 12, 0);
        }
    }
    DemuxStream *audio = demuxer->audio;
    if (audio->track_id != -2) {
        if (!dstream_next_packet(audio)) {
            audio->header = nullptr;
        } else if (auto *header = static_cast<AudioStreamHeader *>(audio->header)) {
            if (audio->current) demuxer->first_sound_time = audio->current->pts;
            header->ds = audio;
            if (header->wave_format.size() >= 2) header->format = wave_format_coding(header->wave_format);
        }
    }
    // The writer stamps the pictures after the sound by the sound coder's delay, or more: the
    // later track waits for its time, as in any container that keeps its own times. A distance
    // longer than the whole file is no late start but an offset the writer stamped on one track
    // (no track waits longer than the file lasts): the tracks play together.
    const double distance = std::fabs(demuxer->first_picture_time - demuxer->first_sound_time);
    if (demuxer->video->header && demuxer->audio->header && demuxer->first_picture_time >= 0 &&
        demuxer->first_sound_time >= 0 && !(asf->duration > 0 && distance > asf->duration))
        demuxer_set_start_distance(demuxer, demuxer->first_picture_time, demuxer->first_sound_time,
                                   std::max(demuxer->first_picture_time, demuxer->first_sound_time));
    // A stream that cannot seek reads on to a place ahead, through its read-ahead cache; without
    // one it does not seek at all.
    if (!demuxer->stream->seek && !demuxer->stream->cache_thread) demuxer->seekable = 0;
    return demuxer;
}

int asf_seek(Demuxer *demuxer, float position, float, int flags) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    const DemuxStream *video = demuxer->video;
    // Where reading stands, for a seek that does not move: the held packets end there.
    const int64_t stood = stream_position(demuxer->stream);
    asf->seek_stood = stood;
    struct Ended {
        AsfPrivate *asf;
        ~Ended() {
            asf->seek_stood = asf->seek_scanned_from = -1;
            asf->seek_sound_stranded = false;
        }
    } ended{asf};
    double target;
    if (!timeline_target(demuxer, position, flags, &target)) return 0;
    const double picture_target = target + asf->preroll;
    const double shown = demuxer->shown_time >= 0 ? demuxer->shown_time + asf->preroll : -1;
    // What lies behind is out of reach of a stream that reads forward only: playback goes on.
    const bool forward_only = reads_forward_only(demuxer->stream);
    if (forward_only && !demuxer_seek_goes_forward(demuxer, picture_target, shown)) return 0;
    int64_t destination = seek_destination(demuxer, asf, position, flags, target, stood, forward_only);
    bool past_pictures = false;
    const bool landed = !(video->track_id >= 0 && video->header) ||
                        land_on_key_frame(demuxer, asf, picture_target, shown, &destination, &past_pictures);
    const SeekReading reading = start_reading(demuxer, asf, landed, destination, stood);
    if (reading == SeekReading::stood) return 0;
    const bool stranded = reading == SeekReading::stranded;
    if (stranded) past_pictures = false;
    if (past_pictures) demuxer->seek_state.drop_pictures_before = picture_target;
    const bool sound_alone = video->track_id < 0 || past_pictures;
    if (!stranded && demuxer->audio->header && !asf->recorded_tv &&
        (sound_alone ? land_sound_on_target(demuxer, asf, destination, picture_target)
                     : asf_land_sound(demuxer, asf, destination)))
        return 1;
    const bool sound_stranded = asf->seek_sound_stranded;
    skip_sound_to_pictures(demuxer, asf, target, past_pictures, stranded || sound_stranded);
    // Where reading was stranded the log is told once it is known whether any data follows.
    if (stranded || sound_stranded) demuxer_seek_stranded(demuxer, "ASF", stranded ? stood : destination);
    return 1;
}

int asf_control(Demuxer *demuxer, int request, void *arg) {
    auto *asf = static_cast<AsfPrivate *>(demuxer->format_data);
    switch (request) {
        case DEMUXER_CTRL_GET_TIME_LENGTH:
            *static_cast<double *>(arg) = asf->duration;
            return DEMUXER_CTRL_OK;
        case DEMUXER_CTRL_GET_PERCENT_POS:
            return DEMUXER_CTRL_DONTKNOW;
        default:
            return DEMUXER_CTRL_NOTIMPL;
    }
}

void asf_close(Demuxer *demuxer) {
    delete static_cast<AsfPrivate *>(demuxer->format_data);
    demuxer->format_data = nullptr;
}

const DemuxerDesc demux_desc_asf = {
    "ASF parser", "asf",    "ASF",    "",        "ASF, WMV, WMA", DEMUXER_TYPE_ASF, 1,
    asf_check,    asf_fill, asf_open, asf_close, asf_seek,        asf_control,
};
