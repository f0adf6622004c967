#pragma once
// The system's own LC core driven directly, with memory of its own so that a test needs no
// process-wide decoder, and the raw_data_blocks of a track with the stream information the glue
// hands the core with each.
//
//   AacCoreTrack track = aac_core_track(path);   // track.read: every block found
//   AacCore core;
//   core.open();                                  // or open(callback, context)
//   core.decode(track, k);                        // the core's result; core.frame, core.pcm

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/aac/core.h"

struct AacCoreTrack {
    bool read = false;
    std::vector<std::vector<uint8_t>> blocks;  // in file order, ADTS headers taken off
    std::vector<aacplus_stream_info> info;     // per block, without the program config element
    aacplus_pce pce{};                         // the AudioSpecificConfig's, when it has one
    bool has_pce = false;
};

// The first audio track of the file (ADTS, MP4, Matroska, ...), one or two channels.
AacCoreTrack aac_core_track(const std::string &path);

struct AacCore {
    aacplus_mem_config config{};
    void *regions[aacplus_region_count] = {};
    aacplus_stream_info info{};
    aacplus_frame_info frame{};
    int16_t pcm[8192] = {};  // planar: channel c from sample 2048 * c

    AacCore() = default;
    AacCore(const AacCore &) = delete;
    AacCore &operator=(const AacCore &) = delete;
    ~AacCore();

    // Without a callback the core is told there is no further input, as the glue tells it.
    bool open(int (*callback)(const uint8_t **, int *, const aacplus_mem_config *) = nullptr,
              void *context = nullptr);
    // Block k of the track, or the given bytes in its place, with the block's stream information.
    int decode(const AacCoreTrack &track, size_t k);
    int decode(const AacCoreTrack &track, size_t k, const uint8_t *data, int length);
};
