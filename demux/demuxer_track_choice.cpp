// A track no decoder takes gives way, in a container's automatic choice, to another of its kind
// that one takes.

#include "demux/demuxer.h"

namespace {
bool decodable(const Demuxer *demuxer, bool audio, int index) {
    if (index < 0) return false;
    if (audio) {
        if (index >= demux_max_audio_headers || !demuxer->audio_headers[index]) return false;
        return !demux_hooks.audio_decodable || demux_hooks.audio_decodable(demuxer->audio_headers[index]);
    }
    if (index >= demux_max_video_headers || !demuxer->video_headers[index]) return false;
    return !demux_hooks.video_decodable || demux_hooks.video_decodable(demuxer->video_headers[index]);
}
}  // namespace

bool demuxer_choice_takes(Demuxer *demuxer, bool audio, int index) {
    const bool held =
        index >= 0 && (audio ? index < demux_max_audio_headers && demuxer->audio_headers[index]
                             : index < demux_max_video_headers && demuxer->video_headers[index]);
    if (!held || decodable(demuxer, audio, index)) return true;
    const int slots = audio ? demux_max_audio_headers : demux_max_video_headers;
    for (int other = 0; other < slots; other++) {
        if (other == index || !decodable(demuxer, audio, other)) continue;
        int &passed_over = audio ? demuxer->audio_passed_over : demuxer->video_passed_over;
        if (passed_over < 0) passed_over = index;
        return false;
    }
    return true;
}
