// Seeking and the length question, dispatched to the container format.

#include "demux/demuxer.h"
#include "stream/stream.h"

int demuxer_seek(Demuxer *demuxer, float position, float audio_delay, int flags) {
    if (!demuxer->seekable) return 0;
    auto *audio_header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    auto *video_header = static_cast<VideoStreamHeader *>(demuxer->video->header);
    if (audio_header) {
        dstream_flush(demuxer->audio);
        audio_header->decode_buffer_fill = 0;
    }
    dstream_flush(demuxer->video);
    dstream_flush(demuxer->sub);
    demuxer->stream->eof = 0;
    demuxer->audio->eof = 0;
    demuxer->video->eof = 0;
    if (video_header) video_header->clock = 0;
    if (demuxer->desc && demuxer->desc->seek) demuxer->desc->seek(demuxer, position, audio_delay, flags);
    if (audio_header) {
        audio_header->input_buffer_fill = 0;
        if (demux_hooks.audio_resync) demux_hooks.audio_resync(audio_header);
    }
    return 1;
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
