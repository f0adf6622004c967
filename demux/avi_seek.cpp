// The AVI seek: by video frames over the index to a key frame, then the audio realigned to the
// video's time by blocks or by bytes.

#include <algorithm>
#include <cmath>

#include "base/audio_formats.h"
#include "base/checked.h"
#include "demux/avi.h"
#include "demux/demuxer.h"
#include "stream/stream.h"

namespace {
bool goes_to(const AviIndexEntry &entry, const DemuxStream *ds) {
    return avi_stream_number(entry.chunk_id) == ds->track_id;
}

double stream_time(const AviStreamHeader &h, double units) {
    return h.rate != 0 ? static_cast<double>(h.scale) * units / h.rate : 0.0;
}

int64_t video_chunks_before(const AviPrivate *priv, const DemuxStream *video, int64_t end) {
    int64_t count = 0;
    for (int64_t i = 0; i < end && i < priv->index_count; i++)
        if (goes_to(priv->index[i], video)) count++;
    return count;
}

// The file's length: the reported one, or the sound's when that goes on after the pictures.
double whole_length(Demuxer *demuxer, const AviPrivate *priv) {
    double length = demuxer_time_length(demuxer);
    const DemuxStream *audio = demuxer->audio;
    const auto *header = static_cast<const AudioStreamHeader *>(audio->header);
    if (!header) return length;
    const AviStreamHeader &ah = header->avi_header;
    double units = 0;
    for (int64_t i = 0; i < priv->index_count; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, audio)) continue;
        units += ah.sample_size == 0 ? static_cast<double>(avi_audio_blocks(priv, entry.length))
                                     : static_cast<double>(entry.length) / ah.sample_size;
    }
    return std::max(length, stream_time(ah, units));
}

// MP3's frames take their main data from up to 511 bytes of the frames before them (the bit
// reservoir): a frame read without them decodes as silence. Whole chunks of twice that before
// the target's hold them whatever the frames' size, since a frame's header and side information,
// which hold none of it, are less than half of the smallest frame's bytes; no more than half a
// second of them, so that a seek never reads far back. What they give before the target is
// dropped.
constexpr int64_t mp3_reservoir_lead_bytes = 2 * 511;
constexpr double mp3_reservoir_lead_seconds = 0.5;

// The audio entry (index position) from which the sound is read for the chunk at `entry` to
// decode whole: `entry` itself but for MP3.
int64_t reservoir_start(const AviPrivate *priv, const DemuxStream *audio, int64_t entry) {
    const auto *header = static_cast<const AudioStreamHeader *>(audio->header);
    if (header->format != audio_format_mp3) return entry;
    const AviStreamHeader &ah = header->avi_header;
    int64_t start = entry, bytes = 0;
    double units = 0;
    for (int64_t i = entry - 1; i >= 0 && bytes < mp3_reservoir_lead_bytes; i--) {
        const AviIndexEntry &chunk = priv->index[i];
        if (!goes_to(chunk, audio)) continue;
        units += ah.sample_size == 0 ? static_cast<double>(avi_audio_blocks(priv, chunk.length))
                                     : static_cast<double>(chunk.length) / ah.sample_size;
        if (stream_time(ah, units) > mp3_reservoir_lead_seconds) break;
        bytes += chunk.length;
        start = i;
    }
    return start;
}

// The sound's chunks in [from, to) of the index, counted as taken before a seek's audio entry, are
// read again after it.
void untake(AviPrivate *priv, DemuxStream *audio, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, audio)) continue;
        audio->packets_taken--;
        priv->audio_block_counter -= avi_audio_blocks(priv, entry.length);
        audio->bytes_taken -= entry.length;
    }
}

// Where the sound read first after a seek starts: the audio entry (index position) from which it
// is read, the bytes of that chunk skipped before the target, and the stream time of what is read
// first: the target's, 0 for a target before the sound's start, or the start of whole chunks read
// from their first byte.
struct SoundLanding {
    int64_t entry = 0;
    int64_t skip = 0;
    double start = 0;
};

// Blocks of variable size: the chunks up to the target block are counted as taken. The sound goes
// on from the start of the chunk read first, the audio entry: what it and the chunks after it
// hold before the target is decoded and not played. Bytes skipped instead would cut a block (a
// compressed frame) part way. Chunks past `limit` are not taken but skipped.
SoundLanding land_on_block(AviPrivate *priv, DemuxStream *audio, int64_t limit, double sound_time) {
    const AviStreamHeader &ah = static_cast<const AudioStreamHeader *>(audio->header)->avi_header;
    SoundLanding landing{0, 0, std::max(0.0, sound_time)};
    const double units = ah.scale != 0 ? landing.start * ah.rate / ah.scale : 0.0;
    int64_t t = avi_truncate(units);
    int64_t i = 0;
    int64_t entry_blocks = 0;
    for (; i < priv->index_count && t > 0; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, audio)) continue;
        int64_t blocks = avi_audio_blocks(priv, entry.length);
        if (i > limit) {
            landing.skip += entry.length;
        } else {
            audio->packets_taken++;
            priv->audio_block_counter += blocks;
            audio->bytes_taken += entry.length;
            landing.entry = i;
            entry_blocks = blocks;
        }
        if (priv->audio_block_size != 0) t -= blocks;
    }
    // A target past the sound's last block: the sound has ended there.
    if (t > 0 && i == priv->index_count && priv->audio_block_size != 0) landing.entry = limit;
    const double chunk_start = stream_time(ah, static_cast<double>(priv->audio_block_counter - entry_blocks));
    const double ahead = sound_time - chunk_start;
    if (priv->audio_block_size == 0 || !(ahead > 0 && ahead < 1.0)) return landing;
    landing.start = chunk_start;
    landing.skip = 0;
    // Further back for a frame that draws on those before it; the chunks between are read again,
    // no longer taken.
    const int64_t start = t > 0 ? landing.entry : reservoir_start(priv, audio, landing.entry);
    untake(priv, audio, start + 1, landing.entry + 1);
    if (start < landing.entry) {
        const int64_t start_blocks = avi_audio_blocks(priv, priv->index[start].length);
        landing.start = stream_time(ah, static_cast<double>(priv->audio_block_counter - start_blocks));
    }
    landing.entry = start;
    return landing;
}

// MP3 stored as bytes: a chunk entered part way cuts a frame, and the frames after it lack the
// reservoir. The sound goes on from the start of whole chunks before the target instead, as
// blocks of variable size do.
void back_to_whole_chunks(AviPrivate *priv, DemuxStream *audio, double sound_time, SoundLanding *landing) {
    const AviStreamHeader &ah = static_cast<const AudioStreamHeader *>(audio->header)->avi_header;
    const int64_t start = reservoir_start(priv, audio, landing->entry);
    int64_t lead = 0;
    for (int64_t i = start; i < landing->entry; i++)
        if (goes_to(priv->index[i], audio)) lead += priv->index[i].length;
    const double chunk_start =
        stream_time(ah, static_cast<double>(audio->bytes_taken - lead) / ah.sample_size);
    if (!(sound_time - chunk_start < 1.0)) return;
    untake(priv, audio, start, landing->entry);
    *landing = {start, 0, chunk_start};
}

// Constant sample size: the chunk that holds the target byte, entered part way. A target beyond
// 64 bits lies past the data, where the sound reads to its end; every target before the start is
// alike.
SoundLanding land_on_byte(AviPrivate *priv, DemuxStream *audio, int64_t limit, double sound_time) {
    const auto *header = static_cast<const AudioStreamHeader *>(audio->header);
    const AviStreamHeader &ah = header->avi_header;
    SoundLanding landing{limit, 0, std::max(0.0, sound_time)};
    const double units = ah.scale != 0 ? landing.start * ah.rate / ah.scale : 0.0;
    int64_t t;
    if (!checked_mul(int64_t{ah.sample_size}, avi_truncate(units), &t)) t = units > 0 ? INT64_MAX : -1;
    t = std::max<int64_t>(t, -1);
    for (int64_t i = 0; i <= limit && i < priv->index_count; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, audio)) continue;
        if (audio->bytes_taken <= t && t < audio->bytes_taken + entry.length) {
            landing.entry = i;
            break;
        }
        audio->packets_taken++;
        priv->audio_block_counter += avi_audio_blocks(priv, entry.length);
        audio->bytes_taken += entry.length;
    }
    landing.skip = t - audio->bytes_taken;
    if (header->format == audio_format_mp3 && landing.skip > 0)
        back_to_whole_chunks(priv, audio, sound_time, &landing);
    return landing;
}

// The sound read on from the index entry `c`, the chunks before it counted as taken: the stream
// could not go back to an earlier audio entry (a server that refused that range), and stands at
// the key frame. The first audio chunk after it starts where its stream time says.
SoundLanding land_at_entry(AviPrivate *priv, DemuxStream *audio, int64_t c) {
    const AviStreamHeader &ah = static_cast<const AudioStreamHeader *>(audio->header)->avi_header;
    audio->packets_taken = 0;
    audio->bytes_taken = 0;
    priv->audio_block_counter = 0;
    for (int64_t i = 0; i < c && i < priv->index_count; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, audio)) continue;
        audio->packets_taken++;
        priv->audio_block_counter += avi_audio_blocks(priv, entry.length);
        audio->bytes_taken += entry.length;
    }
    const double units = ah.sample_size == 0 ? static_cast<double>(priv->audio_block_counter)
                                             : static_cast<double>(audio->bytes_taken) / ah.sample_size;
    return {c, 0, stream_time(ah, units)};
}

// Both streams' reading goes on from the audio entry when it lies before the key frame's entry
// `c` (in an interleaved file), the pictures before c read with their own times and left out.
void restart_reading(Demuxer *demuxer, AviPrivate *priv, int64_t c, int64_t audio_entry, double *video_time) {
    if (demuxer->type != DEMUXER_TYPE_AVI) {
        priv->audio_index_pos = audio_entry;
        priv->video_index_pos = c;
        priv->index_read_pos = std::min(audio_entry, c);
        return;
    }
    if (audio_entry >= c) return;
    const DemuxStream *video = demuxer->video;
    if (const auto *vheader = static_cast<const VideoStreamHeader *>(video->header)) {
        int skipped = 0;
        for (int64_t i = audio_entry; i < c; i++)
            if (goes_to(priv->index[i], video)) skipped++;
        demuxer->seek_state.drop_pictures_before =
            stream_time(vheader->avi_header, static_cast<double>(priv->video_frame_counter));
        priv->video_frame_counter -= skipped;
        *video_time -= stream_time(vheader->avi_header, skipped);
    }
    priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = audio_entry;
}

// Moves both streams' reading back to the audio chunk that holds the time the video restarts
// at (kept in double, so that a frame's time gives its exact sample), and sets the audio
// counters to what lies before it. The engine stands the sound against the pictures as at the
// start; a sound track that starts after the pictures started with silence there, so its
// samples lie that much earlier than the pictures' time, and a time before its first one is
// silence again. Answers how many bytes of the sound's first chunk lie before the target.
int64_t realign_audio(Demuxer *demuxer, AviPrivate *priv, int64_t c, double *video_time) {
    DemuxStream *audio = demuxer->audio;
    const auto *header = static_cast<const AudioStreamHeader *>(audio->header);
    const auto *vheader = static_cast<const VideoStreamHeader *>(demuxer->video->header);
    const double late =
        std::max(0.0, static_cast<double>(header->start_delay) - (vheader ? vheader->start_delay : 0.0f));
    const double sound_time = *video_time - late;
    const int64_t limit = demuxer->type == DEMUXER_TYPE_AVI ? c : priv->index_count;
    SoundLanding landing = header->avi_header.sample_size == 0 ? land_on_block(priv, audio, limit, sound_time)
                                                               : land_on_byte(priv, audio, limit, sound_time);
    // Reading both streams from an audio entry before the key frame needs the stream to go back
    // there. One that refused (a server that got byte ranges wrong) still stands at the key frame,
    // where the demuxer reads on, the sound with it.
    ByteStream *s = demuxer->stream;
    if (demuxer->type == DEMUXER_TYPE_AVI && c < priv->index_count && landing.entry < c &&
        !stream_move_to(s, avi_chunk_position(priv, priv->index[landing.entry])) && !stream_at_end(s) &&
        stream_position(s) == avi_chunk_position(priv, priv->index[c]))
        landing = land_at_entry(priv, audio, c);
    audio->pos = landing.entry;
    demuxer_place_sound(demuxer, sound_time, landing.start);
    restart_reading(demuxer, priv, c, landing.entry, video_time);
    return landing.skip;
}

// The index entry of the key frame a seek to `wanted` (pictures counted from the first) lands on,
// priv->index_count past the last picture, or -1 when the seek does not move.
int64_t picture_landing(Demuxer *demuxer, const AviPrivate *priv, int64_t wanted) {
    const DemuxStream *video = demuxer->video;
    const auto *vheader = static_cast<const VideoStreamHeader *>(video->header);
    int64_t frame = 0, last_video = -1, key_before = -1, key_after = -1, before_frame = -1, after_frame = -1;
    for (int64_t i = 0; i < priv->index_count; i++) {
        const AviIndexEntry &entry = priv->index[i];
        if (!goes_to(entry, video)) continue;
        last_video = i;
        if (entry.flags & AVI_IF_KEYFRAME) {
            if (frame < wanted) {
                key_before = i;
                before_frame = frame;
            } else if (key_after < 0) {
                key_after = i;
                after_frame = frame;
            }
        }
        frame++;
    }
    if (last_video < 0) return -1;
    // Past the last picture: the pictures have ended, and the sound goes to the target.
    if (wanted >= frame) return priv->index_count;
    const double shown =
        demuxer->shown_time >= 0 ? std::round(demuxer->shown_time * vheader->frame_rate) : -1.0;
    const double goal = static_cast<double>(std::max<int64_t>(wanted, 0));
    int64_t c;
    switch (demuxer_seek_key(demuxer, goal, shown, static_cast<double>(before_frame),
                             static_cast<double>(after_frame), SEEK_CHOICE_BY_DIRECTION)) {
        case SEEK_KEY_BEFORE:
            c = key_before;
            break;
        case SEEK_KEY_AFTER:
            c = key_after;
            break;
        default:
            return -1;
    }
    // The first picture: the index from its start, as the file opens.
    return (c == key_before ? before_frame : after_frame) == 0 ? 0 : c;
}
}  // namespace

int avi_seek(Demuxer *demuxer, float position, float, int flags) {
    AviPrivate *priv = avi_private(demuxer);
    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    auto *vheader = static_cast<VideoStreamHeader *>(video->header);
    if (!priv || priv->index_count == 0) return 0;
    // Pictures that are not shown (no decoder takes them) hold nothing back: the sound goes to the
    // target, as past the last picture.
    const bool pictures = vheader && video->track_id >= 0 && vheader->frame_rate > 0;
    if (!pictures && !audio->header) return 0;

    // A share of the whole length, which the sound may make longer than the pictures; of a length
    // that is not known it is no place at all.
    const double whole = (flags & SEEK_FACTOR) ? whole_length(demuxer, priv) : 0;
    if ((flags & SEEK_FACTOR) && !(whole > 0)) return 0;
    double seconds =
        (flags & SEEK_FACTOR) ? static_cast<double>(position) * whole : static_cast<double>(position);
    const int64_t c = pictures ? picture_landing(demuxer, priv, avi_truncate(seconds * vheader->frame_rate))
                               : priv->index_count;
    if (c < 0) return 0;
    const bool past_pictures = c == priv->index_count;
    // A landing the stream refuses to move to (a server that got byte ranges wrong) is no seek:
    // reading goes on where it stood, rather than as at the end of the data.
    if (!past_pictures && !stream_move_to(demuxer->stream, avi_chunk_position(priv, priv->index[c])) &&
        !stream_at_end(demuxer->stream))
        return 0;

    priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = c;
    int before = static_cast<int>(std::min<int64_t>(video_chunks_before(priv, video, c), INT32_MAX));
    video->packets_taken = before;
    if (vheader) {
        vheader->frames_read = static_cast<float>(before);
        vheader->frame_count = before;
    }
    priv->video_frame_counter = before;
    double video_time = past_pictures ? seconds : stream_time(vheader->avi_header, before);
    video->pos = c;

    audio->packets_taken = 0;
    audio->bytes_taken = 0;
    priv->audio_block_counter = 0;
    const int64_t skip = audio->header ? realign_audio(demuxer, priv, c, &video_time) : 0;
    if (past_pictures) video->eof = 1;
    // Nothing of the index is left (the target lies past the end): what reads on after the index
    // must find the end of the data, not the chunks after where the stream stood.
    if (demuxer->type == DEMUXER_TYPE_AVI && priv->index_read_pos >= priv->index_count) {
        const int64_t end =
            demuxer->data_end > demuxer->data_start ? demuxer->data_end : demuxer->stream->end_pos;
        if (end > 0) stream_move_to(demuxer->stream, end);
    }
    // Only now that reading stands where it goes on: skipping reads chunks, and chunks read from
    // where the stream stood before the seek would be queued as pictures after it.
    if (skip != 0)
        dstream_read(audio, nullptr, static_cast<int>(std::clamp<int64_t>(skip, INT32_MIN, INT32_MAX)));

    priv->video_pts = static_cast<float>(video_time);
    video->pts = priv->video_pts;
    return 1;
}
