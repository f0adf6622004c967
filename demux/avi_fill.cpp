// The AVI fill slots: interleaved reading by the index or in file order, and per-stream reading
// by the index or in file order for files whose streams are stored apart.

#include <algorithm>

#include "base/checked.h"
#include "demux/avi.h"
#include "stream/stream.h"

namespace {
enum class EntryHead { ok, skip, end };

bool can_seek(const ByteStream *s) {
    return (s->flags & STREAM_SEEK) != 0;
}

bool outside_data(const Demuxer *demuxer, int64_t position) {
    return demuxer->data_start < demuxer->data_end &&
           (position < demuxer->data_start || position >= demuxer->data_end);
}

// A chunk whose data runs past the movie data or the file (a file cut short) keeps the bytes
// that are there, but a picture's: one cut short cannot be completed, so its read comes short
// and its packet goes empty. False when nothing of it is there or it is larger than any packet
// may be.
bool fit_to_data(Demuxer *demuxer, uint32_t id, int64_t data_at, uint32_t *length) {
    if (*length > max_untrusted_alloc) return false;
    int64_t end = data_at + *length;
    if (demuxer->data_start < demuxer->data_end) end = std::min(end, demuxer->data_end);
    int64_t there = end;
    if (demuxer->stream->end_pos > 0 && end > demuxer->stream->end_pos) {
        there = demuxer->stream->end_pos;
        avi_note_cut(data_at - avi_chunk_header_size);
        if (avi_stream_for_chunk(demuxer, id) != demuxer->video) end = there;
    }
    if (there <= data_at && *length > 0) return false;
    *length = static_cast<uint32_t>(std::max<int64_t>(end - data_at, 0));
    return true;
}

// A chunk head the data ends in, where the movie data goes on.
void note_end_inside_data(Demuxer *demuxer) {
    if (demuxer->data_start < demuxer->data_end && demuxer->filepos < demuxer->data_end)
        avi_note_cut(demuxer->filepos);
}

void skip_padded(ByteStream *s, uint32_t length) {
    stream_skip_bytes(s, (static_cast<int64_t>(length) + 1) & ~int64_t{1});
}

// Seeks to an entry's chunk, reads its head and settles the id and the length between the
// entry and the file.
EntryHead read_entry_head(Demuxer *demuxer, const AviIndexEntry &entry, uint32_t *id, uint32_t *length) {
    ByteStream *s = demuxer->stream;
    if (!stream_move_to(s, avi_chunk_position(avi_private(demuxer), entry))) return EntryHead::end;
    demuxer->filepos = stream_position(s);
    uint32_t read_id = stream_get_le32(s);
    uint32_t l = stream_get_le32(s);
    if (stream_at_end(s)) return EntryHead::end;

    *id = read_id;
    if (read_id != entry.chunk_id) {
        if (avi_chunk_id_valid(entry.chunk_id))
            *id = entry.chunk_id;
        else if (!avi_chunk_id_valid(read_id))
            return EntryHead::skip;
    }

    uint32_t e = entry.length;
    if (l != e && static_cast<uint64_t>(e) != static_cast<uint64_t>(l) + 1) {
        if (l > 0x200000 && e > 0x200000) return EntryHead::skip;
        if (e != 0)
            l = l == 0 && e <= 0x100000 ? e : std::min(l, e);
        else if (l > 0x80000)
            l = 0;
    }
    if (!fit_to_data(demuxer, *id, stream_position(s), &l)) return EntryHead::skip;
    *length = l;
    return EntryHead::ok;
}

// Reading each stream on its own from now on; the chunk just looked at is read again.
int switch_to_per_stream(Demuxer *demuxer, AviPrivate *priv) {
    if (priv->index_count == 0) {
        demuxer->type = DEMUXER_TYPE_AVI_NINI;
        demuxer->desc = &demux_desc_avi_nini;
        priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = demuxer->filepos;
    } else {
        demuxer->type = DEMUXER_TYPE_AVI_NI;
        demuxer->desc = &demux_desc_avi_ni;
        priv->index_read_pos--;
        priv->audio_index_pos = priv->video_index_pos = priv->index_read_pos;
    }
    return -1;
}
}  // namespace

int avi_fill(Demuxer *demuxer, DemuxStream *) {
    AviPrivate *priv = avi_private(demuxer);
    ByteStream *s = demuxer->stream;
    for (;;) {
        uint32_t id = 0, length = 0;
        int key_frame = 1;
        if (priv->index_read_pos < priv->index_count) {
            const AviIndexEntry &entry = priv->index[priv->index_read_pos++];
            if ((entry.flags & AVI_IF_LIST) || !avi_stream_for_chunk(demuxer, entry.chunk_id)) continue;
            if (outside_data(demuxer, avi_chunk_position(priv, entry)) && can_seek(s)) continue;
            EntryHead head = read_entry_head(demuxer, entry, &id, &length);
            if (head == EntryHead::end) return 0;
            if (head == EntryHead::skip) continue;
            key_frame = (entry.flags & AVI_IF_KEYFRAME) ? 1 : 0;
        } else {
            demuxer->filepos = stream_position(s);
            if (demuxer->filepos >= demuxer->data_end && demuxer->data_start < demuxer->data_end &&
                can_seek(s)) {
                s->eof = 1;
                return 0;
            }
            id = stream_get_le32(s);
            length = stream_get_le32(s);
            if (stream_at_end(s)) {
                note_end_inside_data(demuxer);
                return 0;
            }
            if (id == avi_id_riff || id == avi_id_list) {
                stream_skip_bytes(s, 4);
                continue;
            }
            if (!fit_to_data(demuxer, id, stream_position(s), &length)) {
                skip_padded(s, length);
                continue;
            }
        }

        // A chunk its queue has no room for by the rule that would end the stream switches a
        // badly interleaved file to reading each stream on its own instead.
        DemuxStream *ds = avi_stream_for_chunk(demuxer, id);
        if (ds && !dstream_has_room(ds, length, avi_next_chunk_pts(demuxer, ds)))
            return switch_to_per_stream(demuxer, priv);
        if (avi_read_chunk(demuxer, ds, id, length, priv->index_read_pos - 1, key_frame)) return 1;
    }
}

int avi_fill_ni(Demuxer *demuxer, DemuxStream *ds) {
    AviPrivate *priv = avi_private(demuxer);
    ByteStream *s = demuxer->stream;
    for (;;) {
        demuxer->filepos = stream_position(s);
        int64_t *counter = ds == demuxer->video   ? &priv->video_index_pos
                           : ds == demuxer->audio ? &priv->audio_index_pos
                                                  : &priv->index_read_pos;
        int64_t n = (*counter)++;
        if (priv->index_count == 0 || n >= priv->index_count) return 0;
        if (n < 0) continue;
        const AviIndexEntry &entry = priv->index[n];
        if (entry.flags & AVI_IF_LIST) continue;
        if (avi_stream_for_chunk(demuxer, entry.chunk_id) != ds) continue;
        if (outside_data(demuxer, avi_chunk_position(priv, entry))) continue;
        uint32_t id = 0, length = 0;
        EntryHead head = read_entry_head(demuxer, entry, &id, &length);
        if (head == EntryHead::end) return 0;
        if (head == EntryHead::skip) continue;
        int key_frame = (entry.flags & AVI_IF_KEYFRAME) ? 1 : 0;
        if (avi_read_chunk(demuxer, avi_stream_for_chunk(demuxer, id), id, length, n, key_frame)) return 1;
    }
}

int avi_fill_nini(Demuxer *demuxer, DemuxStream *ds) {
    AviPrivate *priv = avi_private(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t *position = ds == demuxer->video   ? &priv->video_index_pos
                        : ds == demuxer->audio ? &priv->audio_index_pos
                                               : nullptr;
    if (!position) return 0;
    // A stream that cannot go back reads on from where it is.
    stream_move_to(s, *position);
    for (;;) {
        demuxer->filepos = stream_position(s);
        if (demuxer->filepos >= demuxer->data_end && demuxer->data_start < demuxer->data_end) {
            ds->eof = 1;
            return 0;
        }
        uint32_t id = stream_get_le32(s);
        uint32_t length = stream_get_le32(s);
        if (stream_at_end(s)) {
            note_end_inside_data(demuxer);
            return 0;
        }
        if (id == avi_id_riff || id == avi_id_list) {
            stream_skip_bytes(s, 4);
            continue;
        }
        if (avi_stream_for_chunk(demuxer, id) == ds &&
            fit_to_data(demuxer, id, stream_position(s), &length)) {
            if (avi_read_chunk(demuxer, ds, id, length, priv->index_read_pos - 1, 0)) break;
        } else {
            skip_padded(s, length);
        }
    }
    *position = stream_position(s);
    return 1;
}
