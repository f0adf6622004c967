// The playback loop: each pass feeds the audio output as far as it has room, reads and decodes
// at most one video frame, waits until that frame is due against the audio clock (the system
// clock without audio), shows it, and then handles a pending pause, the queued commands and a
// pending seek.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/video_decoder.h"
#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "demux/times_break.h"
#include "demux/video_reader.h"
#include "demux/wave_format.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/sound_read_ahead.h"
#include "engine/sound_timeline.h"
#include "output/audio_output.h"
#include "output/video_output.h"
#include "platform/system/timer.h"
#include "subtitles/current_subtitle.h"
#include "subtitles/osd.h"
#include "subtitles/spudec.h"

int consecutive_drops = 0;
SpuDecoder *spu_decoder = nullptr;
VobsubReader *vobsub_reader = nullptr;

namespace {
constexpr int audio_block_max = 65536;
constexpr int audio_wait_us = 10000;
constexpr int pause_poll_us = 20000;
constexpr float final_chunk_discard_delay = 0.04f;
constexpr int ao_play_final_chunk = 1;
constexpr int vfcap_timer = 0x100;
constexpr float catch_up_limit = -0.2f;
// The longest a pass waits for its frame: a longer wait goes on in the next passes, so that
// commands are answered within a frame period whatever the time stamps say.
constexpr float longest_wait_per_pass = 0.04f;

// The time of the last subtitle lookup, across files.
double subtitle_last_update = 0;
// A seek took the subtitle down: the next picture looks it up whatever the last lookup's time.
bool subtitle_lookup_due = false;

struct LoopState {
    float time_to_frame = 0;
    int frame_ready = 0;
    // The current frame's wait did not end in its pass: the next pass goes on waiting for it
    // rather than reading another frame.
    bool waiting = false;
    // The track's packets are all read and the decoder was asked for what it still held.
    bool video_ended = false;
    int pictures_drained = 0;  // asks for held pictures since the track's packets ran out
    // A picture of the file came out of the decoder. Until then no frame is dropped: the clocks
    // settling at the start would otherwise drop the first pictures, and a file's only one.
    bool picture_decoded = false;
    // A picture was put on the screen since the start or the last seek.
    bool picture_put = false;
    // Where the pictures' presentation times stand on the clock: the time of the last picture
    // given out, from the first packet read after the start or a seek.
    bool picture_clock_set = false;
    double picture_clock = 0;
};

// A step between two pictures longer than this is a break in the times, not a wait; so is one
// back further than the demuxers' break (a recording joined to another whose times start again),
// as the sound takes its own times.
constexpr double longest_picture_step = 10.0;

float picture_break_step(double clock, double time, float frame_time);

// What the clock moves on by for a packet read (or a held picture asked for) whose pictures
// carry presentation times: the time from the picture given out before to this one, so that a
// picture the decoder held back is shown at its own time rather than at that of the packet read
// when it came out, and a packet that gave none moves it by nothing. The first packet after the
// start or a seek moves it by its duration as in every container (the lead counts on that); a
// picture without a time, or after a break in the times, by `frame_time`.
float picture_clock_step(LoopState &state, double packet_time, bool picture, bool timed, double time,
                         float frame_time) {
    float moved = 0;
    if (!state.picture_clock_set) {
        if (packet_time == no_pts_value) return frame_time;
        state.picture_clock_set = true;
        state.picture_clock = packet_time;
        moved = frame_time;
    }
    if (!picture) return moved;
    const double step = time - state.picture_clock;
    if (!timed || !(step <= longest_picture_step && step >= -demuxer_times_step_back_max)) {
        const float broke = timed ? picture_break_step(state.picture_clock, time, frame_time) : frame_time;
        state.picture_clock = timed ? time : state.picture_clock + frame_time;
        return moved + broke;
    }
    // A picture stamped before the last one is due at once.
    if (step < 0) return moved;
    state.picture_clock = time;
    return moved + static_cast<float>(step);
}

// More than any decoder can hold back (H.264's largest picture buffer).
constexpr int max_drained_pictures = 16;

// What a decoder call takes from its stream and buffers.
struct DecoderProgress {
    int packets, read_pos, input_fill, decode_fill;
    bool operator==(const DecoderProgress &) const = default;
};
DecoderProgress decoder_progress(const AudioStreamHeader *header, const DemuxStream *ds) {
    return {ds->packets_taken, ds->read_pos, header->input_buffer_fill, header->decode_buffer_fill};
}
constexpr int idle_decodes_max = 8;
int idle_decodes = 0;

// Decoded sound still to be thrown away: what the demuxer said only primes the decoder.
int64_t discard_bytes = 0;

// Silence still to be played before the sound: it starts that much after the pictures.
int64_t silence_bytes = 0;
// The container's read at its open ended before the late sound's first packet: the silence
// goes on until that packet's time is known.
bool sound_start_pending = false;

int64_t output_frame_bytes() {
    return std::max<int64_t>(ao_params.bps / ao_params.rate, 1);
}

// Seconds as whole sample frames of the output's format, in bytes; 0 for none or nonsense.
int64_t output_bytes(double seconds) {
    if (!(seconds > 0) || ao_params.rate <= 0 || ao_params.bps <= 0) return 0;
    double frames = seconds * ao_params.rate + 0.5;
    return frames < 1e12 ? static_cast<int64_t>(frames) * output_frame_bytes() : 0;
}

// Takes over the demuxer's discard.
void take_discard(AudioStreamHeader *header) {
    if (!(header->discard_seconds > 0)) return;
    discard_bytes += output_bytes(header->discard_seconds);
    header->discard_seconds = 0;
}

// Takes over the silence asked for by the start or by a seek.
void take_silence(AudioStreamHeader *header) {
    if (!(header->silence_seconds > 0)) return;
    silence_bytes = output_bytes(header->silence_seconds);
    header->silence_seconds = 0;
}

// Puts up to `room` bytes of the silence still due at `at`, in whole sample frames; answers
// how many.
int put_silence(uint8_t *at, int room) {
    if (silence_bytes <= 0 || ao_params.rate <= 0) return 0;
    const int64_t frame = output_frame_bytes();
    int64_t n = std::min<int64_t>(silence_bytes, room);
    n -= n % frame;
    std::memset(at, ao_params.format == AF_FORMAT_U8 ? 0x80 : 0, static_cast<size_t>(n));
    silence_bytes -= n;
    return static_cast<int>(n);
}

// Drops what is left to discard from the `got` bytes just decoded at `at`; answers what stays.
int discard_decoded(uint8_t *at, int got) {
    int drop = static_cast<int>(std::min<int64_t>(discard_bytes, got));
    if (drop == 0) return got;
    std::memmove(at, at + drop, static_cast<size_t>(got - drop));
    discard_bytes -= drop;
    return got - drop;
}

// The sound's place on the track's times against its packets' times.
SoundTimeline sound_timeline;
// The sound's packets read ahead, by which the timeline tells a difference that stands from
// wobble.
SoundReadAhead sound_read_ahead;
// The step to the first picture after a break in the pictures' times from the one before it at
// `clock`, so that it comes with the sound of its own time: the sound's break, met first as the
// sound is decoded ahead, says where its new times stand against the old. Without one (or one
// that does not fit), the pictures keep their pace.
float picture_break_step(double clock, double time, float frame_time) {
    if (!sound_timeline.broke) return frame_time;
    sound_timeline.broke = false;
    const double step = time - sound_timeline.break_shift - clock;
    return step >= 0 && step <= demuxer_times_step_back_max ? static_cast<float>(step) : frame_time;
}

// The decoder is asked for this much at a time, so that a gap is met within a frame.
constexpr int decode_step_bytes = 1024;
// Sound was decoded since the start. Before that, a decoder may hold a frame it read to open
// (MP3): the time where its reading stands is then that frame's sound off, and no place to
// start from.
bool sound_decoded = false;
// Sound decoded while a difference of its times is judged, held back so that the silence of a
// gap goes before it or the overlap is dropped from its start; once judged, it goes out first.
std::vector<uint8_t> sound_held;

bool sound_times_counted(const PlayerContext &ctx) {
    return demuxer_sound_times_counted(ctx.audio_ds && ctx.audio_ds->demuxer ? ctx.audio_ds->demuxer
                                                                             : ctx.demuxer);
}

// A decoder that keeps the time of what it gives out (header pts) tells where its sound stands
// after each call; for the others the time comes from the packet where their reading stands.
bool decoder_keeps_time(const AudioStreamHeader *header) {
    return header->pts != no_pts_value;
}

// Bytes a second of a track whose bytes are its samples (PCM, read as the "pcm" driver reads
// them: whole samples of the wave format's bits); 0 for any other.
double raw_sound_bytes_per_second(const AudioStreamHeader *header) {
    if (header->driver != &ad_pcm) return 0;
    return static_cast<double>(wave_format_sample_bytes_per_second(header->wave_format));
}

// Where the decoder's reading stands in the bytes the stream gave it: what it took less what it
// holds undecoded.
int64_t sound_reading_offset(const AudioStreamHeader *header, const DemuxStream *ds) {
    return ds->bytes_taken - (ds->current_length - ds->read_pos) - header->input_buffer_fill;
}

// The time of the byte `offset` the stream gave: a packet's time where it starts one; inside one,
// that time and the bytes since at `bytes_per_second` (none: no_pts_value). No_pts_value before
// the packets whose times are kept.
double time_of_bytes_taken(const DemuxStream *ds, int64_t offset, double bytes_per_second) {
    for (auto start = ds->packet_starts.rbegin(); start != ds->packet_starts.rend(); ++start) {
        if (start->offset > offset) continue;
        if (start->offset == offset) return start->pts;
        return bytes_per_second > 0
                   ? start->pts + static_cast<double>(offset - start->offset) / bytes_per_second
                   : no_pts_value;
    }
    return no_pts_value;
}

// The time of the packet the decoder's next sound comes from, where its reading stands at that
// packet's start, or inside it for raw samples (their bytes count their time); no_pts_value
// elsewhere.
double next_sound_packet_time(const AudioStreamHeader *header, DemuxStream *ds) {
    const int64_t next = sound_reading_offset(header, ds);
    double time = no_pts_value;
    if (next == ds->bytes_taken) {
        // The packet is still queued.
        time = dstream_peek_next_pts(ds);
    } else {
        time = time_of_bytes_taken(ds, next, raw_sound_bytes_per_second(header));
    }
    sound_read_ahead_anchor(&sound_read_ahead, ds, next);
    if (time == no_pts_value || time == 0.0) return no_pts_value;
    time -= header->sound_ahead_seconds;
    // What the decoder has decoded and not yet given out comes first.
    if (header->output_bps > 0) time -= static_cast<double>(header->decode_buffer_fill) / header->output_bps;
    return time;
}

// Takes what the timeline took up for the sound held back: silence before it for a gap, or as
// much of its start dropped (and of the sound after it, where it holds less) for an overlap.
void take_sound_time_step(double step) {
    if (step > 0) silence_bytes += output_bytes(step / playback_speed);
    if (step >= 0) return;
    const int64_t drop = output_bytes(-step / playback_speed);
    const size_t held = std::min(static_cast<size_t>(drop), sound_held.size());
    sound_held.erase(sound_held.begin(), sound_held.begin() + static_cast<long>(held));
    discard_bytes += drop - static_cast<int64_t>(held);
}

// Where the pictures' clock moves on by what the timeline took up on it rather than in the sound:
// from the sound given out by `at` seconds (of the output) on, by `seconds` of the track.
struct ClockShift {
    double at, seconds;
};
std::deque<ClockShift> clock_shifts;

// Notes what the timeline took up on the pictures' clock: for the sound held back, which goes out
// after what the output buffer holds and the silence ahead of it, and for the sound just decoded,
// after the `held_before` bytes held back before it.
void take_clock_shift(const PlayerContext &ctx, size_t held_before) {
    const double start = static_cast<double>(ctx.audio_header->output_buffer_fill + silence_bytes);
    for (const auto &[seconds, bytes] : {std::pair{&sound_timeline.moved, start},
                                         std::pair{&sound_timeline.moved_here, start + held_before}}) {
        // Only pictures follow the clock: without them nothing would take the shifts.
        if (*seconds != 0 && ao_params.bps > 0 && ctx.video_header && !ctx.pictures_ended)
            clock_shifts.push_back({ctx.sound_given + bytes / ao_params.bps, *seconds});
        *seconds = 0;
    }
}

// Moves the pictures' clock on by the shifts whose sound is being heard now, and the time to the
// frame with it: a step the smoothing of the clocks would spread over many frames.
void apply_heard_clock_shifts(PlayerContext &ctx, float *time_to_frame) {
    if (clock_shifts.empty() || !ctx.audio_output) return;
    const double heard = ctx.sound_given - ctx.audio_output->get_delay();
    while (!clock_shifts.empty() && clock_shifts.front().at <= heard) {
        ctx.audio_lead += clock_shifts.front().seconds;
        *time_to_frame -= static_cast<float>(clock_shifts.front().seconds / playback_speed);
        clock_shifts.pop_front();
    }
}

// Decoded sound passed since the discard ended, against the track's list of parts played.
int64_t spans_position = 0;

// A part's end may lie at infinity: everything from its start on is played.
int64_t span_bytes(double seconds) {
    return std::isinf(seconds) ? INT64_MAX : output_bytes(seconds);
}

// Keeps, of the `got` bytes just decoded at `at`, those inside the parts of the sound that are
// played; answers what stays. The part last listed stays listed: what decodes past its end is
// the rest of its packet, not played.
int keep_played_spans(AudioStreamHeader *header, uint8_t *at, int got) {
    auto &spans = header->played_spans;
    if (spans.empty()) return got;
    int kept = 0;
    for (int i = 0; i < got;) {
        while (spans.size() > 1 && spans_position >= span_bytes(spans.front().to)) spans.pop_front();
        const int64_t from = span_bytes(spans.front().from), to = span_bytes(spans.front().to);
        const int left = got - i;
        if (spans_position < from || spans_position >= to) {
            // Dropped up to the part's start, or all of it past the last part.
            int n = spans_position < from ? static_cast<int>(std::min<int64_t>(from - spans_position, left))
                                          : left;
            spans_position += n;
            i += n;
            continue;
        }
        int n = static_cast<int>(std::min<int64_t>(to - spans_position, left));
        std::memmove(at + kept, at + i, static_cast<size_t>(n));
        kept += n;
        spans_position += n;
        i += n;
    }
    return kept;
}

// Pictures pace the loop until the video stream ends; then the sound does.
bool pictures_play(const PlayerContext &ctx) {
    return ctx.video_header && !ctx.pictures_ended;
}

// The pictures were shown against the sound shifted by the audio delay, while the sound's own
// position leaves that shift out: from the last picture on, the position is the sound's plus the
// distance between the two clocks there, so that it runs on instead of stepping back. Bounded
// by the audio delay, which is all the two clocks can differ by.
double sound_clock_offset(const PlayerContext &ctx) {
    double distance = ctx.video_header->pts - play_sound_position(ctx);
    double shift = -static_cast<double>(audio_delay);
    return std::clamp(distance, std::min(0.0, shift), std::max(0.0, shift));
}

// Pictures stamped this far after sound may be stored before it: B-frames come ahead of the
// pictures shown before them.
constexpr double picture_reorder_reach = 0.1;

// Reads on for the pictures until one of theirs stamped `time` or later, or the late sound's first
// packet, is queued: the sound starts no earlier than where that reading has looked. Stops where the
// data or the queues' room ends, or at pictures without times.
void read_pictures_past(const PlayerContext &ctx, double time) {
    DemuxStream *pictures = ctx.video_ds;
    while (!ctx.audio_ds->first) {
        const DemuxPacket *last = pictures->last;
        if (last && (last->pts == no_pts_value || last->pts >= time + picture_reorder_reach)) return;
        if (pictures->queued_packets > demux_max_queued_packets ||
            pictures->queued_bytes > demux_max_queued_bytes || demuxer_fill(pictures->demuxer, pictures) == 0)
            return;
    }
}

// More silence for a late sound whose first packet the container's read at its open did not
// reach, as much as the output has `room` for, once the reading for the pictures has looked past
// its end without coming to that packet: its time then settles the silence. The silence put is
// never past the sound's start, which the output would play before the sound could cut it. The
// reading goes ahead of the pictures by the room only, not by the whole gap, which would hold
// them back for as long as it lasts.
void extend_late_sound_silence(PlayerContext &ctx, AudioStreamHeader *header, int room) {
    Demuxer *demuxer = ctx.demuxer;
    if (!ctx.audio_ds->first && pictures_play(ctx) && !ctx.video_ds->eof && ao_params.bps > 0) {
        const int64_t more = room - room % output_frame_bytes();
        const double seconds = static_cast<double>(more) / ao_params.bps;
        read_pictures_past(ctx, demuxer->late_sound_start + seconds);
        if (!ctx.audio_ds->first) {
            silence_bytes += more;
            demuxer_late_sound_wait(demuxer, seconds);
            return;
        }
    }
    const DemuxPacket *first = ctx.audio_ds->first;
    sound_start_pending = false;
    const double beyond =
        demuxer_late_sound_settle(demuxer, first ? first->pts : dstream_peek_next_pts(ctx.audio_ds));
    if (beyond > 0)
        silence_bytes += output_bytes(beyond);
    else
        header->discard_seconds -= beyond;
}

// Pictures whose first packet the container's read at its open did not reach start at that
// packet's time: they wait for the sound as much longer as it comes after where the read ended.
void settle_picture_start(PlayerContext &ctx, double first_picture) {
    const double later = demuxer_settle_picture_start(ctx.demuxer, first_picture);
    audio_delay = static_cast<float>(audio_delay + later);
    if (ctx.audio_header) ctx.audio_lead -= later;
}

// Without pictures the sound paces the loop: it waits until the output has room for a chunk.
// Answers the output's room.
int audio_wait_for_room(const PlayerContext &ctx) {
    const AudioOutputDriver *ao = ctx.audio_output;
    int space = ao->get_space();
    if (!pictures_play(ctx)) {
        while (space < ao_params.chunk_size) {
            timer_sleep_us(audio_wait_us);
            space = ao->get_space();
        }
    }
    return space;
}

// What a piece put toward filling the output buffer left to do.
enum class AudioFill {
    more,      // more pieces may follow
    stopped,   // nothing more for now
    ended,     // the sound ended: what is in the buffer is its last
    finished,  // the sound ended with nothing left to give: the step ends at once
};

// Puts the sound held back after the `held` bytes of the output buffer, as much as it takes.
void audio_put_held(AudioStreamHeader *header, int held) {
    const int n = static_cast<int>(
        std::min<size_t>(sound_held.size(), static_cast<size_t>(header->output_buffer_size - held)));
    std::memcpy(header->output_buffer + held, sound_held.data(), static_cast<size_t>(n));
    sound_held.erase(sound_held.begin(), sound_held.begin() + n);
    header->output_buffer_fill += n;
}

// Where the `seconds` of sound just decoded begin on the track's times: `time` is where the
// decoder's reading stood before, `buffered_seconds` what it had decoded and not given out then;
// no_pts_value where the times say nothing.
double audio_decoded_time(const AudioStreamHeader *header, double time, double buffered_seconds,
                          double seconds) {
    if (decoder_keeps_time(header) && header->output_bps > 0) {
        // Where this sound begins: where the decoder's time says its sound given ends, less it.
        const double given = static_cast<double>(header->pts_bytes - header->decode_buffer_fill);
        time = header->pts + given / header->output_bps - seconds;
        // That time is the last packet's with one, taken by the decoder.
        sound_read_ahead_anchor(&sound_read_ahead, header->ds, header->ds->bytes_taken - 1);
    }
    // Sound given all from what the decoder held is of the packets before the next
    // one: that packet's time says where the sound after it lies, and a step in the
    // times there must not be read into the end of the packet before it.
    if (!decoder_keeps_time(header) && seconds <= buffered_seconds + 1e-9) time = no_pts_value;
    // Edits leave out what they skip: their times say nothing of gaps.
    if (!header->played_spans.empty()) time = no_pts_value;
    return time;
}

// Of the `got` bytes just decoded, `seconds` of the track, those that come before the sound of the
// packet whose time the decoder keeps: the end of the packets before it, which the decoder still
// held or gives first by a delay of its own. They go on from the count, as their times were read
// with the sound before them: a step in the times lies where that packet's own sound begins. So
// for a decoder whose times are read from the packets (`time`), of the `buffered` seconds it held
// before the piece.
int bytes_before_decoder_time(const AudioStreamHeader *header, int got, double seconds, double time,
                              double buffered) {
    if (!(seconds > 0)) return 0;
    const int64_t frame = output_frame_bytes();
    if (!decoder_keeps_time(header)) {
        if (time == no_pts_value || !(buffered > 0) || buffered >= seconds) return 0;
        const auto bytes = static_cast<int64_t>(buffered / seconds * got);
        return static_cast<int>(bytes - bytes % frame);
    }
    if (header->output_bps <= 0) return 0;
    const double since =
        static_cast<double>(header->pts_bytes - header->decode_buffer_fill) / header->output_bps;
    if (since >= seconds) return 0;
    if (since <= 0) return got;
    const auto bytes = static_cast<int64_t>((seconds - since) / seconds * got + 0.5);
    return static_cast<int>(bytes - bytes % frame);
}

// Whether a picture is stamped between `from` and `to`: the video's packets queued, read on as far
// as the queues allow until one lies past `from`.
bool pictures_within(const PlayerContext &ctx, double from, double to) {
    DemuxStream *ds = ctx.video_ds;
    if (!pictures_play(ctx) || !ds || !(from < to)) return false;
    const DemuxPacket *last = nullptr;
    for (;;) {
        const DemuxPacket *queued = last ? last->next : ds->first;
        if (!queued) {
            if (dstream_queue_one_more(ds)) continue;
            return false;
        }
        const double time = queued->shown_pts != no_pts_value ? queued->shown_pts : queued->pts;
        if (queued->pts != 0.0 && time > from) return time < to;
        last = queued;
    }
}

// Takes the `got` bytes just decoded after the `held` bytes of the output buffer, `seconds` of
// the track from `time`: the timeline's step for them, the discard and the parts played. While
// the timeline judges, after a step, or behind sound held back, they are held back too.
void audio_take_decoded(const PlayerContext &ctx, int held, int got, double time, double seconds) {
    AudioStreamHeader *header = ctx.audio_header;
    // The packet this time was read from measures the sound per packet for the list, at the
    // second time read already: the judgement at the start has the packets read ahead too.
    sound_read_ahead_count(&sound_read_ahead, time, header->sound_ahead_seconds, 0);
    double step = sound_timeline_sound(
        &sound_timeline, time, seconds,
        [&](double reach) {
            return sound_read_ahead_list(&sound_read_ahead, header->ds, time, header->sound_ahead_seconds,
                                         raw_sound_bytes_per_second(header), reach);
        },
        [&](double from, double to) { return pictures_within(ctx, from, to); });
    sound_read_ahead_count(&sound_read_ahead, no_pts_value, header->sound_ahead_seconds, seconds);
    // Taken over at the first sound, after a decoder that withholds some has said so.
    take_discard(header);
    // A hole a seek landed in or past: the discard still due covers its part before the landing;
    // the rest is heard as silence.
    if (sound_timeline.landing_hole > 0) {
        const int64_t hole = output_bytes(sound_timeline.landing_hole / playback_speed);
        const int64_t covered = std::min(hole, discard_bytes);
        discard_bytes -= covered;
        step += static_cast<double>(hole - covered) * playback_speed / ao_params.bps;
        sound_timeline.landing_hole = 0;
    }
    got = discard_decoded(header->output_buffer + held, got);
    got = keep_played_spans(header, header->output_buffer + held, got);
    const size_t held_before = sound_held.size();
    if (sound_timeline.judging || step != 0 || !sound_held.empty()) {
        sound_held.insert(sound_held.end(), header->output_buffer + held, header->output_buffer + held + got);
        take_sound_time_step(step);
        take_clock_shift(ctx, held_before);
        return;
    }
    take_clock_shift(ctx, 0);
    header->output_buffer_fill += got;
}

// The decoder gave no sound, its progress `before` the call: at the stream's end the timeline's
// judging ends, and the sound ends with the stream.
AudioFill audio_not_decoded(PlayerContext &ctx, int held, const DecoderProgress &before) {
    DemuxStream *ds = ctx.audio_ds;
    if (ds->eof && sound_timeline.judging) {
        take_sound_time_step(sound_timeline_end(&sound_timeline));
        take_clock_shift(ctx, 0);
        return AudioFill::more;
    }
    // A decoder that gives nothing and takes nothing would be asked the same for ever:
    // after a few such calls its stream has ended.
    if (decoder_progress(ctx.audio_header, ds) != before)
        idle_decodes = 0;
    else if (!ds->eof && ++idle_decodes >= idle_decodes_max)
        ds->eof = 1;
    if (!ds->eof) return AudioFill::stopped;
    if (held != 0) return AudioFill::ended;
    if (!pictures_play(ctx)) ctx.end_code = 1;
    return AudioFill::finished;
}

// Set at the start and where a seek leaves the sound unplaced: the first sound decoded then is
// checked for a first packet stamped 0.
bool sound_start_unplaced = false;

// Decodes a piece of sound after the `held` bytes of the output buffer, toward `block`.
AudioFill audio_decode_piece(PlayerContext &ctx, int held, int block) {
    AudioStreamHeader *header = ctx.audio_header;
    // The decoder's next read starts the packet peeked at.
    DemuxStream *ds = ctx.audio_ds;
    const bool from_zero =
        sound_start_unplaced && ds->read_pos >= ds->current_length && dstream_peek_next_pts(ds) == 0.0;
    sound_start_unplaced = false;
    double time = no_pts_value;
    if (!decoder_keeps_time(header) && (sound_timeline.known || sound_decoded))
        time = next_sound_packet_time(header, ctx.audio_ds);
    // Decoded and not yet given out: it comes from the packets before the next one.
    const double buffered_seconds =
        header->output_bps > 0 ? static_cast<double>(header->decode_buffer_fill) / header->output_bps : 0;
    const DecoderProgress before = decoder_progress(header, ctx.audio_ds);
    const int got = adec_decode(header, header->output_buffer + held,
                                std::min(block - held, decode_step_bytes), header->output_buffer_size - held);
    if (got <= 0) return audio_not_decoded(ctx, held, before);
    idle_decodes = 0;
    sound_decoded = true;
    const double seconds = ao_params.bps > 0 ? static_cast<double>(got) * playback_speed / ao_params.bps : 0;
    const int before_time = bytes_before_decoder_time(header, got, seconds, time, buffered_seconds);
    const int after = got - before_time;
    const double before_seconds = seconds * before_time / got;
    if (time != no_pts_value) time += before_seconds;
    time = after > 0
               ? audio_decoded_time(header, time, buffered_seconds - before_seconds, seconds - before_seconds)
               : no_pts_value;
    if (from_zero && time == no_pts_value) sound_timeline_start_at_zero(&sound_timeline);
    if (before_time > 0) {
        audio_take_decoded(ctx, held, before_time, no_pts_value, before_seconds);
        // The rest follows whatever of that part the output buffer kept.
        const int kept = header->output_buffer_fill;
        std::memmove(header->output_buffer + kept, header->output_buffer + held + before_time,
                     static_cast<size_t>(after));
        held = kept;
    }
    if (after > 0) audio_take_decoded(ctx, held, after, time, seconds - before_seconds);
    return AudioFill::more;
}

// Puts the next piece toward `block` bytes in the output buffer: the silence ahead, the sound
// held back, or sound decoded.
AudioFill audio_fill_piece(PlayerContext &ctx, int block) {
    AudioStreamHeader *header = ctx.audio_header;
    const int held = header->output_buffer_fill;
    if (silence_bytes == 0 && sound_start_pending) extend_late_sound_silence(ctx, header, block - held);
    if (silence_bytes > 0) {
        // No sound is decoded before the silence ahead of it is all in the buffer.
        int quiet = put_silence(header->output_buffer + held, block - held);
        if (quiet == 0) return AudioFill::stopped;
        header->output_buffer_fill += quiet;
        return AudioFill::more;
    }
    if (!sound_held.empty() && !sound_timeline.judging) {
        audio_put_held(header, held);
        return AudioFill::more;
    }
    return audio_decode_piece(ctx, held, block);
}

// Fills the output buffer toward `block` bytes, piece by piece.
AudioFill audio_fill_buffer(PlayerContext &ctx, int block) {
    AudioFill fill = AudioFill::more;
    while (fill == AudioFill::more && ctx.audio_header->output_buffer_fill < block)
        fill = audio_fill_piece(ctx, block);
    return fill;
}

// Hands the output up to `block` bytes of the buffer, the last of the sound once it `ended`;
// false when there were none.
bool audio_give_block(PlayerContext &ctx, int block, bool ended) {
    AudioStreamHeader *header = ctx.audio_header;
    const AudioOutputDriver *ao = ctx.audio_output;
    int amount = std::min(header->output_buffer_fill, block);
    if (amount == 0) return false;
    int flags = header->output_buffer_fill < block && ended ? ao_play_final_chunk : 0;
    int played = ao->play(header->output_buffer, amount, flags);
    if (played > 0) {
        played = std::min(played, amount);
        header->output_buffer_fill -= played;
        std::memmove(header->output_buffer, header->output_buffer + played,
                     static_cast<size_t>(header->output_buffer_fill));
        if (ao_params.bps > 0) {
            ctx.audio_lead += static_cast<double>(played) * playback_speed / ao_params.bps;
            ctx.sound_given += static_cast<double>(played) / ao_params.bps;
        }
    } else if (ended && (ao->get_delay() < final_chunk_discard_delay || amount < ao_params.chunk_size)) {
        // The output takes whole chunks only: a last piece smaller than one would be
        // offered for ever and the file would never end.
        header->output_buffer_fill = 0;
    }
    return true;
}

// Feeds the output as far as it has room: whole blocks of sound, each filled and handed over.
void audio_step(PlayerContext &ctx) {
    int space = audio_wait_for_room(ctx);
    bool ended = false;
    take_silence(ctx.audio_header);
    while (space > 0) {
        int block = std::min(space, audio_block_max);
        const AudioFill fill = audio_fill_buffer(ctx, block);
        if (fill == AudioFill::finished) return;
        ended = ended || fill == AudioFill::ended;
        if (!audio_give_block(ctx, block, ended)) return;
        space -= block;
    }
}

// The decoder's stream has ended: a decoder that shows pictures late still holds the last ones,
// asked for one a frame until none comes (a bounded number, whatever the decoder says). The
// frame time of the picture given out, -1 when none came.
float drain_held_picture(PlayerContext &ctx, LoopState &state, float frame_time) {
    VideoStreamHeader *header = ctx.video_header;
    ImageBuffer *image =
        ++state.pictures_drained <= max_drained_pictures ? vdec_end_of_stream(header) : nullptr;
    if (!image) state.video_ended = true;
    if (!image) play_note_missing_pictures(true);
    const bool timed = !ctx.picture_times.waiting.empty();
    const double time = image ? shown_pictures_out(&ctx.picture_times) : 0;
    if (image && vstream_presentation_times(header)) {
        frame_time = picture_clock_step(state, no_pts_value, true, timed, time, frame_time);
        header->clock += frame_time;
        if (ctx.audio_header) ctx.audio_lead -= frame_time;
    }
    // A picture shown outside its edit is decoded for the others only.
    const bool hidden = ctx.picture_times.presented_given && ctx.picture_times.last_hidden;
    state.frame_ready = image && !hidden && vdec_filter_frame(header, image, header->pts) != 0 ? 1 : 0;
    if (state.frame_ready)
        play_update_subtitles(header, ctx.sub_ds, 0, timed ? ctx.picture_times.last_presented : header->pts);
    return state.frame_ready ? frame_time : -1;
}

// Whether the packet about to be decoded is dropped, and how: a picture late against the sound.
int packet_drop_mode(PlayerContext &ctx, const LoopState &state, bool decode_only, float frame_time) {
    if (!ctx.audio_header || ctx.audio_ds->eof || !state.picture_decoded || decode_only) return 0;
    double av = static_cast<double>(ctx.audio_output->get_delay()) * playback_speed - ctx.audio_lead;
    if (play_frame_is_late(av, consecutive_drops, frame_time, ctx.pause_state)) {
        consecutive_drops++;
        if (frame_drop_mode != 0) pictures_dropped_late.fetch_add(1, std::memory_order_relaxed);
        return frame_drop_mode;
    }
    consecutive_drops = 0;
    return 0;
}

// Decodes the packet read, `size` bytes at `data`, whose duration is `frame_time`: what the
// clocks move on by for it.
float decode_picture_packet(PlayerContext &ctx, LoopState &state, uint8_t *data, int size, float frame_time) {
    VideoStreamHeader *header = ctx.video_header;
    if (ctx.demuxer && !ctx.demuxer->late_pictures_found && header->pts != no_pts_value)
        settle_picture_start(ctx, header->pts);
    header->clock += frame_time;
    if (ctx.audio_header) ctx.audio_lead -= frame_time;
    // A picture before an edit's start is decoded for the ones after it, never shown.
    const bool decode_only = (ctx.video_ds->flags & DEMUX_PACKET_DECODE_ONLY) != 0;
    const int drop = packet_drop_mode(ctx, state, decode_only, frame_time);
    ImageBuffer *image = vdec_decode(header, data, size, drop, header->pts);
    play_note_left_out_b_frames();
    // A dropped packet that gave no picture was skipped; one that gave a picture was
    // decoded, as every packet is once the decoder gives one out per packet.
    if ((image || drop == 0) && header->pts != no_pts_value)
        shown_pictures_packet(&ctx.picture_times, header->pts, ctx.video_ds->shown_pts, decode_only);
    const bool timed = !ctx.picture_times.waiting.empty();
    const double time = image ? shown_pictures_out(&ctx.picture_times) : 0;
    if (vstream_presentation_times(header)) {
        // The packet's duration went on the clocks before it was decoded; the pictures'
        // own times take its place.
        const float moved = picture_clock_step(state, header->pts, image != nullptr, timed, time, frame_time);
        header->clock += moved - frame_time;
        if (ctx.audio_header) ctx.audio_lead -= moved - frame_time;
        frame_time = moved;
    }
    // Whether the picture given out is decoded for the others only: with presentation times given
    // beside, that goes with its place in display order, as a decoder that reorders pictures
    // gives out its picture packets after it took it.
    const bool hidden = ctx.picture_times.presented_given ? ctx.picture_times.last_hidden : decode_only;
    // The subtitle of the picture given out.
    if (image && !hidden)
        play_update_subtitles(header, ctx.sub_ds, 0, timed ? ctx.picture_times.last_presented : header->pts);
    state.frame_ready = image && !hidden && vdec_filter_frame(header, image, header->pts) != 0 ? 1 : 0;
    if (!state.frame_ready) play_note_missing_pictures(false);
    if (state.frame_ready) state.picture_decoded = true;
    return frame_time;
}

enum class PictureRead { timed, pictures_ended, loop_ends };

// Reads and decodes the next picture and counts its time to the frame.
PictureRead read_next_picture(PlayerContext &ctx, LoopState &state) {
    VideoStreamHeader *header = ctx.video_header;
    float frame_time = header->next_frame_duration;
    uint8_t *data = nullptr;
    int size = vstream_read_frame(header, &header->next_frame_duration, &data, static_cast<int>(forced_fps));
    if (size < 0 && !state.video_ended) {
        frame_time = drain_held_picture(ctx, state, frame_time);
    } else if (size < 0) {
        frame_time = -1;
        state.frame_ready = 0;
    } else {
        frame_time = decode_picture_packet(ctx, state, data, size, frame_time);
    }
    if (header->filter_state < 0) {
        ctx.end_code = 1;
        return PictureRead::loop_ends;
    }
    if (frame_time < 0) {
        // Sound that goes on after the last picture is played to its end under that picture.
        if (ctx.audio_header) {
            ctx.sound_clock_offset = sound_clock_offset(ctx);
            ctx.pictures_ended = true;
            return PictureRead::pictures_ended;
        }
        ctx.end_code = 1;
    } else {
        ctx.frames_pending += state.frame_ready;
        state.time_to_frame += frame_time / playback_speed;
    }
    return PictureRead::timed;
}

// Counts the time to the frame against the sound heard (the system clock without sound) and
// waits for it, a pass's share at most. True when the picture is held back for a later pass.
bool wait_for_picture_time(PlayerContext &ctx, LoopState &state) {
    state.time_to_frame -= timer_elapsed_s();
    bool held = false;
    float hold_wait = longest_wait_per_pass;
    if (!ctx.audio_header || ctx.audio_ds->eof) {
        // After a stall the clock is not caught up with.
        if (state.time_to_frame < catch_up_limit) state.time_to_frame = 0;
    } else {
        const float delay = ctx.audio_output->get_delay();
        // The first picture waits for its own time against the sound heard: smoothed, the
        // clocks would show it at once, however much later than the sound the pictures start,
        // and the pictures would then run slow for a second or more to catch up with their sound.
        // So do the pictures until the device plays the sound (it may take a moment to start):
        // smoothed, they would run on in real time ahead of a sound not yet heard.
        if (!state.picture_put || ctx.sound_given <= delay)
            state.time_to_frame = static_cast<float>(delay - ctx.audio_lead / playback_speed);
        FrameTiming timing =
            play_time_frame(delay, state.time_to_frame, ctx.audio_lead, autosync_factor, playback_speed);
        state.time_to_frame = timing.time_to_frame;
        held = timing.held;
        if (held) hold_wait = timing.wait;
    }
    state.waiting = false;
    if (state.time_to_frame > 0.001f && !(vdec_output_caps & vfcap_timer)) {
        float budget = std::min(longest_wait_per_pass, hold_wait);
        while (state.time_to_frame > 0 && budget > 0) {
            // At least a microsecond, so that a remainder below one still moves the clock on.
            float seconds = std::min(state.time_to_frame, budget);
            timer_sleep_us(std::max(1, static_cast<int>(seconds * 1e6f)));
            float elapsed = timer_elapsed_s();
            state.time_to_frame -= elapsed;
            budget -= std::max(elapsed, seconds);
        }
        state.waiting = state.time_to_frame > 0;
    }
    return held;
}

// Puts the picture decoded on the screen.
void put_picture_on_screen(PlayerContext &ctx, LoopState &state) {
    if (vo_setup_count != 0) ctx.video_output->flip_page();
    ctx.frames_pending--;
    shown_pictures_put_on_screen(&ctx.picture_times);
    ctx.picture_shown = true;
    state.picture_put = true;
}

// False when the loop must end at once.
bool video_step(PlayerContext &ctx, LoopState &state) {
    apply_heard_clock_shifts(ctx, &state.time_to_frame);
    if (ctx.frames_pending == 0 && !state.waiting) {
        const PictureRead read = read_next_picture(ctx, state);
        if (read != PictureRead::timed) return read == PictureRead::pictures_ended;
    }
    if (vo_setup_count != 0) ctx.video_output->check_events();
    const bool held = wait_for_picture_time(ctx, state);
    if (state.waiting) return true;
    if (!held && state.frame_ready == 1) put_picture_on_screen(ctx, state);
    return true;
}

// True when a "quit" was taken: the file ends at once.
bool command_step(PlayerContext &ctx) {
    while (PlayerCommand *command = cmdq_get(0)) {
        if (command->id == CMD_QUIT) {
            cmd_free(command);
            return true;
        }
        int handled = play_execute_command(&ctx, command);
        cmd_free(command);
        if (handled) break;
    }
    return false;
}
}  // namespace

FrameTiming play_time_frame(float delay, float time_to_frame, double audio_lead, int autosync, float speed) {
    if (autosync != 0) {
        float predicted = static_cast<float>(time_to_frame + audio_lead / speed);
        delay = (delay - predicted) / static_cast<float>(autosync) + predicted;
    }
    time_to_frame = static_cast<float>(delay - audio_lead / speed);
    float longest_wait = delay;
    float threshold = 0.6f * delay;
    if (delay > 0.25f) {
        longest_wait = 0.25f;
        threshold = 0.15f;
    } else if (delay < 0.1f) {
        longest_wait = 0.1f;
        threshold = 0.06f;
    }
    if (time_to_frame > threshold) return {time_to_frame, true, longest_wait * 0.5f};
    return {time_to_frame, false, time_to_frame};
}

bool play_frame_is_late(double av, int drops_in_a_row, float frame_time, int pause_state) {
    return static_cast<float>(av) < -(static_cast<float>(drops_in_a_row) * frame_time) - 0.1f &&
           pause_state != 2;
}

int play_loop() {
    PlayerContext &ctx = player_ctx;
    LoopState state;
    idle_decodes = 0;  // a count left by the last file must not shorten this one's sound
    discard_bytes = 0;
    silence_bytes = 0;
    sound_timeline_reset(&sound_timeline, sound_times_counted(ctx));
    sound_read_ahead_reset(&sound_read_ahead);
    sound_start_unplaced = true;
    sound_decoded = false;
    sound_held.clear();
    clock_shifts.clear();
    sound_start_pending = ctx.demuxer && !ctx.demuxer->late_sound_found && ctx.video_header;
    spans_position = 0;
    while (ctx.end_code == 0) {
        if (!ctx.audio_header && ctx.audio_ds && ctx.audio_ds->header) {
            // The demuxer found the audio track only while reading.
            ctx.audio_header = static_cast<AudioStreamHeader *>(ctx.audio_ds->header);
            ctx.audio_header->ds = ctx.audio_ds;
            if (!play_init_audio()) {
                ctx.end_code = 1;
                return 0;
            }
            // The sound's byte rate may be what times the file.
            if (play_duration.load(std::memory_order_relaxed) == 0) play_take_length();
        }
        if (ctx.audio_header) audio_step(ctx);
        if (pictures_play(ctx)) {
            if (!video_step(ctx, state)) return 0;
        } else if (ctx.video_header && vo_setup_count != 0) {
            ctx.video_output->check_events();
        }
        if (ctx.pause_state == 2) play_pause_loop();
        if (command_step(ctx)) return 1;
        if (seek_target != 0 || seek_mode != 0) {
            // A refused seek leaves playback as it was.
            const bool moved = play_seek(&ctx, seek_target, seek_mode) == 0;
            seek_target = 0;
            seek_mode = 0;
            if (moved) {
                state.video_ended = false;
                state.pictures_drained = 0;
                // The picture the seek landed on is shown, as a file's first picture is.
                state.picture_decoded = false;
                state.picture_put = false;
                state.picture_clock_set = false;
                // The frame waited for is gone: the next pass reads one from the new position,
                // timed afresh. Pictures that had ended left the time to frame behind by all the
                // sound played since, which would hand the first pictures out at once.
                state.waiting = false;
                state.time_to_frame = 0;
                timer_elapsed_s();
            }
        }
        play_publish_position();
    }
    return 0;
}

int play_execute_command(PlayerContext *context, PlayerCommand *command) {
    switch (command->id) {
        case CMD_SEEK: {
            float value = command->arguments[0].value.f;
            int kind = command->argument_count < 2 ? 0 : command->arguments[1].value.i;
            if (kind == 0) {
                seek_target += value;
                context->pause_state = value > 0 ? 5 : 4;
            } else if (kind == 2) {
                seek_mode = 1;
                seek_target = value;
                if (context->video_header)
                    context->pause_state = value > play_movie_time(context->video_header->pts) ? 5 : 4;
            } else {
                // The player screen's slider: a percentage.
                seek_mode = 3;
                seek_target = value * 0.01f;
                if (context->video_header) context->pause_state = 5;
            }
            return 1;
        }
        case CMD_PAUSE:
            context->pause_state = 2;
            return 1;
        default:
            return 0;
    }
}

float play_pause_loop() {
    PlayerContext &ctx = player_ctx;
    auto video_configured = [&ctx] { return ctx.video_output && ctx.video_header && vo_setup_count != 0; };
    if (video_configured()) ctx.video_output->control(VOCTRL_PAUSE, nullptr);
    if (ctx.audio_output && ctx.audio_header) ctx.audio_output->pause();
    player_paused.store(1);
    PlayerCommand *head = nullptr;
    while (!(head = cmdq_get(1))) {
        if (video_configured()) ctx.video_output->check_events();
        timer_sleep_us(pause_poll_us);
        play_publish_position();
    }
    // Only this thread takes commands, so the head seen is still the head.
    if (head->id == CMD_PAUSE) cmd_free(cmdq_get(0));
    ctx.pause_state = 1;
    player_paused.store(0);
    if (ctx.audio_output && ctx.audio_header) ctx.audio_output->resume();
    if (video_configured()) ctx.video_output->control(VOCTRL_RESUME, nullptr);
    return timer_elapsed_s();
}

namespace {
// The picture on screen on the movie's times; until a picture comes after a seek, the one the
// seek landed on.
double seek_shown_time(const PlayerContext *context) {
    const ShownPictureTimes &times = context->picture_times;
    return play_movie_time(times.on_screen_known     ? shown_pictures_on_screen(times)
                           : pictures_play(*context) ? context->video_header->pts
                                                     : 0.0);
}

// The sound being heard as the position shows it: past the last picture it runs on from there.
double seek_heard_time(const PlayerContext *context) {
    return context->audio_header
               ? play_movie_time(play_sound_position(*context) +
                                 (context->pictures_ended ? context->sound_clock_offset : 0.0))
               : -1.0;
}

// The pictures start over from where the seek landed.
void seek_reset_pictures(PlayerContext *context) {
    VideoStreamHeader *header = context->video_header;
    vdec_resync(header);
    if (vo_setup_count != 0) context->video_output->control(VOCTRL_RESET, nullptr);
    header->buffered_pts_count = 0;
    header->last_timestamp = no_pts_value;
    context->frames_pending = 0;
    shown_pictures_reset(&context->picture_times);
    // The sound lands where the pictures do, to stand against them as at the start, where
    // the first picture read takes no time off the lead: the next read takes off the
    // duration of the last picture before the seek.
    context->audio_lead = context->audio_header ? -audio_delay + header->next_frame_duration : 0.0;
    context->sound_given = 0;
    context->pictures_ended = false;
    // Until a picture is read the time shown is that of the one the seek landed on, in every
    // container: some set the stream's time as they land, others leave it for the first
    // packet to set.
    const double landing = dstream_peek_next_pts(context->video_ds);
    header->pts = landing != no_pts_value ? landing : context->video_ds->pts;
    play_update_subtitles(header, context->sub_ds, 1, header->pts);
}

// Pictures that land before a late sound's start play against silence, as at the start.
void seek_late_sound_silence(PlayerContext *context, AudioStreamHeader *header) {
    const double sound_start = context->demuxer->late_sound_start;
    sound_start_pending = false;
    if (sound_start > 0 && context->video_header) {
        const double pictures = dstream_peek_next_pts(context->video_ds);
        if (pictures != no_pts_value && sound_start > pictures) {
            header->silence_seconds = sound_start - pictures;
            sound_start_pending = !context->demuxer->late_sound_found;
        }
    }
}

// The sound starts where it lands against the pictures (before them by the coder's delay
// a file's first times show), after the silence asked for: a first packet later than
// that (the seek landed in a gap of the sound's times) comes after silence. A container that
// placed the sound itself says where.
void seek_place_sound(const PlayerContext *context, const AudioStreamHeader *header) {
    const double silence = std::max(header->silence_seconds, 0.0);
    const double placed = context->demuxer->seek_state.sound_placed;
    if (placed >= 0) {
        sound_timeline_place(&sound_timeline, placed + silence);
        return;
    }
    const double landing = context->video_header ? dstream_peek_next_pts(context->video_ds) : no_pts_value;
    if (landing != no_pts_value && landing != 0.0)
        sound_timeline_place(&sound_timeline, demuxer_sound_time(context->demuxer, landing) + silence);
}

// Without pictures the position shows where the sound landed: what was last shown, where the
// landing's time is not known.
void seek_sound_landing(PlayerContext *context) {
    const double landing = dstream_peek_next_pts(context->audio_ds);
    context->sound_landing =
        landing != no_pts_value ? std::max(play_movie_time(landing), 0.0) : play_position_published.load();
    context->sound_landing_due = true;
}

// The sound starts over from where the seek landed, against the pictures.
void seek_reset_sound(PlayerContext *context) {
    AudioStreamHeader *header = context->audio_header;
    context->audio_output->reset();
    seek_late_sound_silence(context, header);
    header->decode_buffer_fill = 0;
    header->output_buffer_fill = 0;
    discard_bytes = 0;  // the demuxer's new discard and silence, if any, are on the header
    silence_bytes = 0;
    sound_timeline_reset(&sound_timeline, sound_timeline.estimates);
    sound_read_ahead_reset(&sound_read_ahead);
    seek_place_sound(context, header);
    sound_start_unplaced = !sound_timeline.known;
    sound_held.clear();
    clock_shifts.clear();
    // The decoder's time is of the sound before the seek until a packet gives it again.
    header->pts = no_pts_value;
    header->pts_bytes = 0;
    spans_position = 0;
    if (!context->video_header) seek_sound_landing(context);
}
}  // namespace

int play_seek(PlayerContext *context, double position, int mode) {
    if (!context->demuxer) return -1;
    const bool pictures = pictures_play(*context);
    // One base for a relative seek in every container: the picture on screen, or without one
    // the sound being heard (what the demuxer has read lies ahead of both).
    const double shown = seek_shown_time(context);
    const double heard = seek_heard_time(context);
    if (mode == 0 && (pictures || context->audio_header)) {
        position += pictures ? shown : heard;
        mode = SEEK_ABSOLUTE;
    }
    // Times before the movie's start (pictures decoded for an edit) stand for its start.
    context->demuxer->shown_time = pictures ? std::max(shown, 0.0) : -1;
    context->demuxer->heard_time = context->audio_header ? std::max(heard, 0.0) : -1;
    if (!demuxer_seek(context->demuxer, static_cast<float>(position), audio_delay, mode)) return -1;
    if (context->video_header) seek_reset_pictures(context);
    if (context->audio_header) seek_reset_sound(context);
    return 0;
}

namespace {
uint32_t spu_ticks(double seconds) {
    double ticks = seconds * 90000.0;
    if (!(ticks > 0)) return 0;
    return ticks >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(ticks);
}

// The DVD sub-picture of the frame's time, from the VobSub reader's packets.
void update_sub_picture(double now) {
    const SubtitleServices &subs = play_subtitle_services;
    spudec_advance(spu_decoder, spu_ticks(now));
    if (vobsub_reader) {
        void *data = nullptr;
        int pts = 0, length;
        while ((length = vobsub_packet_at(vobsub_reader, static_cast<float>(now + subtitle_delay), &data,
                                          &pts)) >= 0) {
            if (data)
                spudec_add_packet(spu_decoder, static_cast<uint8_t *>(data), length,
                                  static_cast<uint32_t>(pts));
        }
    }
    if (spudec_changed_or_expired(spu_decoder) && subs.osd_mark_changed)
        subs.osd_mark_changed(osd_type_sub_picture);
}
}  // namespace

void play_update_subtitles(VideoStreamHeader *header, DemuxStream * /*sub*/, int reset, double time) {
    const SubtitleServices &subs = play_subtitle_services;
    if (reset) {
        sub_clear_expired_lines(&osd_text_subtitle, no_pts_value);
        if (current_subtitle) {
            current_subtitle = nullptr;
            if (subs.osd_mark_changed) subs.osd_mark_changed(osd_type_subtitle);
        }
        if (spu_decoder) {
            spudec_clear(spu_decoder);
            if (subs.osd_mark_changed) subs.osd_mark_changed(osd_type_sub_picture);
        }
        // The picture the seek lands on is not known yet: the next one looks its subtitle up.
        subtitle_lookup_due = true;
    }
    double now = play_movie_time(time);
    if (current_subtitle_data && !reset) {
        if (subtitle_fps == 0) subtitle_fps = header->frame_rate;
        if (subtitle_lookup_due || now > subtitle_last_update || now < subtitle_last_update - 1.0) {
            subtitle_lookup_due = false;
            bool time_based = subs.is_time_based && subs.is_time_based(current_subtitle_data);
            double unit = time_based ? 100.0 : subtitle_fps;
            int key = play_truncate_to_int(unit * (subtitle_delay + now));
            if (subs.find_current) subs.find_current(current_subtitle_data, key);
            subtitle_last_update = now;
        }
    }
    if (spu_decoder && vo_setup_count != 0) update_sub_picture(now);
}

double play_movie_time(double pts) {
    // The container's times may count from later than the movie's start (an ASF preroll).
    const double origin = player_ctx.demuxer ? player_ctx.demuxer->position_origin : 0.0;
    return pts - origin;
}

namespace {
// Before the movie's start, within a preroll, the position shows the start.
void publish_position(double pts) {
    double time = play_movie_time(pts);
    const bool origin = player_ctx.demuxer && player_ctx.demuxer->position_origin > 0;
    play_position_published.store(origin ? std::max(time, 0.0) : time);
}
}  // namespace

double play_sound_position(const PlayerContext &ctx) {
    const AudioStreamHeader *header = ctx.audio_header;
    // A rate of 0 leaves its term out rather than dividing by it.
    double position = 0;
    if (header->pts != no_pts_value) {
        position = header->pts;
        if (header->output_bps) position += static_cast<double>(header->pts_bytes) / header->output_bps;
    } else {
        // The time of the packet where the decoder's reading stands, and its bytes read since at
        // the input's rate: the bytes it holds undecoded (a few kilobytes, a second of a variable
        // rate stream of small frames) lie behind the last packet read at the rate of theirs,
        // not at the input's rate, which is the first frame's.
        const DemuxStream *ds = ctx.audio_ds;
        const double reading = time_of_bytes_taken(ds, sound_reading_offset(header, ds), header->input_bps);
        if (reading != no_pts_value) {
            position = reading;
        } else {
            position = ds->pts;
            if (header->input_bps) {
                int64_t unread = ds->current_length - ds->read_pos;
                position += static_cast<double>(ds->bytes_since_pts - unread - header->input_buffer_fill) /
                            header->input_bps;
            }
        }
    }
    if (header->output_bps) position -= static_cast<double>(header->decode_buffer_fill) / header->output_bps;
    if (ao_params.bps > 0)
        position -= static_cast<double>(header->output_buffer_fill) * playback_speed / ao_params.bps;
    if (ctx.audio_output) position -= static_cast<double>(ctx.audio_output->get_delay()) * playback_speed;
    return position;
}

void play_publish_position() {
    PlayerContext &ctx = player_ctx;
    if (pictures_play(ctx)) {
        // The picture on the screen where its own time is known beside the packets' (reordered
        // pictures in a container that stamps decoding times), as a relative seek counts from it.
        const ShownPictureTimes &times = ctx.picture_times;
        publish_position(times.presented_given && times.on_screen_known ? times.on_screen_presented
                                                                        : ctx.video_header->pts);
        return;
    }
    if (!ctx.audio_header) return;
    double position = play_sound_position(ctx) + (ctx.pictures_ended ? ctx.sound_clock_offset : 0.0);
    if (ctx.sound_landing_due) {
        if (play_movie_time(position) < ctx.sound_landing) {
            play_position_published.store(ctx.sound_landing);
            return;
        }
        ctx.sound_landing_due = false;
    }
    publish_position(position);
}

void play_update_position() {
    if (player_running.load() != 1) return;
    play_position.store(play_position_published.load());
}
