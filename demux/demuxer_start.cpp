// Where the tracks of a container whose packets carry the file's own times begin against each
// other: the later one's start delay, which the engine plays as silence or as a held first picture.

#include <algorithm>
#include <cmath>

#include "base/timestamp.h"
#include "demux/demuxer.h"

void demuxer_set_start_distance(Demuxer *demuxer, std::optional<double> first_picture,
                                std::optional<double> first_sound, double reached) {
    auto *sound = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    auto *pictures = static_cast<VideoStreamHeader *>(demuxer->video->header);
    demuxer->late_sound_start = 0;
    demuxer->late_sound_found = true;
    demuxer->late_pictures_start = 0;
    demuxer->late_pictures_found = true;
    if (!sound || !pictures || (!first_picture && !first_sound)) return;
    if (!first_picture) {
        pictures->start_delay = static_cast<float>(std::max(reached - *first_sound, 0.0));
        demuxer->late_pictures_start = std::max(reached, *first_sound);
        demuxer->late_pictures_found = false;
        return;
    }
    if (!first_sound) {
        demuxer->late_sound_found = false;
        first_sound = std::max(reached, *first_picture);
    }
    if (*first_sound > *first_picture || !demuxer->late_sound_found) {
        sound->start_delay = static_cast<float>(*first_sound - *first_picture);
        demuxer->late_sound_start = *first_sound;
    } else {
        pictures->start_delay = static_cast<float>(*first_picture - *first_sound);
    }
}

void demuxer_late_sound_wait(Demuxer *demuxer, double seconds) {
    demuxer->late_sound_start += seconds;
}

double demuxer_late_sound_settle(Demuxer *demuxer, double first) {
    demuxer->late_sound_found = true;
    if (first == no_pts_value) return 0;
    const double waited_to = demuxer->late_sound_start;
    demuxer->late_sound_start = first;
    return first - waited_to;
}

double demuxer_settle_picture_start(Demuxer *demuxer, double first_picture) {
    if (demuxer->late_pictures_found) return 0;
    demuxer->late_pictures_found = true;
    auto *pictures = static_cast<VideoStreamHeader *>(demuxer->video->header);
    if (!pictures) return 0;
    // A picture stored after sound of later times (a slideshow's few pictures, written where the
    // muxer's wait for them ran out) starts before that read's end: no earlier than the sound.
    const double later =
        std::max(first_picture - demuxer->late_pictures_start, -static_cast<double>(pictures->start_delay));
    if (std::isnan(later) || later == 0) return 0;
    pictures->start_delay = static_cast<float>(pictures->start_delay + later);
    return later;
}
