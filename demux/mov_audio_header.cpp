// The audio stream header from a QuickTime sound description: rate and channel fix-ups,
// wrapped formats behind "frma", "alac" and "esds" codec data, and the wave format.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

#include "base/audio_formats.h"
#include "demux/esds.h"
#include "demux/mov.h"

namespace {
constexpr uint32_t format_mpeg_audio = 0x55;

// The object type an AudioSpecificConfig begins with: 5 bits, of which 31 says that 6 more
// bits follow, counting from 32.
int audio_object_type(std::span<const uint8_t> config) {
    const int type = config[0] >> 3;
    if (type != 31 || config.size() < 2) return type;
    return 32 + ((config[0] & 7) << 3 | config[1] >> 5);
}

// `length` bytes of the description from `offset`, cut at its end.
std::vector<uint8_t> body_copy(std::span<const uint8_t> body, size_t offset, uint64_t length) {
    if (offset >= body.size()) return {};
    size_t count = static_cast<size_t>(std::min<uint64_t>(length, body.size() - offset));
    return {body.begin() + static_cast<std::ptrdiff_t>(offset),
            body.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

// The channel count of a version-0 or version-1 description: 3 is what a version-2 one holds in
// that field, where it stands for more channels than the field was meant to tell.
int map_channels(uint32_t count) {
    if (count == 0) return 2;
    return count == 3 ? 6 : static_cast<int>(count);
}

// Three Vorbis headers, each behind a 16-bit length, as one Xiph-laced block; empty when the
// information does not hold all three.
std::vector<uint8_t> vorbis_block(std::span<const uint8_t> info) {
    std::span<const uint8_t> headers[3];
    size_t at = 0;
    for (auto &h : headers) {
        if (info.size() - at < 2) return {};
        size_t length = mp4_be16(info, at);
        if (info.size() - at - 2 < length) return {};
        h = info.subspan(at + 2, length);
        at += 2 + length;
    }
    std::vector<uint8_t> block{2};
    for (int i = 0; i < 2; i++) {
        size_t length = headers[i].size();
        block.insert(block.end(), length / 255, 255);
        block.push_back(static_cast<uint8_t>(length % 255));
    }
    for (auto &h : headers) block.insert(block.end(), h.begin(), h.end());
    return block;
}

// "twos" and "sowt" name only a byte order: their samples are as wide as the description's sample
// size says, 24 and 32 bits too; the decoder knows the wider ones by the FourCCs of their widths.
uint32_t pcm_width_format(uint32_t format, uint32_t bits) {
    const bool big_endian = format == fourcc("twos");
    if (!big_endian && format != fourcc("sowt")) return format;
    if (bits == 24) return big_endian ? fourcc("in24") : fourcc("42ni");
    if (bits == 32) return big_endian ? fourcc("in32") : fourcc("23ni");
    return format;
}

struct SoundFields {
    int version;
    uint32_t bits;
    int32_t samples_per_packet;
    uint32_t bytes_per_packet;  // of one channel (version 1) or of all (version 2)
};

// A version-2 description gives its rate, channels and sample size in fields of their own
// behind the older ones, whose places then hold fixed values; its extension atoms follow them.
constexpr size_t v2_fields_end = 64;

bool version_2(const SoundFields &fields, std::span<const uint8_t> body) {
    return fields.version == 2 && body.size() >= v2_fields_end;
}

void read_version_2(AudioStreamHeader *header, Mp4Track *track, std::span<const uint8_t> body,
                    SoundFields *fields) {
    const double rate = std::bit_cast<double>(uint64_t{mp4_be32(body, 32)} << 32 | mp4_be32(body, 36));
    const uint32_t channels = mp4_be32(body, 40);
    fields->bits = mp4_be32(body, 48);
    fields->bytes_per_packet = mp4_be32(body, 56);
    fields->samples_per_packet = static_cast<int32_t>(mp4_be32(body, 60));
    header->sample_rate = rate >= 1 && rate <= INT_MAX ? static_cast<int>(std::lround(rate)) : 0;
    header->channels = track->channels = static_cast<int>(std::min<uint32_t>(channels, INT_MAX));
    header->sample_size = track->bytes_per_sample =
        static_cast<int>(std::min<uint32_t>(fields->bits, 64) / 8);
}

// The integer part of a version-0 or version-1 description's 16.16 rate.
int description_rate(const Mp4Track &track, std::span<const uint8_t> body) {
    int rate = static_cast<int>(mp4_be16(body, 24));
    // A rate beyond 16 bits does not fit the field: writers leave 0 there or the rate's low 16
    // bits. A sound track's media time scale is then its rate.
    if (track.time_scale > 0xFFFF && (rate == 0 || rate == (track.time_scale & 0xFFFF)))
        return track.time_scale;
    // Other rates that do not fit are guessed from the frame duration.
    if (rate <= 6999 && !track.time_runs.empty() && track.time_runs[0].delta > 1) {
        uint32_t quotient = static_cast<uint32_t>(rate) / track.time_runs[0].delta;
        rate = quotient == 31 ? 32000 : quotient == 47 ? 48000 : 44100;
    }
    return rate;
}

// The atom of `type` among those that fill the description from `from` to `end`: its offset,
// or 0 when there is none.
size_t find_atom(std::span<const uint8_t> body, size_t from, size_t end, uint32_t type) {
    end = std::min(end, body.size());
    for (size_t at = from; at < end && end - at >= 8;) {
        const uint32_t size = mp4_be32(body, at);
        if (size < 8 || size > end - at) return 0;
        if (mp4_fourcc_at(body, at + 4) == type) return at;
        at += size;
    }
    return 0;
}

// Where a description's extension atoms begin, behind the fields of its version; 0 for a
// version with no known layout.
size_t extensions_start(const SoundFields &fields, std::span<const uint8_t> body) {
    if (version_2(fields, body)) return v2_fields_end;
    return fields.version == 0 ? 28 : fields.version == 1 ? 44 : 0;
}

// The "wave" atom among the extensions, which wraps the real format, as its children's span of
// the description; {0, 0} without one.
struct WaveAtom {
    size_t children = 0, end = 0;
};

WaveAtom find_wave(std::span<const uint8_t> body, size_t extensions) {
    const size_t at = extensions ? find_atom(body, extensions, body.size(), fourcc("wave")) : 0;
    if (!at) return {};
    return {at + 8, at + mp4_be32(body, at)};
}

// The codec atom of `type` where it stands: among the extensions or inside "wave".
size_t find_codec_atom(std::span<const uint8_t> body, size_t extensions, const WaveAtom &wave,
                       uint32_t type) {
    const size_t at = extensions ? find_atom(body, extensions, body.size(), type) : 0;
    return at || !wave.end ? at : find_atom(body, wave.children, wave.end, type);
}

// Codec data of a description whose "wave" atom wraps the real format.
void read_wrapped_format(AudioStreamHeader *header, std::span<const uint8_t> body, const WaveAtom &wave) {
    const size_t frma = find_atom(body, wave.children, wave.end, fourcc("frma"));
    if (frma && mp4_be32(body, frma) >= 12) {
        const uint32_t original = mp4_fourcc_at(body, frma + 8);
        // ALAC's codec data is its own atom behind "frma", read with the other codec atoms.
        if (original == fourcc("alac")) return;
        if (original == fourcc("fl32") || original == fourcc("fl64") || original == fourcc("in24") ||
            original == fourcc("in32")) {
            // These FourCCs name big-endian samples unless an "enda" atom says little-endian;
            // little-endian ones go by the FourCC spelt backwards ("42ni").
            const size_t enda = find_atom(body, wave.children, wave.end, fourcc("enda"));
            if (enda && mp4_be32(body, enda) >= 10 && mp4_be16(body, enda + 8) != 0)
                header->format = mp4_be32(body, frma + 8);
            return;
        }
    }
    header->codec_data = body_copy(body, wave.children, wave.end - wave.children);
}

// Linear PCM in a version-2 description ("lpcm"): its flags say float or integer, the byte order
// and whether integers are signed; it takes the FourCC the decoder knows such samples by, or
// stays "lpcm" (which no decoder takes) for samples none reads.
uint32_t lpcm_format(uint32_t flags, uint32_t bits) {
    constexpr uint32_t is_float = 1, big_endian = 2, is_signed = 4;
    const bool big = flags & big_endian;
    if (flags & is_float) {
        if (bits == 32) return big ? fourcc("fl32") : fourcc("23lf");
        if (bits == 64) return big ? fourcc("fl64") : fourcc("46lf");
        return fourcc("lpcm");
    }
    if (bits == 8) return flags & is_signed ? fourcc("twos") : fourcc("raw ");
    if (!(flags & is_signed)) return fourcc("lpcm");
    if (bits == 16) return big ? fourcc("twos") : fourcc("sowt");
    if (bits == 24) return big ? fourcc("in24") : fourcc("42ni");
    if (bits == 32) return big ? fourcc("in32") : fourcc("23ni");
    return fourcc("lpcm");
}

void read_esds(AudioStreamHeader *header, Mp4Track *track, std::span<const uint8_t> payload,
               std::vector<uint8_t> *vorbis) {
    EsdsInfo esds;
    if (esds_parse(payload.data(), payload.size(), &esds) == 0) {
        std::span<const uint8_t> info = esds.decoder_specific;
        if (esds.object_type == 0xDD && esds.stream_type == 0x15 && header->format == fourcc("mp4a") &&
            info.size() >= 9) {
            header->format = fourcc("vrbs");
            if (mp4_be16(info, 0) == 30) *vorbis = vorbis_block(info);
        }
        if (esds.object_type == 0x69 || esds.object_type == 0x6B) header->format = format_mpeg_audio;
        if (esds.object_type == 0xA9) header->format = audio_format_dts;
        if (esds.object_type == 0xE1) {
            header->format = fourcc("Qclp");
            header->channels = track->channels = 1;
            header->sample_size = track->bytes_per_sample = 1;
        }
        header->input_bps = static_cast<int>(esds.avg_bitrate / 8);
        if (!info.empty()) {
            const int object_type = audio_object_type(info);
            if (object_type == 29) header->format = audio_format_aac_ps;
            if (object_type == 36) header->format = audio_format_aac_als;
            if (object_type == 42) header->format = audio_format_usac;
            if (vorbis->empty()) header->codec_data.assign(info.begin(), info.end());
        }
    }
    esds_free(&esds);
}

void put_le(std::vector<uint8_t> &out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> wave_format(const AudioStreamHeader *header, std::span<const uint8_t> body,
                                 const SoundFields &fields, const std::vector<uint8_t> &vorbis) {
    std::vector<uint8_t> wave(18, 0);
    uint64_t channels = static_cast<uint64_t>(header->channels);
    uint64_t rate = static_cast<uint64_t>(header->sample_rate);
    uint64_t bytes_per_second;
    uint32_t block_align = 0;
    if (version_2(fields, body)) {
        // Constant packets (uncompressed sound) give their own bytes and frames.
        block_align = fields.bytes_per_packet;
        bytes_per_second =
            fields.samples_per_packet > 0 && fields.bytes_per_packet > 0
                ? rate * fields.bytes_per_packet / static_cast<uint64_t>(fields.samples_per_packet)
                : fields.bits * channels * rate / 8;
    } else if (body.size() < 44 || fields.version == 0 || fields.samples_per_packet <= 0) {
        bytes_per_second = fields.bits * channels * rate / 8;
        if (header->format == fourcc("ms\0\x11") && body.size() > 35) block_align = mp4_be16(body, 38);
    } else {
        uint64_t spp = static_cast<uint64_t>(fields.samples_per_packet);
        bytes_per_second = (channels * rate * fields.bytes_per_packet + spp / 2) / spp;
        block_align = mp4_be16(body, 38);
    }
    put_le(wave, 2, channels, 2);
    put_le(wave, 4, rate, 4);
    put_le(wave, 8, bytes_per_second, 4);
    put_le(wave, 12, block_align, 2);
    put_le(wave, 14, fields.bits, 2);
    if (!vorbis.empty()) {
        put_le(wave, 16, vorbis.size(), 2);
        wave.insert(wave.end(), vorbis.begin(), vorbis.end());
    }
    return wave;
}
}  // namespace

int mp4_init_audio_header(AudioStreamHeader *header, Mp4Track *track, int movie_time_scale) {
    std::span<const uint8_t> body = track->sample_description;
    header->format = track->format;
    header->start_delay = static_cast<float>(mp4_start_delay(*track, movie_time_scale));
    header->discard_seconds = track->discard_seconds;

    SoundFields fields{static_cast<int>(mp4_be16(body, 8)), mp4_be16(body, 18),
                       static_cast<int32_t>(mp4_be32(body, 28)), mp4_be32(body, 32)};
    if (track->format == fourcc("sawb") || track->format == fourcc("samr")) {
        header->sample_size = track->bytes_per_sample = 1;
        header->channels = track->channels = 1;
        header->sample_rate = track->format == fourcc("sawb") ? 16000 : 8000;
        fields.version = 0;
    } else if (version_2(fields, body)) {
        read_version_2(header, track, body, &fields);
    } else {
        header->sample_size = track->bytes_per_sample = static_cast<int>(fields.bits / 8);
        header->channels = track->channels = map_channels(mp4_be16(body, 16));
        header->sample_rate = description_rate(*track, body);
    }

    const size_t extensions = extensions_start(fields, body);
    const WaveAtom wave = fields.version != 0 ? find_wave(body, extensions) : WaveAtom{};
    if (wave.end) read_wrapped_format(header, body, wave);
    if (version_2(fields, body) && header->format == fourcc("lpcm"))
        header->format = lpcm_format(mp4_be32(body, 52), fields.bits);
    header->format = pcm_width_format(header->format, fields.bits);

    std::vector<uint8_t> vorbis;
    if (const size_t alac = find_codec_atom(body, extensions, wave, fourcc("alac"))) {
        if (mp4_be32(body, alac) > 8) header->codec_data = body_copy(body, alac, mp4_be32(body, alac));
    } else if (const size_t esds = find_codec_atom(body, extensions, wave, fourcc("esds"))) {
        std::vector<uint8_t> payload = body_copy(body, esds + 8, mp4_be32(body, esds) - 8);
        read_esds(header, track, payload, &vorbis);
    }
    if (!vorbis.empty()) header->codec_data = vorbis;

    header->wave_format = wave_format(header, body, fields, vorbis);
    return 1;
}
