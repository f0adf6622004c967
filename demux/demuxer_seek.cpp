// Seeking and the length question, dispatched to the container format.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "demux/demuxer.h"
#include "stream/cache.h"
#include "stream/stream.h"

namespace {
// A stream's queue and reading state, set aside while the format seeks: a seek that is refused
// gives them back, so that playback goes on as if it had not been asked for.
struct HeldStream {
    DemuxStream *ds;
    DemuxStream was;

    explicit HeldStream(DemuxStream *ds) : ds(ds), was(*ds) {
        ds->first = ds->last = ds->current = ds->assembly = nullptr;
        ds->queued_packets = ds->queued_bytes = 0;
        ds->read_pos = ds->current_length;
        ds->current_data = nullptr;
        ds->pts = 0.0;
        ds->bytes_since_pts = 0;
        ds->packet_starts.clear();
    }
    void give_back() {
        dstream_flush(ds);
        *ds = was;
    }
    void drop() { dstream_flush(&was); }
};
}  // namespace

int demuxer_seek(Demuxer *demuxer, float position, float audio_delay, int flags) {
    if (!demuxer->seekable || !demuxer->desc || !demuxer->desc->seek || !(flags & SEEK_ABSOLUTE)) return 0;
    // What the seek moves the stream to is not read through as the reading's skips are.
    cache_note_player_seek(demuxer->stream);
    // A share of the whole (the player screen's slider) is that share of the length the player
    // shows, in every container that knows its length; one that only guesses it, or does not
    // know it, takes the share its own way (of its bytes, mostly).
    if ((flags & SEEK_FACTOR) && demuxer->desc->control) {
        double length = 0.0;
        if (demuxer->desc->control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length) == DEMUXER_CTRL_OK &&
            length > 0) {
            position = static_cast<float>(static_cast<double>(position) * length);
            flags &= ~SEEK_FACTOR;
        }
    }
    auto *audio_header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    auto *video_header = static_cast<VideoStreamHeader *>(demuxer->video->header);
    // An audio stream without a track to play keeps its queue.
    std::vector<HeldStream> held;
    held.reserve(3);
    if (audio_header) held.emplace_back(demuxer->audio);
    held.emplace_back(demuxer->video);
    held.emplace_back(demuxer->sub);
    const int stream_eof = demuxer->stream->eof;
    const int decode_fill = audio_header ? audio_header->decode_buffer_fill : 0;
    const float clock = video_header ? video_header->clock : 0;
    if (audio_header) audio_header->decode_buffer_fill = 0;
    demuxer->stream->eof = 0;
    demuxer->audio->eof = 0;
    demuxer->video->eof = 0;
    if (video_header) video_header->clock = 0;
    // Nothing an earlier seek left out reaches this one, not even its search for key frames.
    const DemuxSeekState seek_state = demuxer->seek_state;
    demuxer->seek_state = DemuxSeekState{};
    // Without a picture on screen (the pictures have ended) the sound being heard tells the
    // direction, in every container alike; a share of a length not known goes forward.
    demuxer->seek_forward = (flags & SEEK_FACTOR) != 0 ||
                            (demuxer->heard_time >= 0 && static_cast<double>(position) > demuxer->heard_time);
    if (!demuxer->desc->seek(demuxer, position, audio_delay, flags)) {
        demuxer->seek_state = seek_state;
        for (HeldStream &h : held) h.give_back();
        demuxer->stream->eof = stream_eof;
        if (audio_header) audio_header->decode_buffer_fill = decode_fill;
        if (video_header) video_header->clock = clock;
        return 0;
    }
    for (HeldStream &h : held) h.drop();
    if (audio_header) {
        audio_header->input_buffer_fill = 0;
        if (demux_hooks.audio_resync) demux_hooks.audio_resync(audio_header);
    }
    return 1;
}

SeekKey demuxer_seek_key(const Demuxer *demuxer, double target, double shown, double before, double after,
                         SeekChoice choice) {
    const bool has_before = before >= 0, has_after = after >= 0;
    const bool forward = shown >= 0 ? target > shown : demuxer && demuxer->seek_forward;
    SeekKey pick;
    if (choice == SEEK_CHOICE_NEAREST && has_before && has_after)
        pick = target - before < after - target ? SEEK_KEY_BEFORE : SEEK_KEY_AFTER;
    else if (forward || choice == SEEK_CHOICE_AFTER)
        pick = has_after ? SEEK_KEY_AFTER : SEEK_KEY_BEFORE;
    else
        pick = has_after && after <= target ? SEEK_KEY_AFTER : has_before ? SEEK_KEY_BEFORE : SEEK_KEY_AFTER;
    if (pick == SEEK_KEY_BEFORE && !has_before) pick = has_after ? SEEK_KEY_AFTER : SEEK_KEY_NONE;
    if (pick == SEEK_KEY_AFTER && !has_after) pick = has_before ? SEEK_KEY_BEFORE : SEEK_KEY_NONE;
    if (shown < 0 || pick == SEEK_KEY_NONE) return pick;
    const double landing = pick == SEEK_KEY_BEFORE ? before : after;
    if (target > shown && landing <= shown)
        return has_after && after > shown ? SEEK_KEY_AFTER : SEEK_KEY_NONE;
    // Back: never past the picture on screen; the key frame at or before the target, else the
    // first one (a target before it).
    if (target <= shown && landing > shown) {
        if (has_after && after <= target) return SEEK_KEY_AFTER;
        if (has_before) return SEEK_KEY_BEFORE;
    }
    return pick;
}

bool demuxer_seek_drops(Demuxer *demuxer, const DemuxStream *ds, double pts) {
    if (ds == demuxer->video) {
        if (demuxer->first_picture_time < 0) demuxer->first_picture_time = pts;
        return pts < demuxer->seek_state.drop_pictures_before;
    }
    if (ds == demuxer->audio) {
        if (demuxer->first_sound_time < 0) demuxer->first_sound_time = pts;
        return pts < demuxer->seek_state.drop_sound_before;
    }
    return false;
}

bool demuxer_sound_times_counted(const Demuxer *demuxer) {
    return demuxer && demuxer->detected_type == DEMUXER_TYPE_AVI;
}

double demuxer_sound_time(const Demuxer *demuxer, double landing) {
    // Pictures that the open found starting after the sound are held at the start for that long
    // while the sound plays: a seek keeps that distance, however large.
    const auto *pictures = static_cast<const VideoStreamHeader *>(demuxer->video->header);
    if (pictures && pictures->start_delay > 0) return landing - pictures->start_delay;
    constexpr double coder_delay_max = 0.1;
    const double picture = demuxer->first_picture_time, sound = demuxer->first_sound_time;
    if (picture < 0 || sound < 0 || std::fabs(picture - sound) > coder_delay_max) return landing;
    return landing - (picture - sound);
}

namespace {
// A packet stamped at or after `time`; an untimed one (a laced frame, stamped 0) is none.
bool stamped_from(const DemuxPacket *packet, double time) {
    return packet->pts != 0.0 && packet->pts >= time;
}
}  // namespace

bool demuxer_sound_lead_read(const DemuxStream *audio, double sound_time) {
    return audio->last && stamped_from(audio->last, sound_time);
}

void demuxer_trim_sound_lead(DemuxStream *audio, double sound_time) {
    const double from = sound_time - demuxer_sound_preroll;
    if (from <= 0) return;
    std::vector<DemuxPacket *> queued;
    for (DemuxPacket *packet = audio->first; packet; packet = packet->next) queued.push_back(packet);
    // Untimed packets (laced frames) go with the stamped one before them.
    auto first_from = [&](double time) {
        size_t i = 0;
        while (i < queued.size() && !stamped_from(queued[i], time)) i++;
        return i;
    };
    size_t keep = first_from(from);
    const size_t within = first_from(sound_time) - keep;
    // The usual step between packets, which a hole does not move.
    std::vector<double> steps;
    double last = 0;
    for (const DemuxPacket *packet : queued) {
        if (packet->pts == 0.0) continue;
        if (last != 0 && packet->pts > last) steps.push_back(packet->pts - last);
        last = packet->pts;
    }
    // Only packets after a hole tell it: with none read the sound stays as the preroll has it.
    if (steps.size() >= 2 && keep > 0 && keep < queued.size()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        const double step = steps[steps.size() / 2];
        const double held = static_cast<double>(within) * step;
        if (held < demuxer_sound_preroll - step) {
            const auto more = static_cast<size_t>(std::ceil((demuxer_sound_preroll - held) / step));
            keep -= std::min(keep, more);
            // From a stamped packet, and a key where the track marks its keys.
            const bool keyed = (queued.front()->flags & DEMUX_PACKET_KEY) != 0;
            while (keep > 0 &&
                   (queued[keep]->pts == 0.0 || (keyed && !(queued[keep]->flags & DEMUX_PACKET_KEY))))
                keep--;
        }
    }
    for (size_t i = 0; i < keep; i++) {
        audio->queued_packets--;
        audio->queued_bytes -= queued[i]->length;
        dpacket_free(queued[i]);
    }
    if (keep == 0) return;
    audio->first = keep < queued.size() ? queued[keep] : nullptr;
    if (!audio->first) audio->last = nullptr;
}

void demuxer_place_sound(Demuxer *demuxer, double sound_time, double sound_start) {
    auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    if (!header) return;
    header->discard_seconds = std::max(sound_time - sound_start, 0.0);
    header->silence_seconds = std::max(sound_start - sound_time, 0.0);
}

bool demuxer_pictures_reach(Demuxer *demuxer, double target, bool key) {
    DemuxStream *video = demuxer->video;
    // Reading stops at the end of the data without running into it: a stream held in memory
    // could not move back from there.
    const int64_t end = demuxer->stream->end_pos;
    bool reached = false;
    while (!reached && (end <= 0 || stream_position(demuxer->stream) < end) &&
           demuxer->desc->fill(demuxer, video) > 0) {
        for (DemuxPacket *p = video->first; p && !reached; p = p->next)
            reached = p->pts >= target && (!key || (p->flags & DEMUX_PACKET_KEY));
        dstream_flush(video);
        // The sound read beside is not wanted.
        dstream_flush(demuxer->audio);
    }
    return reached;
}

double demuxer_time_length(Demuxer *demuxer) {
    if (demuxer->desc && demuxer->desc->control) {
        double length = 0.0;
        if (demuxer->desc->control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length) > 0) return length;
    }
    auto *audio_header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    auto *video_header = static_cast<VideoStreamHeader *>(demuxer->video->header);
    int64_t rate = 0;  // 64-bit: two rates from a file may overflow an int together
    if (video_header) rate += video_header->input_bps;
    if (audio_header) rate += audio_header->input_bps;
    if (rate == 0) return 0.0;
    double bytes = static_cast<double>(demuxer->data_end) - static_cast<double>(demuxer->data_start);
    return bytes / static_cast<double>(rate);
}

void demuxer_seek_stranded(Demuxer *demuxer, const char *format, int64_t place) {
    ByteStream *stream = demuxer->stream;
    if (stream_at_end(stream)) {
        char why[96];
        std::snprintf(why, sizeof why, "the stream cannot go back to byte %lld after a seek",
                      static_cast<long long>(place));
        log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_ERROR, "%s: %s", format, why);
        // What lay from the seek's place to the end was never played: the file did not play.
        demuxer_refuse(why);
        return;
    }
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN,
              "%s: the stream cannot go back to byte %lld after a seek; reading goes on at byte %lld", format,
              static_cast<long long>(place), static_cast<long long>(stream_position(stream)));
}
