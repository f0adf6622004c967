// The AVI seek: by video frames over the index to a key frame, then the audio realigned to the
// video's time by blocks or by bytes.

#include <algorithm>
#include <cmath>

#include "demux/avi.h"
#include "demux/demuxer.h"

namespace {
bool goes_to(const AviIndexEntry &entry, const DemuxStream *ds) {
    return avi_stream_number(entry.chunk_id) == ds->track_id;
}

double stream_time(const AviStreamHeader &h, double units) {
    return h.rate != 0 ? static_cast<double>(h.scale) * units / h.rate : 0.0;
}

// Moves both streams' reading back to the audio chunk that holds the time the video restarts
// at (kept in double, so that a frame's time gives its exact sample), and sets the audio
// counters to what lies before it.
void realign_audio(Demuxer *demuxer, AviPrivate *priv, int64_t c, float audio_delay, double *video_time) {
    DemuxStream *audio = demuxer->audio, *video = demuxer->video;
    auto *header = static_cast<AudioStreamHeader *>(audio->header);
    const AviStreamHeader &ah = header->avi_header;
    int64_t limit = demuxer->type == DEMUXER_TYPE_AVI ? c : priv->index_count;
    double units =
        ah.scale != 0 ? (static_cast<double>(audio_delay) + *video_time) * ah.rate / ah.scale : 0.0;
    int64_t audio_entry = 0;
    int64_t skip = 0;

    if (ah.sample_size == 0) {
        // Blocks of variable size: count whole chunks up to the target block.
        int64_t t = avi_truncate(units);
        for (int64_t i = 0; i < priv->index_count && t > 0; i++) {
            const AviIndexEntry &entry = priv->index[i];
            if (!goes_to(entry, audio)) continue;
            int64_t blocks = avi_audio_blocks(priv, entry.length);
            if (i > limit) {
                skip += entry.length;
            } else {
                audio->packets_taken++;
                priv->audio_block_counter += blocks;
                audio->bytes_taken += entry.length;
                audio_entry = i;
            }
            if (priv->audio_block_size != 0) t -= blocks;
        }
    } else {
        // Constant sample size: the chunk that holds the target byte, entered part way.
        int64_t t = static_cast<int64_t>(ah.sample_size) * avi_truncate(units);
        audio_entry = limit;
        for (int64_t i = 0; i <= limit && i < priv->index_count; i++) {
            const AviIndexEntry &entry = priv->index[i];
            if (!goes_to(entry, audio)) continue;
            if (audio->bytes_taken <= t && t < audio->bytes_taken + entry.length) {
                audio_entry = i;
                break;
            }
            audio->packets_taken++;
            priv->audio_block_counter += avi_audio_blocks(priv, entry.length);
            audio->bytes_taken += entry.length;
        }
        skip = t - audio->bytes_taken;
    }
    audio->pos = audio_entry;

    if (demuxer->type == DEMUXER_TYPE_AVI) {
        if (audio_entry < c) {
            // Both streams restart at the earlier audio chunk; the video before c is dropped.
            int skipped = 0;
            for (int64_t i = audio_entry; i < c; i++)
                if (goes_to(priv->index[i], video)) skipped++;
            priv->video_frames_to_skip = skipped;
            auto *vheader = static_cast<VideoStreamHeader *>(video->header);
            *video_time -= stream_time(vheader->avi_header, skipped);
            priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = audio_entry;
        }
    } else {
        priv->audio_index_pos = audio_entry;
        priv->video_index_pos = c;
        priv->index_read_pos = std::min(audio_entry, c);
    }
    if (skip != 0)
        dstream_read(audio, nullptr, static_cast<int>(std::clamp<int64_t>(skip, INT32_MIN, INT32_MAX)));
}
}  // namespace

void avi_seek(Demuxer *demuxer, float position, float audio_delay, int flags) {
    AviPrivate *priv = avi_private(demuxer);
    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    auto *vheader = static_cast<VideoStreamHeader *>(video->header);
    if (!priv || priv->index_count == 0 || !vheader) return;

    int64_t c = (flags & SEEK_ABSOLUTE) ? 0 : std::clamp<int64_t>(video->pos, 0, priv->index_count - 1);
    double frames = (flags & SEEK_FACTOR) ? static_cast<double>(position) * priv->video_frame_total
                                          : static_cast<double>(position) * vheader->frame_rate;
    int64_t r = avi_truncate(frames);
    priv->video_frames_to_skip = 0;

    if (r <= 0) {
        while (c > 0) {
            const AviIndexEntry &entry = priv->index[c];
            if (goes_to(entry, video)) {
                r++;
                if (r > 0 && (entry.flags & AVI_IF_KEYFRAME)) break;
            }
            c--;
        }
    } else {
        while (c < priv->index_count - 1) {
            const AviIndexEntry &entry = priv->index[c];
            if (goes_to(entry, video)) {
                r--;
                if (r < 0 && (entry.flags & AVI_IF_KEYFRAME)) break;
            }
            c++;
        }
    }

    priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = c;
    int before = 0;
    for (int64_t i = 0; i < c; i++)
        if (goes_to(priv->index[i], video)) before++;
    video->packets_taken = before;
    vheader->frames_read = static_cast<float>(before);
    vheader->frame_count = before;
    priv->video_frame_counter = before;
    double video_time = stream_time(vheader->avi_header, before);
    video->pos = c;

    audio->packets_taken = 0;
    audio->bytes_taken = 0;
    priv->audio_block_counter = 0;
    if (audio->header) realign_audio(demuxer, priv, c, audio_delay, &video_time);

    priv->video_pts = static_cast<float>(video_time);
    video->pts = priv->video_pts;
}
