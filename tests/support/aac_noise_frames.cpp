#include "tests/support/aac_noise_frames.h"

#include <cstdlib>
#include <cstring>

#include "codecs/aac/headers.h"
#include "codecs/aac/state.h"
#include "tests/support/lavf_packets.h"

namespace {
constexpr int noise_codebook = 13;

// The core with memory of its own, so the test needs no process-wide decoder.
struct Core {
    aacplus_mem_config config{};
    void *regions[aacplus_region_count] = {};
    aacplus_stream_info info{};
    int16_t pcm[8192] = {};

    Core() = default;
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;
    ~Core() {
        for (void *region : regions) std::free(region);
    }

    bool open() {
        if (aacplus_get_mem_config(&config) != 0) return false;
        for (int r = 0; r < config.region_count; ++r) {
            regions[r] = std::calloc(1, static_cast<size_t>(config.regions[r].size));
            if (!regions[r]) return false;
            config.regions[r].base = regions[r];
        }
        config.pcm_width = 16;
        config.input_callback = [](const uint8_t **data, int *length) {
            *data = nullptr;
            *length = 0;
            return -1;
        };
        config.stream_info = &info;
        return aacplus_init(&config) == 0;
    }

    // Decodes one block; -1 when the core refuses it, else whether a channel has a noise band.
    int decode(const uint8_t *data, int length) {
        aacplus_state *state = config.state;
        // Each band's codebook is written as the block is read; what a block leaves is its own.
        std::memset(state->band_cb, 0, sizeof(state->band_cb));
        frame = aacplus_frame_info{};
        if (aacplus_decode_frame(&config, &frame, pcm, data, length) != 0) return -1;
        for (const auto &channel : state->band_cb)
            for (uint8_t cb : channel)
                if (cb == noise_codebook) return 1;
        return 0;
    }

    aacplus_frame_info frame{};
};
}  // namespace

AacNoiseFrames aac_noise_frames(const std::string &path) {
    AacNoiseFrames out;
    LavfTrack track = lavf_read_track(path, 'a');
    if (!track.found || track.packets.empty()) return out;
    // The second core draws other noise: its generator starts elsewhere.
    Core core, other;
    if (!core.open() || !other.open()) return out;
    other.config.state->noise_seed = 0x2545F491;
    aac_asc asc{};
    const bool raw = !track.extradata.empty();
    if (raw) {
        if (aac_read_asc(track.extradata.data(), static_cast<int>(track.extradata.size()), &asc) != 0)
            return out;
        // As the glue configures the core.
        core.info.channel_config = asc.channel_config == 1 ? 2 : asc.channel_config;
        core.info.sf_index = asc.sf_index;
        if (asc.has_pce) {
            core.info.pce_count = 1;
            core.info.pce_list = &asc.pce;
        }
        other.info = core.info;
    }
    for (const std::vector<uint8_t> &packet : track.packets) {
        size_t skip = 0;
        if (!raw) {
            // ADTS: the header in front of the block gives the stream's form.
            aac_bits bits;
            aac_bits_init(&bits, packet.data(), static_cast<int>(packet.size()));
            aac_adts_header adts{};
            if (aac_parse_adts_header(&bits, &adts) != 0 || adts.raw_blocks != 0) return out;
            core.info.channel_config = adts.channel_config;
            core.info.sf_index = adts.sf_index;
            other.info = core.info;
            skip = adts.protection_absent ? 7 : 9;
            if (skip > packet.size()) return out;
        }
        const uint8_t *block = packet.data() + skip;
        const int length = static_cast<int>(packet.size() - skip);
        const int noise = core.decode(block, length);
        if (noise < 0 || other.decode(block, length) < 0) return out;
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
