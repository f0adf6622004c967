// "pcm": uncompressed samples pass straight from the demux stream to the decode buffer; the
// driver only names their format from the track's format tag or FourCC.

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "decode/audio_decoder.h"
#include "decode/audio_filter.h"
#include "decode/codec_tables.h"
#include "demux/demuxer.h"
#include "demux/wave_format.h"

namespace {
constexpr int pcm_output_min_size = 2048;

int format_by_size(int sample_size) {
    switch (sample_size) {
        case 1:
            return AF_FORMAT_U8;
        case 3:
            return AF_FORMAT_S24_LE;
        case 4:
            return AF_FORMAT_S32_LE;
        default:
            return AF_FORMAT_S16_LE;
    }
}

bool wave_floats(const AudioStreamHeader *header) {
    return header->format == 3 ||
           (header->format == wave_format_extensible && wave_format_coding(header->wave_format) == 3);
}

// 64-bit floats: FourCCs of their own, or a wave format's floats of 64 bits.
bool doubles(const AudioStreamHeader *header) {
    if (header->format == fourcc("fl64") || header->format == fourcc("46lf")) return true;
    return header->wave_format.size() >= wave_format_fields_size &&
           wave_format_fields(header->wave_format).bits == 64 && wave_floats(header);
}

int pcm_preinit(AudioStreamHeader *header) {
    header->output_min_size = pcm_output_min_size;
    return 1;
}

// An extensible wave format holds samples where its sub-format says PCM or floats, or where it is
// cut short before it says anything; another sub-format is a coding of its own, noise if played
// as samples.
bool extensible_samples(const AudioStreamHeader *header) {
    const uint32_t coding = wave_format_coding(header->wave_format);
    if (coding == 1 || coding == 3) return true;
    return coding == wave_format_extensible && !wave_format_holds_sub_format(header->wave_format);
}

int pcm_init(AudioStreamHeader *header) {
    // Without a wave format there is nothing to say what the samples are.
    if (header->wave_format.size() < wave_format_fields_size) return 0;
    if (header->format == wave_format_extensible && !extensible_samples(header)) return 0;
    const WaveFormatFields wave = wave_format_fields(header->wave_format);
    header->channels = wave.channels;
    header->sample_rate = static_cast<int>(wave.rate);
    header->input_bps = static_cast<int>(wave.bytes_per_second);
    header->sample_size = static_cast<int>(wave_format_sample_bytes(header->wave_format));
    header->sample_format = AF_FORMAT_S16_LE;
    const uint32_t format = header->format;
    const int size = header->sample_size;
    if (doubles(header)) {
        // No filter takes 64-bit floats: decode hands them on as 32-bit ones.
        header->sample_format = AF_FORMAT_FLOAT_LE;
        header->sample_size = 4;
    } else if (wave_floats(header)) {
        // Read as integers, float samples would be loud noise.
        header->sample_format = AF_FORMAT_FLOAT_LE;
        header->sample_size = 4;
    } else if (format == 0 || format == 1 || format == wave_format_extensible) {
        header->sample_format = format_by_size(size);
    } else if (format == fourcc("raw ")) {
        header->sample_format = size == 1 ? AF_FORMAT_U8 : AF_FORMAT_S16_BE;
    } else if (format == fourcc("twos")) {
        header->sample_format = size == 1 ? AF_FORMAT_S8 : AF_FORMAT_S16_BE;
    } else if (format == fourcc("sowt")) {
        header->sample_format = size == 1 ? AF_FORMAT_S8 : AF_FORMAT_S16_LE;
    } else if (format == fourcc("fl32")) {
        header->sample_format = AF_FORMAT_FLOAT_BE;
        header->sample_size = 4;
    } else if (format == fourcc("23lf")) {
        header->sample_format = AF_FORMAT_FLOAT_LE;
        header->sample_size = 4;
    } else if (format == fourcc("in24")) {
        header->sample_format = AF_FORMAT_S24_BE;
        header->sample_size = 3;
    } else if (format == fourcc("42ni")) {
        header->sample_format = AF_FORMAT_S24_LE;
        header->sample_size = 3;
    } else if (format == fourcc("in32")) {
        header->sample_format = AF_FORMAT_S32_BE;
        header->sample_size = 4;
    } else if (format == fourcc("23ni")) {
        header->sample_format = AF_FORMAT_S32_LE;
        header->sample_size = 4;
    } else {
        header->sample_format = size == 2 ? AF_FORMAT_S16_LE : AF_FORMAT_U8;
    }
    if (header->sample_size == 0) header->sample_size = 2;
    return 1;
}

void pcm_uninit(AudioStreamHeader *) {}

int pcm_control(AudioStreamHeader *header, int request, void *) {
    if (request != ADCTRL_SKIP_FRAME) return -1;
    // About a sixteenth of a second, in whole 4-byte units.
    int skip = (header->input_bps / 16) & ~3;
    dstream_read(header->ds, nullptr, skip);
    return 1;
}

// Reads `length` bytes' worth of 32-bit floats from the stream's 64-bit ones.
int read_doubles(AudioStreamHeader *header, uint8_t *buffer, int length) {
    if (length > INT32_MAX / 2) return -1;
    std::vector<uint8_t> in(static_cast<size_t>(length) * 2);
    const int got = dstream_read(header->ds, in.data(), length * 2);
    const bool big_endian = header->format == fourcc("fl64");
    const int count = std::max(got, 0) / 8;
    for (int i = 0; i < count; i++) {
        const uint8_t *from = in.data() + 8 * i;
        const double value = std::bit_cast<double>(big_endian ? read_be64(from) : read_le64(from));
        write_le32(buffer + 4 * i, std::bit_cast<uint32_t>(static_cast<float>(value)));
    }
    return count * 4;
}

int pcm_decode(AudioStreamHeader *header, uint8_t *buffer, int min_length, int max_length) {
    const int64_t frame = int64_t{header->channels} * header->sample_size;
    if (frame <= 0) return -1;
    const int64_t length = (int64_t{min_length} + frame - 1) / frame * frame;
    if (length > max_length) return -1;
    if (doubles(header)) return read_doubles(header, buffer, static_cast<int>(length));
    return dstream_read(header->ds, buffer, static_cast<int>(length));
}

const DecoderDriverInfo pcm_info = {"Raw PCM decoder", "pcm", "", "", ""};
}  // namespace

const AudioDecoderDriver ad_pcm = {&pcm_info, pcm_preinit, pcm_init, pcm_uninit, pcm_control, pcm_decode};
