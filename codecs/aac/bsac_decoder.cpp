// The ER-BSAC decoder's entry points and lifecycle.

#include "codecs/aac/bsac_decoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "codecs/aac/bsac_bitbuf.h"
#include "codecs/aac/bsac_core.h"
#include "codecs/aac/bsac_frame.h"
#include "codecs/aac/bsac_layers.h"
#include "codecs/aac/bsac_tools.h"

namespace {
// Room for the largest access unit (the buffer takes units strictly shorter than its size).
constexpr int32_t frame_buffer_bits = (bsac_max_au_bytes + 1) * 8;

// Holds the buffers handed back to the caller, so pointers from bsac_decode keep their contents
// only until the next decode rewrites them or the decoder is freed. The noise state and the
// failure count live as long as the open stream.
struct bsac_decoder {
    aac_asc config{};
    int32_t nch = 1;
    int32_t reported_channels = 2;
    int32_t frame_length = 1024;
    bsac_bitbuf frame_buffer;
    bsac_band_tables tables;
    bsac_layer_state layers{};
    bsac_noise_state noise;
    int32_t spectrum[2][1024] = {};
    int16_t synthesis[2][1024] = {};
    int32_t window_sequence[2] = {}, window_shape[2] = {};
    int16_t output[2 * 1024] = {};
    int32_t failed_frames = 0;
};

// Empty means closed. bsac_open moves an instance in here only after its whole set-up has
// succeeded.
std::unique_ptr<bsac_decoder> decoder;

// bsacAUDecode: the access unit into the frame buffer (one unit per call, so it is copied there
// directly), then parsed and reconstructed.
int bsac_au_decode(bsac_decoder &d, const uint8_t *au, int32_t au_bytes) {
    if (!bsac_bitbuf_fill(&d.frame_buffer, au, au_bytes, au_bytes * 8)) return bsac_err_frame;
    // Stream and reader are built anew for each unit, so no bit position carries over from a
    // failed or short one.
    bsac_bitstream frame_stream;
    bsac_bitstream_open(&frame_stream, &d.frame_buffer);
    bsac_frame_reader reader;
    bsac_frame_start(&reader, &frame_stream);
    int32_t *spectra[2] = {d.spectrum[0], d.spectrum[1]};
    return bsac_parse_frame(&d.layers, &d.noise, aacplus2_tables(), d.tables, &reader, au_bytes, d.nch,
                            spectra, d.window_sequence, d.window_shape);
}
}  // namespace

int bsac_open(const aac_asc &config, int reported_channels) {
    // Runs before the checks, so a refused configuration also ends a decoder that was open until
    // now.
    bsac_close();
    if (config.channel_config != 1 && config.channel_config != 2) return 0;
    if (config.sf_index < 0 || config.sf_index > 11) return 0;
    std::unique_ptr<bsac_decoder> d(new (std::nothrow) bsac_decoder);
    if (!d) return 0;
    d->config = config;
    d->nch = config.channel_config;
    d->reported_channels = std::clamp(reported_channels, 1, 2);
    d->frame_length = config.frame_length_flag ? 960 : 1024;
    if (!bsac_setup_band_tables(&d->tables, aac_sample_rate_of(config.sf_index), d->frame_length)) return 0;
    bsac_bitbuf_create(&d->frame_buffer, frame_buffer_bits);
    decoder = std::move(d);
    return 1;
}

void *bsac_decode(aacdec::NeAACDecFrameInfo *info, const uint8_t *buffer, uint32_t size,
                  void **sample_buffer) {
    if (!info) return nullptr;
    *info = aacdec::NeAACDecFrameInfo{};
    // The failure result is set first; the early returns below leave it in place and only the
    // success path clears the error.
    info->error = 255;
    // The whole input counts as consumed even when the frame fails, so a caller that advances by
    // this value moves on to the next unit.
    info->bytesconsumed = size;
    if (!decoder || !buffer || !aacplus2_is_open()) return nullptr;
    bsac_decoder &d = *decoder;
    // An access unit that does not fit the frame buffer is not taken; the frame fails.
    if (size == 0 || int64_t{size} * 8 >= d.frame_buffer.size) {
        // The buffer is created with (2047 + 1) * 8 = 16384 bits: 2047 bytes make 16376 and pass,
        // 2048 make 16384 and fail. The 64-bit product cannot wrap for a huge size.
        ++d.failed_frames;
        return nullptr;
    }
    if (bsac_au_decode(d, buffer, static_cast<int32_t>(size)) != bsac_ok) {
        ++d.failed_frames;
        return nullptr;
    }
    for (int c = 0; c < d.nch; ++c) {
        aacplus2_set_window(c, d.window_sequence[c], d.window_shape[c]);
        if (aacplus2_synthesize_channel(c, d.spectrum[c], d.synthesis[c]) != 0) {
            ++d.failed_frames;
            return nullptr;
        }
    }
    const int n = d.frame_length;
    const int16_t *left = d.synthesis[0];
    // A mono stream feeds the same plane to both sides.
    const int16_t *right = d.nch == 2 ? d.synthesis[1] : d.synthesis[0];
    if (d.reported_channels == 2) {
        // Sample k of the two planes lands at 2k and 2k + 1, so k = 3 fills output 6 and 7.
        for (int k = 0; k < n; ++k) {
            d.output[2 * k] = left[k];
            d.output[2 * k + 1] = right[k];
        }
    } else {
        std::copy(left, left + n, d.output);
    }
    // Counts the samples of both channels together: 1024 lines in stereo report 2048.
    info->samples = static_cast<uint32_t>(n * d.reported_channels);
    info->channels = static_cast<uint8_t>(d.reported_channels);
    info->samplerate = static_cast<uint32_t>(d.tables.sample_rate);
    info->error = 0;
    if (sample_buffer) {
        // The caller's array needs room for two pointers even for mono, where both name the same
        // plane. They point into the decoder and are not copies.
        sample_buffer[0] = d.synthesis[0];
        sample_buffer[1] = d.nch == 2 ? d.synthesis[1] : d.synthesis[0];
    }
    return d.output;
}

void bsac_close() {
    // Also frees the PCM that earlier bsac_decode calls returned.
    decoder.reset();
}

bool bsac_is_open() {
    return decoder != nullptr;
}

int32_t bsac_failed_frames() {
    return decoder ? decoder->failed_frames : 0;
}
