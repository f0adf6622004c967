// Seeking and the length question, dispatched to the container format.

#include <cmath>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "demux/demuxer.h"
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
    }
    void give_back() {
        dstream_flush(ds);
        *ds = was;
    }
    void drop() { dstream_flush(&was); }
};
}  // namespace

int demuxer_seek(Demuxer *demuxer, float position, float audio_delay, int flags) {
    if (!demuxer->seekable || !demuxer->desc || !demuxer->desc->seek) return 0;
    // A share of the whole (the player screen's slider) is that share of the length the player
    // shows, in every container that knows its length; one that only guesses it, or does not
    // know it, takes the share its own way (of its bytes, mostly).
    if ((flags & SEEK_FACTOR) && (flags & SEEK_ABSOLUTE) && demuxer->desc->control) {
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
    if (!demuxer->desc->seek(demuxer, position, audio_delay, flags)) {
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

SeekKey demuxer_seek_key(double target, double shown, double before, double after, bool forward,
                         bool nearest) {
    const bool has_before = before >= 0, has_after = after >= 0;
    SeekKey pick;
    if (nearest && has_before && has_after)
        pick = target - before < after - target ? SEEK_KEY_BEFORE : SEEK_KEY_AFTER;
    else if (forward)
        pick = has_after ? SEEK_KEY_AFTER : SEEK_KEY_BEFORE;
    else
        pick = has_after && after <= target ? SEEK_KEY_AFTER : has_before ? SEEK_KEY_BEFORE : SEEK_KEY_AFTER;
    if (pick == SEEK_KEY_BEFORE && !has_before) pick = has_after ? SEEK_KEY_AFTER : SEEK_KEY_NONE;
    if (pick == SEEK_KEY_AFTER && !has_after) pick = has_before ? SEEK_KEY_BEFORE : SEEK_KEY_NONE;
    if (shown >= 0 && target > shown && pick != SEEK_KEY_NONE) {
        // A forward seek never shows a picture from before the one on screen.
        if ((pick == SEEK_KEY_BEFORE ? before : after) <= shown)
            pick = has_after && after > shown ? SEEK_KEY_AFTER : SEEK_KEY_NONE;
    }
    return pick;
}

double demuxer_sound_coder_delay(double first_picture, double first_sound) {
    constexpr double coder_delay_max = 0.1;
    if (first_picture < 0 || first_sound < 0 || std::fabs(first_picture - first_sound) > coder_delay_max)
        return 0;
    return first_picture - first_sound;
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
        demuxer_refuse(why);
        return;
    }
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN,
              "%s: the stream cannot go back to byte %lld after a seek; reading goes on at byte %lld", format,
              static_cast<long long>(place), static_cast<long long>(stream_position(stream)));
}
