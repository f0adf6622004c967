#pragma once
// Compressed video one frame at a time: every packet of the video demux stream is a frame.

#include <cstdint>

struct VideoStreamHeader;

// The frame's size, or -1 at the end of the stream (*data is then null and the header is
// unchanged). Sets the header's pts and, when frame_time is given, the frame's duration: the
// header's frame duration, refined from neighbouring time stamps by container type unless
// forced_fps is not 0.
// MP4, MOV and ASF give a picture that stands longer than any frame (a still) the step to the next
// as it is, which may also be a break in the times.
int vstream_read_frame(VideoStreamHeader *header, float *frame_time, uint8_t **data, int forced_fps);

// What a frame lasts when its own duration cannot be believed (or its step is a break): the
// stream's nominal one when that is believable itself, else 1/25 s.
float vstream_nominal_duration(const VideoStreamHeader *header);

// True when the track's packets carry their pictures' presentation times (Matroska, FLV); the
// other containers stamp decoding times or places in decoding order, which a decoder that holds
// pictures back gives its pictures out at.
bool vstream_presentation_times(const VideoStreamHeader *header);

// 1 when the video can be played. AVI and ASF tracks take their FourCC and picture size from
// the bitmap header and cannot be played without one.
int vstream_read_properties(VideoStreamHeader *header);
