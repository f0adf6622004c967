/*
 * Collects a whole audio track as 16-bit samples for tests to compare, either by running an opened
 * stream through the decoder and its filter chain or by reading a raw file.
 */
#include "tests/support/audio_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/audio_decoder.h"
#include "demux/demuxer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/files.h"

std::vector<int16_t> decode_audio_track(AudioStreamHeader *header) {
    std::vector<int16_t> samples;
    int rate = 0, channels = 0, format = -1;
    // The queue output's chunk of 1024 bytes times 4, and its buffer of 65536.
    if (!adec_init_filters(header, header->sample_rate, header->channels, header->sample_format, &rate,
                           &channels, &format, 4096, 65536)) {
        // This records a failure without ending the test, so the caller goes on with an empty
        // vector.
        ADD_FAILURE() << "no filter chain";
        return samples;
    }
    std::vector<uint8_t> block(65536);
    // The pass limit ends the loop even if the decoder never reports an end.
    for (int pass = 0; pass < 100000; ++pass) {
        int got = adec_decode(header, block.data(), 4096, static_cast<int>(block.size()));
        if (got <= 0) break;
        size_t at = samples.size();
        // Bytes become samples two to one, and an odd last byte is dropped.
        samples.resize(at + static_cast<size_t>(got) / 2);
        std::memcpy(samples.data() + at, block.data(), static_cast<size_t>(got) / 2 * 2);
    }
    return samples;
}

std::vector<int16_t> read_s16_file(const std::string &path) {
    return s16_samples(read_file(path));
}
