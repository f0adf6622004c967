#pragma once
// A video track played through the video decoder framework into the fake video output, the way
// the playback loop shows every frame: decode, then hand the image to the filter chain. The fake
// output keeps the planes of every picture drawn.
//
//   VideoTrackRun run(fourcc("FLV1"), 176, 144);
//   ASSERT_EQ(run.init(), 1);
//   lavf_queue_packets(&run.ds, track);
//   run.play();
//   fake_video_output_state().frames ...

#include <cstdint>
#include <vector>

#include "demux/demuxer.h"

// A 40-byte bitmap header followed by the extradata, its size field counting both.
std::vector<uint8_t> bitmap_header_bytes(int width, int height, uint32_t compression,
                                         const std::vector<uint8_t> &extradata = {}, uint16_t bit_count = 24);

class VideoTrackRun {
  public:
    // A track of that FourCC and size with a bitmap header (made from them when none is given),
    // a "vo" filter on the fake video output, and the output's records cleared.
    VideoTrackRun(uint32_t format, int width, int height, std::vector<uint8_t> bitmap = {});
    ~VideoTrackRun();
    VideoTrackRun(const VideoTrackRun &) = delete;
    VideoTrackRun &operator=(const VideoTrackRun &) = delete;

    // vdec_init_best with the default lists.
    int init();
    // Decodes every queued packet and shows each image the framework returns; the number shown.
    int play(int drop = 0);

    DemuxStream ds;
    VideoStreamHeader header;
};
