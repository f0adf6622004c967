#pragma once
// What the installed FFmpeg libraries read from a media file (the same reading that
// "ffprobe -show_packets" reports), for comparing a demuxer with it.

#include <string>
#include <vector>

struct ReferencePacket {
    char kind;   // 'v' for the first video stream, 'a' for the first audio stream
    double pts;  // seconds; NaN when the packet has none
    std::string data;
    bool key;
};

struct ReferenceStream {
    bool present = false;
    std::string extradata;
    int width = 0, height = 0;
    int sample_rate = 0, channels = 0;
};

struct ReferenceFile {
    std::vector<ReferencePacket> packets;  // of the two streams, in file order
    ReferenceStream video, audio;
};

// False when the libraries cannot open the file.
bool lavf_read_reference(const std::string &path, ReferenceFile *out);
