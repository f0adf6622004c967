#include "tests/support/audio_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decode/audio_decoder.h"
#include "demux/demuxer.h"
#include "tests/support/damaged_input.h"

std::vector<int16_t> decode_audio_track(AudioStreamHeader *header) {
    std::vector<int16_t> samples;
    int rate = 0, channels = 0, format = -1;
    // The queue output's chunk of 1024 bytes times 4, and its buffer of 65536.
    if (!adec_init_filters(header, header->sample_rate, header->channels, header->sample_format, &rate,
                           &channels, &format, 4096, 65536)) {
        ADD_FAILURE() << "no filter chain";
        return samples;
    }
    std::vector<uint8_t> block(65536);
    for (int pass = 0; pass < 100000; ++pass) {
        int got = adec_decode(header, block.data(), 4096, static_cast<int>(block.size()));
        if (got <= 0) break;
        size_t at = samples.size();
        samples.resize(at + static_cast<size_t>(got) / 2);
        std::memcpy(samples.data() + at, block.data(), static_cast<size_t>(got) / 2 * 2);
    }
    return samples;
}

std::vector<int16_t> read_s16_file(const std::string &path) {
    const std::string file = read_whole_file(path);
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    std::vector<int16_t> samples(file.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

double snr_db(const std::vector<int16_t> &reference, const std::vector<int16_t> &decoded) {
    size_t count = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(decoded[i]) - reference[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += d * d;
    }
    if (noise == 0) return 200.0;
    return 10.0 * std::log10(signal / noise);
}
