#pragma once
// The compressed packets of one track of a media file, as the FFmpeg libraries read them, for
// decoder-driver tests that feed a driver without going through the system's own demuxers.
//
//   LavfTrack track = lavf_read_track(test_media_path("x.flv"), 'v');
//   lavf_queue_packets(&ds, track);         // as a demuxer would queue them

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DemuxStream;

struct LavfTrack {
    bool found = false;
    int width = 0;
    int height = 0;
    int sample_rate = 0;
    int channels = 0;
    std::vector<uint8_t> extradata;
    std::vector<std::vector<uint8_t>> packets;  // in file order
    std::vector<double> pts;                    // seconds; 0.0 when the packet has none
};

// The first video ('v') or audio ('a') track of the file.
LavfTrack lavf_read_track(const std::string &path, char kind);

// Appends packets [first, first + count) to the stream, stamped with their times.
void lavf_queue_packets(DemuxStream *ds, const LavfTrack &track, size_t first = 0, size_t count = SIZE_MAX);
