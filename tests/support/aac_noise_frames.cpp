#include "tests/support/aac_noise_frames.h"

#include <cstring>

#include "codecs/aac/state.h"
#include "tests/support/aac_core.h"

namespace {
constexpr int noise_codebook = 13;

// Decodes block k; -1 when the core refuses it, else whether a channel has a noise band.
int decode_noting_noise(AacCore *core, const AacCoreTrack &track, size_t k) {
    aacplus_state *state = core->config.state;
    // Each band's codebook is written as the block is read; what a block leaves is its own.
    std::memset(state->band_cb, 0, sizeof(state->band_cb));
    if (core->decode(track, k) != 0) return -1;
    for (const auto &channel : state->band_cb)
        for (uint8_t cb : channel)
            if (cb == noise_codebook) return 1;
    return 0;
}
}  // namespace

AacNoiseFrames aac_noise_frames(const std::string &path) {
    AacNoiseFrames out;
    const AacCoreTrack track = aac_core_track(path);
    if (!track.read) return out;
    // The second core draws other noise: its generator starts elsewhere.
    AacCore core, other;
    if (!core.open() || !other.open()) return out;
    other.config.state->noise_seed = 0x2545F491;
    for (size_t b = 0; b < track.blocks.size(); ++b) {
        const int noise = decode_noting_noise(&core, track, b);
        if (noise < 0 || decode_noting_noise(&other, track, b) < 0) return out;
        out.noise.push_back(noise != 0);
        double sum = 0;
        const int samples = core.frame.samples, channels = core.frame.channels;
        for (int c = 0; c < channels; ++c) {
            for (int k = 0; k < samples; ++k) {
                const double d = core.pcm[2048 * c + k] - other.pcm[2048 * c + k];
                sum += d * d;
            }
        }
        out.spread.push_back(samples * channels > 0 ? sum / (samples * channels) : 0);
    }
    out.read = true;
    return out;
}
