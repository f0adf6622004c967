// The combining demuxer: presents the video and audio streams of one demuxer and the subtitle
// stream of another as one demuxer. The parts may be the same demuxer.

#include "demux/multidemux.h"

#include "base/log.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {
struct MultiParts {
    Demuxer *video;  // also the sound's
    Demuxer *sub;
    Demuxer *source = nullptr;  // freed after the parts, which read from it
};

const DemuxerDesc multidemux_desc = {
    "parsers",
    "",
    "",
    "?",
    "",
    DEMUXER_TYPE_COMBINED,
    0,
    nullptr,
    multidemux_fill,
    nullptr,
    multidemux_close,
    multidemux_seek,
    multidemux_control,
};

MultiParts *parts_of(Demuxer *demuxer) {
    return static_cast<MultiParts *>(demuxer->format_data);
}

// A part that cannot follow the time the pictures landed on (its stream cannot go there) would
// show another time against them: its stream ends instead, until a seek it can follow.
void end_part(Demuxer *part, DemuxStream *ds) {
    dstream_flush(ds);
    ds->eof = 1;
    part->stream->eof = 1;
    log_write(LOG_MODULE_DEMUXER, LOG_LEVEL_WARN, "the subtitle cannot follow the seek; it ends here");
}

// Frees a part that brought its own byte stream along.
void free_part_and_stream(Demuxer *part) {
    ByteStream *stream = part->stream;
    demuxer_free(part);
    stream_destroy(stream);
}
}  // namespace

Demuxer *multidemux_new(Demuxer *video_part, Demuxer *sub_part) {
    Demuxer *demuxer = new Demuxer;
    demuxer->desc = &multidemux_desc;
    demuxer->type = demuxer->detected_type = DEMUXER_TYPE_COMBINED;
    demuxer->stream = video_part->stream;
    demuxer->seekable = video_part->seekable && sub_part->seekable;
    demuxer->audio = video_part->audio;
    demuxer->video = video_part->video;
    demuxer->sub = sub_part->sub;
    demuxer->format_data = new MultiParts{video_part, sub_part};
    return demuxer;
}

void multidemux_keep_source(Demuxer *combined, Demuxer *source) {
    MultiParts *parts = parts_of(combined);
    if (source == parts->video || source == parts->sub) return;
    parts->source = source;
}

int multidemux_fill(Demuxer *demuxer, DemuxStream *ds) {
    MultiParts *parts = parts_of(demuxer);
    Demuxer *owner = ds->demuxer;
    if (owner != parts->video && owner != parts->sub) return 0;
    return demuxer_fill(owner, ds);
}

int multidemux_seek(Demuxer *demuxer, float position, float audio_delay, int flags) {
    MultiParts *parts = parts_of(demuxer);
    parts->video->shown_time = demuxer->shown_time;
    parts->video->heard_time = demuxer->heard_time;
    if (!demuxer_seek(parts->video, position, audio_delay, flags)) return 0;
    // A part that ended, or could not follow the last seek, may follow this one.
    parts->sub->stream->eof = 0;

    // The subtitles follow the time the video landed on.
    DemuxStream *video = demuxer->video;
    float landed = static_cast<float>(video->pts);
    if (landed == 0) {
        demuxer_fill(parts->video, video);
        if (video->first) landed = static_cast<float>(video->first->pts);
    }
    if (parts->sub != parts->video && !demuxer_seek(parts->sub, landed, audio_delay, SEEK_ABSOLUTE))
        end_part(parts->sub, demuxer->sub);
    return 1;
}

int multidemux_control(Demuxer *demuxer, int request, void *arg) {
    MultiParts *parts = parts_of(demuxer);
    if (request == DEMUXER_CTRL_GET_TIME_LENGTH) {
        *static_cast<double *>(arg) = demuxer_time_length(parts->video);
        return DEMUXER_CTRL_OK;
    }
    if (request == DEMUXER_CTRL_GET_PERCENT_POS && parts->video->desc && parts->video->desc->control)
        return parts->video->desc->control(parts->video, request, arg);
    return DEMUXER_CTRL_NOTIMPL;
}

void multidemux_close(Demuxer *demuxer) {
    MultiParts *parts = parts_of(demuxer);
    if (!parts) return;
    demuxer_free(parts->video);
    if (parts->sub != parts->video) free_part_and_stream(parts->sub);
    demuxer_free(parts->source);
    delete parts;
    demuxer->format_data = nullptr;
}
