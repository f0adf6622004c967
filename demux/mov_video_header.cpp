// Video and subtitle stream headers from a track's sample description: the bitmap header with
// its palette or "avcC", the QuickTime image description and the decoder configuration.

#include <algorithm>
#include <cstring>

#include "demux/esds.h"
#include "demux/mov.h"

namespace {
constexpr size_t visual_body_size = 78;  // the fields before the extension atoms

// Nothing here checks bounds: `at + 1` must lie inside `out`, so callers size the buffer first.
// Bits of `value` above the low 16 are dropped.
void set_le16(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}
// Low half first, each half through set_le16: 0x11223344 is stored as 44 33 22 11.
void set_le32(std::vector<uint8_t> &out, size_t at, uint32_t value) {
    set_le16(out, at, value & 0xFFFF);
    set_le16(out, at + 2, value >> 16);
}

// The description in the little-endian layout of a QuickTime ImageDescription.
std::vector<uint8_t> image_description(const Mp4Track &track) {
    std::span<const uint8_t> body = track.sample_description;
    // The body lacks the 8 bytes of size and format that the output starts with, so every field
    // lands 8 further on: the width at body offset 24 goes to 32. Output bytes 8 to 15 stay zero.
    // The body must hold at least visual_body_size bytes, or the length of the last copy would
    // wrap round.
    std::vector<uint8_t> out(body.size() + 8, 0);
    set_le32(out, 0, static_cast<uint32_t>(body.size() + 8));
    set_le32(out, 4, track.format);
    set_le16(out, 16, mp4_be16(body, 8));
    set_le16(out, 18, mp4_be16(body, 10));
    set_le32(out, 20, mp4_be32(body, 12));
    set_le32(out, 24, mp4_be32(body, 16));
    set_le32(out, 28, mp4_be32(body, 20));
    set_le16(out, 32, mp4_be16(body, 24));
    set_le16(out, 34, mp4_be16(body, 26));
    set_le32(out, 36, mp4_be32(body, 28));
    set_le32(out, 40, mp4_be32(body, 32));
    set_le32(out, 44, mp4_be32(body, 36));
    set_le16(out, 48, mp4_be16(body, 40));
    // These 32 bytes are a counted string, which has no byte order to turn, so they are copied as
    // they are.
    std::memcpy(out.data() + 50, body.data() + 42, 32);
    set_le16(out, 82, mp4_be16(body, 74));
    set_le16(out, 84, mp4_be16(body, 76));
    // The atoms behind the fixed fields keep the file's big-endian order; only the fields before
    // them are converted.
    std::memcpy(out.data() + 86, body.data() + visual_body_size, body.size() - visual_body_size);
    return out;
}

// "avcC" and "esds" behind the visual fields set the decoder configuration.
void read_extension_atoms(VideoStreamHeader *header, Mp4Track *track) {
    std::span<const uint8_t> body = track->sample_description;
    size_t at = visual_body_size;
    // `at` never passes the end of the body, so the unsigned subtraction cannot wrap. Fewer than 8
    // bytes left cannot hold another atom header and end the walk.
    while (body.size() - at >= 8) {
        uint32_t size = mp4_be32(body, at);
        uint32_t type = mp4_fourcc_at(body, at + 4);
        // The size counts the atom's own 8-byte header. A smaller one, such as 0, would make the
        // payload length wrap and could keep the loop from advancing; one that runs past the body
        // ends the walk with what was found so far.
        if (size < 8 || size > body.size() - at) break;
        std::span<const uint8_t> payload = body.subspan(at + 8, size - 8);
        // An atom with an empty payload leaves the configuration alone; among several with
        // content, the last one wins.
        if (type == fourcc("avcC") && size > 8) {
            track->decoder_config.assign(payload.begin(), payload.end());
        } else if (type == fourcc("esds") && size > 8) {
            EsdsInfo esds;
            if (esds_parse(payload.data(), payload.size(), &esds) == 0) {
                // MPEG-2 video profiles. Only the header's format changes here: `track->format`
                // keeps the FourCC of the sample description, and later tests on it still see that
                // one.
                if (esds.object_type >= 0x60 && esds.object_type <= 0x65) header->format = fourcc("mpg2");
                if (esds.object_type == 0x6A) header->format = fourcc("mpg1");
                // Still-picture codings behind "mp4v" are no MPEG-4 video: their own FourCCs keep
                // them from the MPEG-4 decoders.
                if (esds.object_type == 0x6C) header->format = fourcc("jpeg");
                if (esds.object_type == 0x6D) header->format = fourcc("png ");
                if (esds.object_type == 0x6E) header->format = fourcc("mjp2");
                track->decoder_config = esds.decoder_specific;
            }
            esds_free(&esds);
        }
        at += size;
    }
}

// Entries of 4 bytes: blue, green, red and a fourth byte.
void set_entry(std::vector<uint8_t> &palette, size_t index, uint8_t r, uint8_t g, uint8_t b, uint8_t x = 0) {
    // `index` must be below a quarter of the palette's size in bytes; the callers see to that.
    uint8_t *entry = palette.data() + index * 4;
    entry[0] = b;
    entry[1] = g;
    entry[2] = r;
    entry[3] = x;
}

// A colour table stored in the description: start, flags, end, then 8-byte entries.
void palette_from_file(std::span<const uint8_t> body, std::vector<uint8_t> &palette) {
    size_t entries = palette.size() / 4;
    uint32_t start = mp4_be32(body, 78);
    uint32_t flags = mp4_be16(body, 82);
    uint32_t end = mp4_be16(body, 84);
    // A reversed range leaves the palette as it came, all zero from mp4_init_video_header.
    if (start > end) return;
    for (uint32_t i = start; i <= end; i++) {
        // Entries follow the 8-byte table head at 78, so with `start` 0 the entry for `i` = 3 is
        // at 110.
        size_t at = 86 + 8 * static_cast<size_t>(i - start);
        if (at + 8 > body.size()) break;
        // With the top flag bit set the entries count up by position from `start`; otherwise each
        // one names its own index. An index beyond the palette is skipped and the rest are still
        // read.
        uint32_t index = (flags & 0x8000) ? i : mp4_be16(body, at);
        if (index >= entries) continue;
        // Components are 16-bit big-endian, and the byte at the even offset is the high one:
        // 0x80FF becomes 0x80.
        set_entry(palette, index, body[at + 2], body[at + 4], body[at + 6]);
    }
}

// Fills the palette of a description that brings no table. `depth` must be 2, 4 or 8 and the
// palette must have room for `1 << depth` entries, since set_entry does not check.
void default_palette(uint32_t format, int depth, bool grey, std::vector<uint8_t> &palette) {
    if (!grey) {
        for (int i = 0; i < (1 << depth); i++) {
            Mp4Rgb c = depth == 2 ? mp4_colours_4[i] : depth == 4 ? mp4_colours_16[i] : mp4_colour_256(i);
            set_entry(palette, static_cast<size_t>(i), c.r, c.g, c.b);
        }
        return;
    }
    if (depth == 4) {
        for (int i = 0; i < 16; i++) {
            // Sixteen even steps from white to black: 0 gives 255, 1 gives 238, 15 gives 0.
            auto v = static_cast<uint8_t>(255 - 17 * i);
            set_entry(palette, static_cast<size_t>(i), v, v, v, v);
        }
    } else if (depth == 8) {
        // Cinepak's grey ramp runs the other way.
        bool ascending = format == fourcc("cvid");
        for (int i = 0; i < 256; i++) {
            auto v = static_cast<uint8_t>(ascending ? i : 255 - i);
            set_entry(palette, static_cast<size_t>(i), v, v, v, v);
        }
    }
}

// Takes the first time run for the whole track: a time scale of 600 with a delta of 20 gives 30
// frames a second, whatever later runs say.
float frames_per_second(const Mp4Track &track) {
    uint32_t delta = track.time_runs.empty() ? 1 : track.time_runs[0].delta;
    // A zero delta is as unknown as a missing one.
    if (delta == 0) delta = 1;
    return static_cast<float>(track.time_scale) / static_cast<float>(delta);
}
}  // namespace

// Fills the header in an order that matters: the extension atoms are read before the bitmap header
// is built, because they may replace the format and supply the "avcC" that goes into it.
void mp4_init_video_header(Demuxer *demuxer, Mp4Track *track, int movie_time_scale) {
    VideoStreamHeader *header = demuxer_new_video_header(demuxer, track->index, track->index);
    if (!header) return;
    header->format = track->format;
    header->start_delay = static_cast<float>(mp4_start_delay(*track, movie_time_scale));

    std::span<const uint8_t> body = track->sample_description;
    // The code below reads at fixed offsets and subtracts visual_body_size from the length, so a
    // shorter description stops here with just its format and start delay set.
    if (body.size() < visual_body_size) return;
    header->image_description = image_description(*track);
    read_extension_atoms(header, track);

    header->frame_rate = frames_per_second(*track);
    // A time scale of 0 gives a rate of 0, which must not be divided by.
    header->frame_duration = header->frame_rate != 0 ? 1.0f / header->frame_rate : 0.0f;

    std::span<const uint8_t> tkhd = track->track_header;
    int width = static_cast<int>(mp4_be16(body, 24));
    int height = static_cast<int>(mp4_be16(body, 26));
    // The track header holds its size as 16.16 fixed point; reading the upper 16 bits gives whole
    // pixels, so 0x02800000 is 640.
    int track_width = static_cast<int>(mp4_be16(tkhd, 76));
    int track_height = static_cast<int>(mp4_be16(tkhd, 80));
    if (width == 0 && height == 0) {
        width = track_width;
        height = track_height;
    } else if (width != track_width && track_height != 0) {
        // Pictures of 720x576 in a track of 1024x576 get an aspect of about 1.78, while the
        // display size below stays 720x576. Only a differing width leads here.
        header->aspect = static_cast<float>(track_width) / static_cast<float>(track_height);
    }
    header->display_width = width;
    header->display_height = height;

    int depth = static_cast<int>(mp4_be16(body, 74));
    // Depths above 32 mean grey, with the real depth in the low five bits: 40 is 8-bit grey and 36
    // is 4-bit grey. Plain 32 is still colour.
    bool grey = depth > 32;
    if (grey) depth &= 31;

    std::vector<uint8_t> bitmap(bitmap_header_size, 0);
    bool palettised = depth == 2 || depth == 4 || depth == 8;
    if (palettised) {
        // Four bytes for each possible pixel value: 16 at depth 2, 1024 at depth 8.
        std::vector<uint8_t> palette(size_t{4} << depth, 0);
        // A colour table id of 0xFFFF has this bit set and takes the default palette; an id of 0
        // takes the table in the file.
        if (!(mp4_be16(body, 76) & 0x08))
            palette_from_file(body, palette);
        else
            default_palette(track->format, depth, grey, palette);
        bitmap.insert(bitmap.end(), palette.begin(), palette.end());
    } else if (track->format == fourcc("avc1")) {
        // The decoder takes "avcC" from here, so it does not go before the first packet too.
        bitmap.insert(bitmap.end(), track->decoder_config.begin(), track->decoder_config.end());
        track->decoder_config = {};
    }
    // Written after the palette or "avcC" is appended, so that the size counts it too.
    set_le32(bitmap, 0, static_cast<uint32_t>(bitmap.size()));
    set_le32(bitmap, 4, static_cast<uint32_t>(width));
    set_le32(bitmap, 8, static_cast<uint32_t>(height));
    set_le16(bitmap, 14, static_cast<uint32_t>(depth));
    // The header's format rather than the track's, as an "esds" may have replaced it.
    set_le32(bitmap, 16, header->format);
    // Both factors come from 16-bit fields, so the product fits unsigned 32 bits: 65535 times
    // 65535 is 4294836225. A signed int would overflow.
    set_le32(bitmap, 20, static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    header->bitmap_header = std::move(bitmap);
}

void mp4_init_sub_header(Demuxer *demuxer, Mp4Track *track) {
    SubStreamHeader *header = demuxer_new_sub_header(demuxer, track->index, track->index);
    if (!header) return;
    if (track->format != fourcc("mp4s")) {
        header->kind = 't';
        return;
    }
    header->kind = 'v';
    std::span<const uint8_t> body = track->sample_description;
    // The palette is sixteen 4-byte entries from offset 42, ending at 106. A shorter description
    // still gets its header, without a palette.
    if (body.size() < 106) return;
    header->has_palette = 1;
    for (size_t i = 0; i < 16; i++) header->palette[i] = mp4_be32(body, 42 + 4 * i);
}

// Picks the header by the track's kind, then marks damage on it. Tracks of the other kind get a
// header only for the three subtitle formats named here.
void mp4_init_stream_header(Demuxer *demuxer, Mp4Track *track, int movie_time_scale) {
    if (track->kind == MP4_KIND_AUDIO) {
        if (AudioStreamHeader *header = demuxer_new_audio_header(demuxer, track->index, track->index))
            mp4_init_audio_header(header, track, movie_time_scale);
    } else if (track->kind == MP4_KIND_OTHER) {
        if (track->format == fourcc("tx3g") || track->format == fourcc("mp4s") ||
            track->format == fourcc("text"))
            mp4_init_sub_header(demuxer, track);
    } else if (track->kind == MP4_KIND_VIDEO) {
        mp4_init_video_header(demuxer, track, movie_time_scale);
    }
    // A track whose samples cannot be read keeps its header, so that the player says it is left
    // out and why, instead of playing nothing of it.
    const char *damage = mp4_track_damage(*track);
    // The index is used on the header arrays below, so it must be within both limits whichever
    // kind the track is. The null checks that follow cover a header that was not created.
    if (!damage || track->index >= demux_max_audio_headers || track->index >= demux_max_video_headers) return;
    if (track->kind == MP4_KIND_AUDIO && demuxer->audio_headers[track->index])
        demuxer->audio_headers[track->index]->damage = damage;
    if (track->kind == MP4_KIND_VIDEO && demuxer->video_headers[track->index])
        demuxer->video_headers[track->index]->damage = damage;
}
