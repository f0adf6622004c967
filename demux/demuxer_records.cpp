// Making and freeing demuxers, their track headers, info list and chapters.

#include <strings.h>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/stream.h"

// Compared with the slot index of a new subtitle header; -2 matches none, as negative indexes are
// refused.
int subtitle_track_id = -2;
DemuxHooks demux_hooks = {};

namespace {
DemuxStream *new_demux_stream(Demuxer *owner, int track_id) {
    DemuxStream *ds = new DemuxStream;
    ds->track_id = track_id;
    ds->demuxer = owner;
    return ds;
}

void free_demux_stream(DemuxStream *ds) {
    if (!ds) return;
    dstream_flush(ds);
    delete ds;
}
}  // namespace

// The stream must not be null, since its bounds are read at once. Its position is changed too: it
// ends up back at the start.
Demuxer *demuxer_new(ByteStream *stream, int type, int audio_id, int video_id, int sub_id,
                     const char *filename) {
    Demuxer *demuxer = new Demuxer;
    demuxer->stream = stream;
    demuxer->data_start = stream->start_pos;
    demuxer->data_end = stream->end_pos;
    demuxer->audio = new_demux_stream(demuxer, audio_id);
    demuxer->video = new_demux_stream(demuxer, video_id);
    demuxer->sub = new_demux_stream(demuxer, sub_id);
    demuxer->type = type;
    // A type absent from the probe list gives a null descriptor, which demuxer_free and
    // finish_open both allow for.
    if (type != 0) demuxer->desc = demuxer_desc_for_type(type);
    if (filename) demuxer->filename = filename;
    // Every check reads the input from its start.
    stream_reset_eof(stream);
    stream_move_to(stream, stream->start_pos);
    return demuxer;
}

// The close slot runs first, while the headers and streams it may use still exist. The byte stream
// is not freed here, so probing can go on to try another descriptor on it.
void demuxer_free(Demuxer *demuxer) {
    if (!demuxer) return;
    if (demuxer->desc && demuxer->desc->close) demuxer->desc->close(demuxer);
    // The combining demuxer's streams and headers belong to its parts.
    if (!demuxer->desc || demuxer->desc->type != DEMUXER_TYPE_COMBINED) {
        for (AudioStreamHeader *header : demuxer->audio_headers) delete header;
        for (VideoStreamHeader *header : demuxer->video_headers) delete header;
        for (SubStreamHeader *header : demuxer->sub_headers) delete header;
        free_demux_stream(demuxer->audio);
        free_demux_stream(demuxer->video);
        free_demux_stream(demuxer->sub);
    }
    delete demuxer;
}

// The cast lets one comparison refuse both ends: -1 turns into a huge unsigned value. A filled
// slot keeps its header and only takes the new stream_id.
AudioStreamHeader *demuxer_new_audio_header(Demuxer *demuxer, int index, int stream_id) {
    if (static_cast<unsigned>(index) >= demux_max_audio_headers) return nullptr;
    AudioStreamHeader *&slot = demuxer->audio_headers[index];
    if (!slot) slot = new AudioStreamHeader;
    slot->stream_id = stream_id;
    return slot;
}

VideoStreamHeader *demuxer_new_video_header(Demuxer *demuxer, int index, int stream_id) {
    if (static_cast<unsigned>(index) >= demux_max_video_headers) return nullptr;
    VideoStreamHeader *&slot = demuxer->video_headers[index];
    if (!slot) slot = new VideoStreamHeader;
    slot->stream_id = stream_id;
    return slot;
}

// Unlike the audio and video versions, a filled slot is returned untouched, so the first stream_id
// stays.
SubStreamHeader *demuxer_new_sub_header(Demuxer *demuxer, int index, int stream_id) {
    if (static_cast<unsigned>(index) >= demux_max_sub_headers) return nullptr;
    SubStreamHeader *&slot = demuxer->sub_headers[index];
    if (slot) return slot;
    slot = new SubStreamHeader;
    slot->stream_id = stream_id;
    // Only the call that creates the header can select it: with subtitle_track_id 1, creating slot
    // 1 points the subtitle stream at it.
    if (index == subtitle_track_id) {
        demuxer->sub->track_id = index;
        demuxer->sub->header = slot;
    }
    return slot;
}

// Clearing the slot keeps demuxer_free from deleting the header twice and lets the index be filled
// afresh.
void demuxer_drop_audio_header(Demuxer *demuxer, int index) {
    if (static_cast<unsigned>(index) >= demux_max_audio_headers) return;
    delete demuxer->audio_headers[index];
    demuxer->audio_headers[index] = nullptr;
}

// Returns 1 for a new entry, 0 for a replaced value. Names match without case and keep their first
// spelling: "Title" then "TITLE" leaves one entry, "Title", with the later value.
int demuxer_info_add(Demuxer *demuxer, const char *name, const char *value) {
    for (auto &[old_name, old_value] : demuxer->info) {
        if (strcasecmp(old_name.c_str(), name) == 0) {
            old_value = value;
            return 0;
        }
    }
    demuxer->info.emplace_back(name, value);
    return 1;
}

// Chapters stay in call order, with times stored unchecked; a null name becomes empty text.
void demuxer_add_chapter(Demuxer *demuxer, const char *name, int64_t start_ms, int64_t end_ms) {
    demuxer->chapters.push_back({start_ms, end_ms, name ? name : ""});
}
