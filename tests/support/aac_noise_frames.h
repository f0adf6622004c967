#pragma once
// Which raw_data_blocks of an AAC track carry noise substitution, as the system's own LC core reads
// them: noise bands are random by nature, so no two decoders agree on them sample for sample, and a
// test holds the frames they reach to loudness instead of to a reference's samples.
//
//   AacNoiseFrames n = aac_noise_frames(path);   // n.read: every block decoded
//   if (n.read && n.noise[k]) ...                // block k has a noise band in some channel

#include <string>
#include <vector>

struct AacNoiseFrames {
    bool read = false;        // every block of the track decoded through the core
    std::vector<bool> noise;  // per block, in file order
    // Per block output: the mean square difference (in 16-bit steps, over its samples and
    // channels) between two decodes whose noise generators start apart, which is what noise bands
    // alone make two decoders differ by (twice the noise's power).
    std::vector<double> spread;
};

// The first audio track of the file (ADTS, MP4, Matroska, ...), one or two channels.
AacNoiseFrames aac_noise_frames(const std::string &path);
