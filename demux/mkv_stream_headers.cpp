// Matroska tracks become the engine's stream headers: the codec id gives a format tag or FourCC,
// video tracks get a bitmap header, audio tracks a wave format and codec configuration,
// RealMedia tracks their repacking parameters, and VobSub tracks their palette and frame size.

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/audio_formats.h"
#include "base/byte_order.h"
#include "base/checked.h"
#include "base/coding_names.h"
#include "base/fourcc.h"
#include "demux/mkv.h"
#include "demux/mkv_tables.h"
#include "demux/wave_format.h"

namespace {
// The presentation-time reordering of the decoder framework is built in as off, so the demuxer
// hands native video over in decoding order itself.
constexpr int correct_pts_mode = 0;

constexpr size_t realaudio_private_min = 56;

// Fields of a header being built or read; the caller has sized the vector.
void put_le16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    write_le16(b.data() + at, v);
}
void put_le32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    write_le32(b.data() + at, v);
}
uint32_t get_le16(const std::vector<uint8_t> &b, size_t at) {
    return read_le16(b.data() + at);
}
uint32_t get_le32(const std::vector<uint8_t> &b, size_t at) {
    return read_le32(b.data() + at);
}
uint32_t get_be16(const std::vector<uint8_t> &b, size_t at) {
    return read_be16(b.data() + at);
}
uint32_t get_be32(const std::vector<uint8_t> &b, size_t at) {
    return read_be32(b.data() + at);
}

bool starts_with(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What a line about a track whose codec ID gives no tag calls its coding: the name the table of
// codings gives the ID, else the ID.
std::string untagged_coding_name(const std::string &codec_id) {
    const char *name = coding_name_of_matroska_id(codec_id);
    return name ? name : mkv_codec_id_name(codec_id);
}

// Why a track of a known codec is left out when its entry does not hold what the codec needs.
constexpr const char *lacks_private_data = "lacks the codec private data it needs";

// A rate or size from a float in the file, clamped to what an int holds.
int float_to_int(float value) {
    return saturate_cast<int>(value);
}

// Wave format fields.
enum : size_t {
    WF_TAG = 0,
    WF_CHANNELS = 2,
    WF_RATE = 4,
    WF_BYTES_PER_SECOND = 8,
    WF_BLOCK_ALIGN = 12,
    WF_BITS = 14,
    WF_EXTRA = 16
};

// The bitmap header of a video track; false when none can be built. A codec id no table knows
// gets a header without compression and *unknown set.
bool build_bitmap_header(MkvTrack *track, std::vector<uint8_t> *bih, bool *unknown) {
    const std::vector<uint8_t> &priv = track->private_data;
    if (track->compat_header) {
        if (priv.size() < bitmap_header_size) return false;
        *bih = priv;
        if (track->pixel_width == 0) track->pixel_width = get_le32(*bih, 4);
        if (track->pixel_height == 0) track->pixel_height = get_le32(*bih, 8);
        return true;
    }
    bih->assign(bitmap_header_size, 0);
    put_le32(*bih, 0, bitmap_header_size);
    put_le32(*bih, 4, track->pixel_width);
    put_le32(*bih, 8, track->pixel_height);
    put_le16(*bih, 14, 24);
    put_le32(*bih, 20, static_cast<uint32_t>(uint64_t{track->pixel_width} * track->pixel_height * 3));

    const std::string &id = track->codec_id;
    if (priv.size() > 33 &&
        (id == "V_REAL/RV10" || id == "V_REAL/RV20" || id == "V_REAL/RV30" || id == "V_REAL/RV40")) {
        bih->resize(priv.size() + 14);
        put_le32(*bih, 0, static_cast<uint32_t>(bih->size()));
        put_le16(*bih, 12, 1);
        uint32_t version = get_be32(priv, 30);
        // "V_REAL/RV40" gives "RV40".
        const char name[5] = {'R', 'V', id[9], '0', '\0'};
        uint32_t compression = version == 0x10003000 || version == 0x10003001 ? fourcc("RV13") : fourcc(name);
        put_le32(*bih, 16, compression);
        std::copy(priv.begin() + 26, priv.begin() + 34, bih->begin() + 40);
        std::copy(priv.begin() + 34, priv.end(), bih->begin() + 48);
        track->realmedia = 1;
        return true;
    }

    const MkvVideoCodec *row = mkv_video_codec_map;
    while (row->codec_id && id != row->codec_id) row++;
    if (!row->codec_id) {
        *unknown = true;
        return true;
    }
    put_le32(*bih, 16, row->fourcc);
    if (row->append_private && !priv.empty()) {
        bih->insert(bih->end(), priv.begin(), priv.end());
        put_le32(*bih, 0, static_cast<uint32_t>(bih->size()));
    }
    track->reorder = correct_pts_mode ? 0 : 1;
    return true;
}

void add_video(Demuxer *demuxer, MkvTrack *track, int stream_id) {
    std::vector<uint8_t> bih;
    bool unknown = false;
    if (!build_bitmap_header(track, &bih, &unknown)) {
        mkv_note_lost_track(demuxer, track, lacks_private_data);
        return;
    }
    VideoStreamHeader *header = demuxer_new_video_header(demuxer, static_cast<int>(track->number), stream_id);
    if (!header) return;
    header->bitmap_header = std::move(bih);
    if (unknown) header->codec_name = untagged_coding_name(track->codec_id);
    header->format = get_le32(header->bitmap_header, 16);
    if (track->frame_rate == 0) track->frame_rate = 25;
    header->frame_rate = track->frame_rate;
    header->frame_duration = 1.0f / header->frame_rate;
    header->aspect = 0;
    header->image_description.clear();
    header->ds = demuxer->video;
    if (track->realmedia) {
        header->display_width = static_cast<int>(track->display_width);
        header->display_height = static_cast<int>(track->display_height);
    } else {
        header->display_width = static_cast<int>(track->pixel_width);
        header->display_height = static_cast<int>(track->pixel_height);
        if (header->display_height != 0)
            header->aspect =
                static_cast<float>(track->display_width) / static_cast<float>(track->display_height);
    }
}

// Sampling-frequency index of an AAC AudioSpecificConfig for a rate.
int aac_rate_index(int64_t rate) {
    static const int64_t above[] = {92016, 75131, 55425, 46008, 37565, 27712,
                                    23003, 18782, 13855, 11501, 9390};
    int index = 0;
    while (index < 11 && rate <= above[index]) index++;
    return index;
}

void set_aac_codec_data(MkvTrack *track, AudioStreamHeader *header) {
    const std::string &id = track->codec_id;
    if (id == "A_AAC" && !track->private_data.empty()) {
        header->codec_data = track->private_data;
        return;
    }
    // The profile follows "A_AAC/MPEG2/" or "A_AAC/MPEG4/". A bare "A_AAC" without private data
    // names none; low complexity is by far the most common.
    int object_type = 2;
    if (id.size() > 12) {
        std::string profile = id.substr(12);
        object_type = starts_with(profile, "MAIN")  ? 1
                      : starts_with(profile, "LC")  ? 2
                      : starts_with(profile, "SSR") ? 3
                                                    : 4;
    }
    int index = aac_rate_index(header->sample_rate);
    std::vector<uint8_t> config(2);
    config[0] = static_cast<uint8_t>(object_type * 8 + index / 2);
    config[1] = static_cast<uint8_t>((index % 2) * 128 + track->channels * 8);
    if (id.find("SBR") != std::string::npos) {
        int64_t doubled = std::min<int64_t>(int64_t{header->sample_rate} * 2, INT32_MAX);
        header->sample_rate = static_cast<int>(doubled);
        if (header->wave_format.size() >= wave_format_size)
            put_le32(header->wave_format, WF_RATE, static_cast<uint32_t>(doubled));
        config.push_back(0x56);
        config.push_back(0xE5);
        config.push_back(static_cast<uint8_t>(0x80 + 8 * aac_rate_index(doubled)));
        track->frame_duration = doubled >= 2 ? 1024.0f / static_cast<float>(doubled / 2) : 0;
    } else {
        track->frame_duration =
            header->sample_rate > 0 ? 1024.0f / static_cast<float>(header->sample_rate) : 0;
    }
    header->codec_data = std::move(config);
}

// The RealAudio interleaving parameters allow every copy of the repacking to stay inside the
// group buffer and every packet inside it; otherwise the track is not played.
bool realaudio_layout_ok(const MkvTrack *track, uint32_t tag, int block_align) {
    int64_t h = track->sub_packet_rows, w = track->frame_size, f = track->coded_frame_size,
            s = track->sub_packet_size;
    if (h < 1 || w < 1 || block_align < 1) return false;
    int64_t group = h * w;
    if (static_cast<uint64_t>(group) > max_untrusted_alloc) return false;
    if (tag == fourcc("28_8")) {
        if (f < 1) return false;
        return h / 2 < 1 || (h / 2 - 1) * 2 * w + h * f <= group;
    }
    if (tag == fourcc("cook") || tag == fourcc("atrc")) {
        if (s < 1 || w % s != 0) return false;
        int64_t largest = 0;
        for (int64_t y = 0; y < h; y++) largest = std::max(largest, ((h + 1) / 2) * (y & 1) + (y >> 1));
        return s * (h * (w / s - 1) + largest) + s <= group;
    }
    return true;  // sipr: rows of w bytes and a reordering inside the group
}

// Returns false when the track loses its header.
bool set_up_realaudio(MkvTrack *track, AudioStreamHeader *header, uint32_t tag) {
    const std::vector<uint8_t> &priv = track->private_data;
    std::vector<uint8_t> &wf = header->wave_format;
    put_le32(wf, WF_BYTES_PER_SECOND, 0);
    uint32_t version = get_be16(priv, 4);
    uint32_t flavour = get_be16(priv, 22);
    track->coded_frame_size = static_cast<int>(std::min<uint32_t>(get_be32(priv, 24), INT32_MAX));
    track->sub_packet_rows = static_cast<int>(get_be16(priv, 40));
    track->frame_size = static_cast<int>(get_be16(priv, 42));
    track->sub_packet_size = static_cast<int>(get_be16(priv, 44));
    put_le16(wf, WF_BLOCK_ALIGN, static_cast<uint32_t>(track->frame_size));

    // Where the codec data's length sits depends on the version; a length or data that runs past
    // the private data gives what is there.
    size_t at = 73;
    if (version == 5) {
        at = 74;
    } else if (version == 4) {
        size_t l1 = priv[56];
        at = 57 + l1 < priv.size() ? 61 + l1 + priv[57 + l1] : priv.size();
    }
    uint64_t length = range_fits(priv.size(), at, 4) ? get_be32(priv, at) : 0;
    length = std::min<uint64_t>(length, priv.size() > at + 4 ? priv.size() - (at + 4) : 0);
    length = std::min<uint64_t>(length, 0xFFFF);
    put_le16(wf, WF_EXTRA, static_cast<uint32_t>(length));
    if (length > 0) wf.insert(wf.end(), priv.begin() + at + 4, priv.begin() + at + 4 + length);
    track->realmedia = 1;

    auto rate_from = [&](const int *table, size_t count) { return flavour < count ? table[flavour] : 0; };
    bool interleaved = true;
    if (tag == fourcc("28_8")) {
        put_le32(wf, WF_BYTES_PER_SECOND, 3600);
        put_le16(wf, WF_BLOCK_ALIGN, static_cast<uint32_t>(track->coded_frame_size));
    } else if (tag == fourcc("atrc")) {
        put_le32(wf, WF_BYTES_PER_SECOND, static_cast<uint32_t>(rate_from(mkv_atrc_byte_rates, 8)));
        put_le16(wf, WF_BLOCK_ALIGN, static_cast<uint32_t>(track->sub_packet_size));
    } else if (tag == fourcc("cook")) {
        put_le32(wf, WF_BYTES_PER_SECOND, static_cast<uint32_t>(rate_from(mkv_cook_byte_rates, 34)));
        put_le16(wf, WF_BLOCK_ALIGN, static_cast<uint32_t>(track->sub_packet_size));
    } else if (tag == fourcc("sipr")) {
        put_le32(wf, WF_BYTES_PER_SECOND, static_cast<uint32_t>(rate_from(mkv_sipr_byte_rates, 4)));
        put_le16(wf, WF_BLOCK_ALIGN, static_cast<uint32_t>(track->coded_frame_size));
    } else {
        interleaved = false;
    }
    if (!interleaved) return true;
    if (!realaudio_layout_ok(track, tag, static_cast<int>(get_le16(wf, WF_BLOCK_ALIGN)))) return false;
    track->ra_buffer.assign(
        static_cast<size_t>(track->sub_packet_rows) * static_cast<size_t>(track->frame_size), 0);
    track->ra_row_times.assign(static_cast<size_t>(track->sub_packet_rows), 0.0f);
    return true;
}

// The FLAC stream header goes to the audio stream at once, ahead of every block.
void queue_flac_header(Demuxer *demuxer, const uint8_t *data, size_t size) {
    static const uint8_t marker[4] = {'f', 'L', 'a', 'C'};
    if (size < 4 || std::memcmp(data, marker, 4) != 0) {
        data = marker;
        size = 4;
    }
    DemuxPacket *packet = dpacket_new(static_cast<int>(size));
    if (packet->data) std::memcpy(packet->data, data, size);
    dstream_append_packet(demuxer->audio, packet);
}

uint32_t audio_tag_from_codec_id(const std::string &id) {
    if (id == "A_MPEG/L3" || id == "A_MPEG/L2") return 0x55;
    if (starts_with(id, "A_AC3")) return audio_format_ac3;
    if (id == "A_DTS") return audio_format_dts;
    if (id == "A_PCM/INT/LIT" || id == "A_PCM/INT/BIG") return 1;
    if (id == "A_PCM/FLOAT/IEEE") return 3;
    if (id == "A_AAC/MPEG2/MAIN" || id == "A_AAC/MPEG2/SSR" || id == "A_AAC/MPEG4/MAIN" ||
        id == "A_AAC/MPEG4/SSR" || id == "A_AAC/MPEG4/LTP" || id == "A_AAC" ||
        starts_with(id, "A_AAC/MPEG2/LC") || starts_with(id, "A_AAC/MPEG4/LC"))
        return fourcc("MP4A");
    if (id == "A_VORBIS") return fourcc("vrbs");
    if (id == "A_QUICKTIME/QDMC") return fourcc("QDMC");
    if (id == "A_QUICKTIME/QDM2") return fourcc("QDM2");
    if (id == "A_FLAC") return fourcc("fLaC");
    if (id == "A_REAL/28_8") return fourcc("28_8");
    if (id == "A_REAL/ATRC") return fourcc("atrc");
    if (id == "A_REAL/COOK") return fourcc("cook");
    if (id == "A_REAL/DNET") return fourcc("dnet");
    if (id == "A_REAL/SIPR") return fourcc("sipr");
    return 0;
}

// A wave format from the track's compatibility header (A_MS/ACM): its fields fill in what the
// track's own entries leave out. Returns its format tag.
uint32_t wave_format_from_private(MkvTrack *track, std::vector<uint8_t> *wf) {
    const std::vector<uint8_t> &priv = track->private_data;
    *wf = priv;
    put_le16(*wf, WF_EXTRA, static_cast<uint32_t>(priv.size() - wave_format_size));
    const uint32_t tag = wave_format_unwrap_extensible(wf);
    if (track->channels == 0) track->channels = get_le16(*wf, WF_CHANNELS);
    if (track->sampling_frequency == 0)
        track->sampling_frequency = static_cast<float>(get_le32(*wf, WF_RATE));
    if (track->bit_depth == 0) track->bit_depth = get_le16(*wf, WF_BITS);
    return tag;
}

// Why a track whose tag comes from its codec id is left out for what its private data lacks, or
// null when it is not.
const char *lacks_for_codec_id(const MkvTrack *track, uint32_t tag) {
    const std::vector<uint8_t> &priv = track->private_data;
    if ((tag == fourcc("vrbs") || tag == fourcc("fLaC")) && priv.empty()) return lacks_private_data;
    // An id no table knows keeps its header (said to be left out by its id); a wave format too
    // short for its fields is a damaged track, not an unknown one.
    const bool unknown = tag == 0 && !track->compat_header;
    if (!unknown && (starts_with(track->codec_id, "A_REAL/") || tag == 0) &&
        priv.size() < realaudio_private_min)
        return lacks_private_data;
    return nullptr;
}

// The header's format, channels, rate and sample size, in the wave format too.
void set_audio_basics(AudioStreamHeader *header, const MkvTrack *track, std::vector<uint8_t> wf,
                      uint32_t tag) {
    header->format = tag;
    put_le16(wf, WF_TAG, tag & 0xFFFF);
    header->channels = static_cast<int>(track->channels);
    put_le16(wf, WF_CHANNELS, track->channels & 0xFFFF);
    header->sample_rate = float_to_int(track->sampling_frequency);
    put_le32(wf, WF_RATE, static_cast<uint32_t>(header->sample_rate));
    if (track->bit_depth) {
        header->sample_size = static_cast<int>(track->bit_depth / 8);
        put_le16(wf, WF_BITS, track->bit_depth & 0xFFFF);
    } else {
        header->sample_size = 2;
        put_le16(wf, WF_BITS, 16);
    }
    header->wave_format = std::move(wf);
}

// PCM named by the codec id: integers of the track's depth, or IEEE floats, little-endian, of 32
// bits unless the track says 64 (read as "46lf", which the PCM decoder narrows to 32).
void set_pcm_rates(const MkvTrack *track, AudioStreamHeader *header) {
    std::vector<uint8_t> &format = header->wave_format;
    if (header->format == 1) {
        uint32_t rate =
            static_cast<uint32_t>(uint64_t{track->channels} * static_cast<uint32_t>(header->sample_rate) * 2);
        put_le32(format, WF_BYTES_PER_SECOND, rate);
        put_le16(format, WF_BLOCK_ALIGN, rate & 0xFFFF);
        if (track->codec_id == "A_PCM/INT/BIG") header->format = fourcc("twos");
        return;
    }
    const uint32_t bits = track->bit_depth == 64 ? 64 : 32;
    header->sample_size = static_cast<int>(bits / 8);
    put_le16(format, WF_BITS, bits);
    uint32_t frame = UINT32_MAX, per_second = UINT32_MAX;
    if (checked_mul(track->channels, bits / 8, &frame) &&
        !checked_mul(frame, static_cast<uint32_t>(header->sample_rate), &per_second))
        per_second = UINT32_MAX;
    put_le32(format, WF_BYTES_PER_SECOND, per_second);
    put_le16(format, WF_BLOCK_ALIGN, frame & 0xFFFF);
    if (bits == 64) header->format = fourcc("46lf");
}

// What each codec needs beyond the basics: rates, codec data, a stream header queued ahead. A
// compatibility header's own rates are kept. False when the track loses its header.
bool set_up_codec(Demuxer *demuxer, MkvTrack *track, AudioStreamHeader *header, uint32_t tag) {
    const std::vector<uint8_t> &priv = track->private_data;
    const std::string &id = track->codec_id;
    std::vector<uint8_t> &format = header->wave_format;
    if (tag == 0x55) {
        put_le32(format, WF_BYTES_PER_SECOND, 16000);
        put_le16(format, WF_BLOCK_ALIGN, 1152);
    } else if (tag == audio_format_ac3 || tag == audio_format_dts) {
        format.clear();
    } else if ((tag == 1 || tag == 3) && !track->compat_header) {
        set_pcm_rates(track, header);
    } else if (tag == fourcc("QDMC") || tag == fourcc("QDM2")) {
        put_le32(format, WF_BYTES_PER_SECOND, 16000);
        put_le16(format, WF_BLOCK_ALIGN, 1486);
        track->byte_rate_pending = 1;
        header->codec_data = priv;
    } else if (tag == fourcc("MP4A")) {
        put_le32(format, WF_BYTES_PER_SECOND, 16000);
        put_le16(format, WF_BLOCK_ALIGN, 1024);
        set_aac_codec_data(track, header);
    } else if (tag == fourcc("vrbs")) {
        put_le16(format, WF_EXTRA, static_cast<uint32_t>(priv.size() & 0xFFFF));
        format.insert(format.end(), priv.begin(), priv.end());
    } else if (starts_with(id, "A_REAL/") && priv.size() >= realaudio_private_min) {
        if (!set_up_realaudio(track, header, tag)) {
            mkv_note_lost_track(demuxer, track, "has codec private data that cannot be used");
            return false;
        }
    } else if (id == "A_FLAC" || tag == 0xF1AC) {
        format.clear();
        if (id == "A_FLAC") {
            queue_flac_header(demuxer, priv.data(), priv.size());
        } else {
            header->format = fourcc("fLaC");
            queue_flac_header(demuxer, priv.data() + wave_format_size, priv.size() - wave_format_size);
        }
    } else if (!track->compat_header || priv.size() <= 17) {
        return false;
    }
    return true;
}

void add_audio(Demuxer *demuxer, MkvTrack *track, int stream_id) {
    int slot = static_cast<int>(track->number);
    AudioStreamHeader *header = demuxer_new_audio_header(demuxer, slot, stream_id);
    if (!header) return;
    header->ds = demuxer->audio;
    std::vector<uint8_t> wf;
    uint32_t tag;
    if (track->compat_header && track->private_data.size() >= wave_format_size) {
        tag = wave_format_from_private(track, &wf);
    } else {
        wf.assign(wave_format_size, 0);
        tag = audio_tag_from_codec_id(track->codec_id);
        if (const char *why = lacks_for_codec_id(track, tag)) {
            demuxer_drop_audio_header(demuxer, slot);
            mkv_note_lost_track(demuxer, track, why);
            return;
        }
    }
    track->format_tag = tag;
    set_audio_basics(header, track, std::move(wf), tag);
    if (tag == 0 && !track->compat_header) {
        header->codec_name = untagged_coding_name(track->codec_id);
        return;
    }
    if (!set_up_codec(demuxer, track, header, tag)) demuxer_drop_audio_header(demuxer, slot);
}

void add_subtitle(Demuxer *demuxer, MkvTrack *track, int stream_id) {
    if (track->subtitle_kind == MKV_SUBTITLE_UNKNOWN) return;
    SubStreamHeader *header = demuxer_new_sub_header(demuxer, static_cast<int>(track->number), stream_id);
    if (!header) return;
    header->kind = track->subtitle_kind == MKV_SUBTITLE_TEXT  ? 't'
                   : track->subtitle_kind == MKV_SUBTITLE_SSA ? 'a'
                                                              : 'v';
    track->sub_header = header;
}

// VobSub colours are stored as Y, V, U bytes.
uint32_t rgb_to_yvu(uint32_t rgb) {
    double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    auto byte = [](double value) {
        return static_cast<uint32_t>(std::clamp(static_cast<int>(value), 0, 255));
    };
    uint32_t y = byte(0.6061 * g + 0.1494 * r + 0.2445 * b);
    uint32_t v = byte(128 + 0.6066 * r - 0.4322 * g - 0.1744 * b);
    uint32_t u = byte(128 + 0.4266 * b - 0.08435 * r - 0.3422 * g);
    return y << 16 | v << 8 | u;
}

const char *skip_blanks(const char *p) {
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

// Up to `most` values of up to six hex digits, separated by commas and blanks.
int read_hex_list(const char *p, uint32_t *values, int most) {
    int count = 0;
    while (count < most) {
        while (*p == ' ' || *p == '\t' || *p == ',') p++;
        uint32_t value = 0;
        int digits = 0;
        for (; digits < 6 && std::isxdigit(static_cast<unsigned char>(*p)); digits++, p++) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0) break;
        values[count++] = value;
    }
    return count;
}

bool line_starts(const char *line, const char *prefix) {
    return strncasecmp(line, prefix, std::strlen(prefix)) == 0;
}

void parse_vobsub_line(const char *line, SubStreamHeader *header, bool *size_mark, bool *palette_mark) {
    if (line_starts(line, "size: ")) {
        int width, height;
        if (std::sscanf(line + 6, "%dx%d", &width, &height) == 2) {
            header->frame_width = width;
            header->frame_height = height;
            *size_mark = true;
        }
    } else if (line_starts(line, "palette:")) {
        uint32_t values[16];
        int count = read_hex_list(skip_blanks(line + 8), values, 16);
        for (int i = 0; i < count; i++) header->palette[i] = rgb_to_yvu(values[i]);
        if (count == 16) {
            header->has_palette = 1;
            *palette_mark = true;
        }
    } else if (line_starts(line, "custom colors:")) {
        const char *p = skip_blanks(line + 14);
        bool on = line_starts(p, "ON") || *p == '1';
        header->custom_colour_count = 0;
        if (!on) return;
        for (const char *q = p; *q; q++) {
            if (line_starts(q, "colors:")) {
                uint32_t values[4];
                int count = read_hex_list(skip_blanks(q + 7), values, 4);
                for (int i = 0; i < count; i++) header->custom_colours[i] = values[i];
                if (count == 4) header->custom_colour_count = 4;
                break;
            }
        }
    } else if (line_starts(line, "forced subs:")) {
        const char *p = skip_blanks(line + 12);
        if (line_starts(p, "on") || *p == '1')
            header->forced_only = 1;
        else if (line_starts(p, "off") || *p == '0')
            header->forced_only = 0;
    }
}
}  // namespace

void mkv_add_tracks(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    int video_id = 0, audio_id = 0, sub_id = 0;
    for (MkvTrack *track : mkv->tracks) {
        // Pictures and sound whose stored bytes cannot be restored would only play as noise.
        if (track->type == MKV_TRACK_VIDEO || track->type == MKV_TRACK_AUDIO) {
            std::string why = mkv_encoding_not_undone(track);
            if (why.empty() && !mkv_decode_private(track))
                why = "has codec private data that does not unpack";
            if (!why.empty()) {
                mkv_note_lost_track(demuxer, track, why.c_str());
                (track->type == MKV_TRACK_VIDEO ? video_id : audio_id)++;
                continue;
            }
        }
        switch (track->type) {
            case MKV_TRACK_SUBTITLE:
                add_subtitle(demuxer, track, sub_id++);
                break;
            case MKV_TRACK_VIDEO:
                add_video(demuxer, track, video_id++);
                break;
            case MKV_TRACK_AUDIO:
                add_audio(demuxer, track, audio_id++);
                break;
            default:
                break;
        }
    }
}

void mkv_parse_vobsub_private(Demuxer *demuxer) {
    MkvDemuxer *mkv = mkv_data(demuxer);
    for (MkvTrack *track : mkv->tracks) {
        if (track->type != MKV_TRACK_SUBTITLE || track->subtitle_kind != MKV_SUBTITLE_VOBSUB) continue;
        if (track->private_data.empty() || !track->sub_header) continue;
        SubStreamHeader *header = track->sub_header;
        header->has_palette = 0;
        std::string text(track->private_data.begin(), track->private_data.end());
        text.resize(std::strlen(text.c_str()));
        bool size_mark = false, palette_mark = false;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of("\r\n", at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty()) parse_vobsub_line(line.c_str(), header, &size_mark, &palette_mark);
            at = end + 1;
        }
        if (!size_mark || !palette_mark) track->private_data.clear();
    }
}
