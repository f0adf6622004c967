// A track no decoder takes gives way, in a container's automatic choice, to another of its kind
// that one takes.

#include "demux/demuxer.h"

namespace {
// Whether the file holds a track of the kind at `index`.
bool in_file(const Demuxer *demuxer, bool audio, int index) {
    if (index < 0) return false;
    if (audio) return index < demux_max_audio_headers && demuxer->audio_headers[index];
    return index < demux_max_video_headers && demuxer->video_headers[index];
}

bool decodable(const Demuxer *demuxer, bool audio, int index) {
    if (!in_file(demuxer, audio, index)) return false;
    if (audio)
        return !demux_hooks.audio_decodable || demux_hooks.audio_decodable(demuxer->audio_headers[index]);
    return !demux_hooks.video_decodable || demux_hooks.video_decodable(demuxer->video_headers[index]);
}
}  // namespace

bool demuxer_choice_takes(Demuxer *demuxer, bool audio, int index) {
    if (!in_file(demuxer, audio, index) || decodable(demuxer, audio, index)) return true;
    const int slots = audio ? demux_max_audio_headers : demux_max_video_headers;
    for (int other = 0; other < slots; other++) {
        if (other == index || !decodable(demuxer, audio, other)) continue;
        int &passed_over = audio ? demuxer->audio_passed_over : demuxer->video_passed_over;
        if (passed_over < 0) passed_over = index;
        return false;
    }
    return true;
}

bool demuxer_first_choice_takes(Demuxer *demuxer, bool audio, int index) {
    if (!demuxer_choice_takes(demuxer, audio, index)) return false;
    if (!decodable(demuxer, audio, index)) return true;
    // The container's own choice is the first track of the kind in the file, whose packets may
    // come behind another track's: passed over all the same when no decoder takes it.
    const int slots = audio ? demux_max_audio_headers : demux_max_video_headers;
    int first = 0;
    while (first < slots && !in_file(demuxer, audio, first)) first++;
    int &passed_over = audio ? demuxer->audio_passed_over : demuxer->video_passed_over;
    if (first < index && passed_over < 0 && !decodable(demuxer, audio, first)) passed_over = first;
    return true;
}
