#include "demux/video_reader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/byte_order.h"
#include "demux/demuxer.h"

namespace {
constexpr double longest_frame_duration = 10.0;

// Frame rates compare by their integer part; comparing in float avoids converting a rate
// too large for an int.
bool rate_is(float rate, float whole) {
    return std::trunc(rate) == whole;
}
bool rate_at_most(float rate, float whole) {
    return std::trunc(rate) <= whole;
}

// Time to the next frame, or since the previous one at the end of the stream.
double neighbour_delta(DemuxStream *ds, float previous_pts) {
    double next = dstream_peek_next_pts(ds);
    return next != no_pts_value ? next - ds->pts : ds->pts - previous_pts;
}

// A duration a damaged file may give: negative, not finite, or too long to be one frame's.
bool duration_is_sane(double seconds) {
    return std::isfinite(seconds) && seconds >= 0 && seconds <= longest_frame_duration;
}

}  // namespace

float vstream_nominal_duration(const VideoStreamHeader *header) {
    float nominal = header->frame_duration;
    return duration_is_sane(nominal) && nominal > 0 ? nominal : 1.0f / 25;
}

int vstream_read_frame(VideoStreamHeader *header, float *frame_time, uint8_t **data, int forced_fps) {
    DemuxStream *ds = header->ds;
    Demuxer *owner = ds->demuxer;
    float previous_pts = static_cast<float>(ds->pts);
    *data = nullptr;
    int size = dstream_get_packet(ds, data);
    if (size < 0) return -1;
    header->frames_read += 1.0f;
    header->frame_count++;
    float duration = header->frame_duration;
    bool still = false;
    if (forced_fps == 0) {
        switch (owner->detected_type) {
            case DEMUXER_TYPE_ASF:
            case DEMUXER_TYPE_MOV: {
                double delta = neighbour_delta(ds, previous_pts);
                if (delta == 0) {
                    duration = 0;
                } else if (delta > 0 && duration_is_sane(delta)) {
                    duration = static_cast<float>(delta);
                    bool was_placeholder = rate_is(header->frame_rate, 1000);
                    header->frame_rate = static_cast<float>(1 / delta);
                    if (was_placeholder) header->frame_duration = static_cast<float>(delta);
                } else if (delta > longest_frame_duration && delta < FLT_MAX) {
                    // A still picture (a screen recording, a slideshow) or a break in the times,
                    // which the playback tells apart; the stream's rate is not its.
                    duration = static_cast<float>(delta);
                    still = true;
                }
                break;
            }
            case DEMUXER_TYPE_MATROSKA:
                if (ds->pts > 0 && previous_pts > 0 && ds->pts > previous_pts)
                    duration = static_cast<float>(ds->pts - previous_pts);
                break;
            case DEMUXER_TYPE_LAVF:
                if (rate_is(header->frame_rate, 1000) || rate_at_most(header->frame_rate, 1)) {
                    double delta = neighbour_delta(ds, previous_pts);
                    if (delta >= 0) duration = static_cast<float>(delta);
                }
                break;
            default:
                break;
        }
    }
    if (!still && !duration_is_sane(duration)) duration = vstream_nominal_duration(header);
    header->pts = ds->pts;
    if (frame_time) *frame_time = duration;
    return size;
}

bool vstream_presentation_times(const VideoStreamHeader *header) {
    switch (header->ds->demuxer->detected_type) {
        case DEMUXER_TYPE_MATROSKA:
        case DEMUXER_TYPE_LAVF:
        case DEMUXER_TYPE_LAVF_PREFERRED:
            return true;
        default:
            return false;
    }
}

int vstream_read_properties(VideoStreamHeader *header) {
    int type = header->ds->demuxer->detected_type;
    if (type != DEMUXER_TYPE_AVI && type != DEMUXER_TYPE_ASF) return 1;
    // A header too short to hold the fields counts as none.
    const std::vector<uint8_t> &bitmap = header->bitmap_header;
    if (bitmap.size() < 20) return 0;
    header->format = read_le32(bitmap.data() + 16);
    header->display_width = static_cast<int32_t>(read_le32(bitmap.data() + 4));
    int64_t height = static_cast<int32_t>(read_le32(bitmap.data() + 8));
    // Top-down pictures have a negative height; the most negative one has no int magnitude.
    header->display_height =
        static_cast<int>(std::min<int64_t>(std::llabs(height), std::numeric_limits<int>::max()));
    return 1;
}
