// Stream headers from sample descriptions: bitmap headers, palettes, image descriptions,
// sound fix-ups, codec data and subtitle headers.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "demux/mov.h"
#include "tests/demux/mov_test_support.h"

namespace movtest {

namespace {
// Copies by the string's length, so zero bytes inside a std::string would be kept. It lets codec
// data held as a vector be compared with text.
std::vector<uint8_t> bytes_of(const std::string &s) {
    return {s.begin(), s.end()};
}

// Bytes are combined by hand, so the result doesn't depend on the host's byte order. Each is
// widened to uint32_t before the shift, because a byte promoted to int could overflow at << 24.
// There is no bounds check: assert the size of the vector first.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Returns 32 bits rather than 16 so that comparisons with literals such as 24u stay unsigned on
// both sides.
uint32_t le16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

// A movie of one track of that kind with one 4-byte sample.
Movie one_track(const std::string &kind, const std::string &format, const std::string &body,
                uint32_t delta = 1, uint32_t time_scale = 25) {
    // Any kind other than "soun" and "text", "vide" included, keeps the handler and media header
    // that Track starts with. "text" produces an "sbtl" handler, not a "text" one.
    Track t;
    if (kind == "soun") {
        t.handler = "soun";
        t.media_header = "smhd";
    } else if (kind == "text") {
        t.handler = "sbtl";
        t.media_header = "nmhd";
    }
    t.time_scale = time_scale;
    t.descriptions = {{format, body}};
    // One sample lasting delta units of time_scale: the defaults 1 and 25 make it 1/25 second. The
    // single chunk holds that sample, and its size of 4 has to match the length of the media
    // "abcd" below.
    t.stts = {{1, delta}};
    t.stsc = {{1, 1, 1}};
    t.sizes = {4};
    t.chunk_offsets = {0};
    Movie m;
    m.tracks = {t};
    m.media = "abcd";
    return m;
}

// The palette behind a bitmap header, as blue, green, red, fourth byte.
std::vector<uint32_t> palette_of(const VideoStreamHeader *h) {
    std::vector<uint32_t> out;
    // Entries start after the fixed 40 bytes. A bare 40-byte header gives an empty result, and a
    // trailing piece shorter than 4 bytes is dropped. Whatever follows the header is read as
    // colours, so this is of no use for formats that put codec data there.
    for (size_t at = 40; at + 4 <= h->bitmap_header.size(); at += 4)
        out.push_back(le32(h->bitmap_header, at));
    return out;
}
// Arguments come in red, green, blue order, but blue lands in the lowest byte: bgr(1, 2, 3) is
// 0x00010203, stored as the bytes 3, 2, 1, 0. That is the order le32 reads back in palette_of.
uint32_t bgr(uint8_t r, uint8_t g, uint8_t b, uint8_t x = 0) {
    return b | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 |
           static_cast<uint32_t>(x) << 24;
}

std::string esds_for_video(int object_type, const std::string &info) {
    return esds_atom(object_type, 0x11, 0, info);
}
}  // namespace

// Codec configuration from an "avcC" atom is expected right behind the 40-byte header and nowhere
// else. This differs from "esds" data, which goes to the track's decoder_config and leaves the
// bitmap header at 40 bytes.
TEST(MovVideoHeader, AvcConfigurationFollowsTheBitmapHeader) {
    std::string avcc = "\x01\x64\x00\x0B\xFF\xE1";
    Opened o(
        movie_file(one_track("vide", "avc1", visual_description(160, 120, 24, 0xFFFF, atom("avcC", avcc)))));
    ASSERT_NE(o.demuxer, nullptr);
    const VideoStreamHeader *h = o.demuxer->video_headers[0];
    // Has to be an ASSERT: the reads below index into the vector without a check of their own.
    ASSERT_EQ(h->bitmap_header.size(), 40 + avcc.size());
    // The header's own size field counts the appended configuration too, so it equals the size of
    // the whole vector.
    EXPECT_EQ(le32(h->bitmap_header, 0), 40 + avcc.size());
    EXPECT_EQ(le32(h->bitmap_header, 4), 160u);
    EXPECT_EQ(le32(h->bitmap_header, 8), 120u);
    EXPECT_EQ(le16(h->bitmap_header, 14), 24u);
    EXPECT_EQ(le32(h->bitmap_header, 16), fourcc("avc1"));
    // The image size field is expected to hold the pixel count, 160 * 120 = 19200, without the
    // factor of 3 bytes that a depth of 24 would bring.
    EXPECT_EQ(le32(h->bitmap_header, 20), 160u * 120u);
    EXPECT_EQ(std::string(h->bitmap_header.begin() + 40, h->bitmap_header.end()), avcc);
    EXPECT_TRUE(mp4_movie(o.demuxer)->tracks[0]->decoder_config.empty());
}

// The still-picture codings (JPEG, PNG, JPEG 2000) are kept from the MPEG-4 decoders too.
TEST(MovVideoHeader, EsdsObjectTypeNamesMpegVideo) {
    const struct {
        int object_type;
        uint32_t format;
    } cases[] = {{0x6A, fourcc("mpg1")}, {0x61, fourcc("mpg2")}, {0x65, fourcc("mpg2")},
                 {0x20, fourcc("mp4v")}, {0x66, fourcc("mp4v")}, {0x6C, fourcc("jpeg")},
                 {0x6D, fourcc("png ")}, {0x6E, fourcc("mjp2")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object_type);
        // Each case is stored under the same "mp4v" description, so a different format in the
        // header can only come from the object type in the "esds".
        Opened o(movie_file(one_track(
            "vide", "mp4v", visual_description(16, 16, 24, 0xFFFF, esds_for_video(c.object_type, "VOL")))));
        ASSERT_NE(o.demuxer, nullptr);
        EXPECT_EQ(o.demuxer->video_headers[0]->format, c.format);
        // The "VOL" bytes must not be appended here; they are expected in decoder_config instead.
        EXPECT_EQ(o.demuxer->video_headers[0]->bitmap_header.size(), 40u);
        EXPECT_EQ(mp4_movie(o.demuxer)->tracks[0]->decoder_config, bytes_of("VOL"));
    }
}

// Palettes used when the description carries no colour table, which is what the 0xFFFF passed
// below stands for. Depths above 32 are the grey variants: 34, 36 and 40 give bit counts of 2, 4
// and 8. Depths 24 and 1 get no palette at all.
TEST(MovVideoHeader, BuiltInPalettes) {
    std::vector<uint32_t> grey16, grey256, ascending256, colour256;
    for (int i = 0; i < 16; i++) {
        // Steps of 17 spread 16 entries over the full range: 255 at i = 0, 238 at i = 1, 0 at i =
        // 15. The grey value is also expected in the fourth byte, which is 0 in the coloured
        // palettes.
        auto v = static_cast<uint8_t>(255 - 17 * i);
        grey16.push_back(bgr(v, v, v, v));
    }
    for (int i = 0; i < 256; i++) {
        auto v = static_cast<uint8_t>(255 - i);
        grey256.push_back(bgr(v, v, v, v));
        auto u = static_cast<uint8_t>(i);
        // Black first, the reverse of grey256. Only the "cvid" case expects this order; "rle " at
        // the same depth of 40 expects white first.
        ascending256.push_back(bgr(u, u, u, u));
    }
    const struct {
        const char *format;
        int depth;
        int bit_count;
        size_t entries;
        // Spot checks for the colour palettes, placed at both ends and where one run of colours
        // gives way to another, such as 214 to 215 in the 256-colour table.
        std::vector<std::pair<size_t, uint32_t>> samples;  // index, entry
        // Points at one of the vectors above when the whole palette is to be compared, or is null
        // when the spot checks are enough.
        const std::vector<uint32_t> *all;
    } cases[] = {
        {"rle ", 2, 2, 4, {{0, bgr(0x93, 0x65, 0x5E)}, {3, bgr(0, 0, 0)}}, nullptr},
        {"rle ",
         4,
         4,
         16,
         {{0, bgr(0xFF, 0xFB, 0xFF)},
          {8, bgr(0xFF, 0xFF, 0xFF)},
          {9, bgr(0x47, 0x48, 0x37)},
          {15, bgr(0, 0, 0)}},
         nullptr},
        {"rle ",
         8,
         8,
         256,
         {{0, bgr(0xFF, 0xFF, 0xFF)},
          {1, bgr(0xFF, 0xFF, 0xCC)},
          {36, bgr(0xCC, 0xFF, 0xFF)},
          {214, bgr(0, 0, 0x33)},
          {215, bgr(0xEE, 0, 0)},
          {225, bgr(0, 0xEE, 0)},
          {235, bgr(0, 0, 0xEE)},
          {254, bgr(0x11, 0x11, 0x11)},
          {255, bgr(0, 0, 0)}},
         nullptr},
        {"rle ", 34, 2, 4, {{0, 0}, {3, 0}}, nullptr},
        {"rle ", 36, 4, 16, {}, &grey16},
        {"rle ", 40, 8, 256, {}, &grey256},
        {"cvid", 40, 8, 256, {}, &ascending256},
        {"rle ", 24, 24, 0, {}, nullptr},
        {"rle ", 1, 1, 0, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " depth " + std::to_string(c.depth));
        Opened o(movie_file(one_track("vide", c.format, visual_description(8, 8, c.depth, 0xFFFF))));
        ASSERT_NE(o.demuxer, nullptr);
        const VideoStreamHeader *h = o.demuxer->video_headers[0];
        EXPECT_EQ(le16(h->bitmap_header, 14), static_cast<uint32_t>(c.bit_count));
        std::vector<uint32_t> palette = palette_of(h);
        // The size must hold before the loop below indexes the palette. For depths 24 and 1 it
        // also proves that nothing follows the header.
        ASSERT_EQ(palette.size(), c.entries);
        // Four bytes per colour count towards the size field: 56 for 4 colours, 104 for 16, 1064
        // for 256, and 40 without a palette.
        EXPECT_EQ(le32(h->bitmap_header, 0), 40 + 4 * c.entries);
        for (auto [index, entry] : c.samples) EXPECT_EQ(palette[index], entry) << "entry " << index;
        if (c.all) {
            EXPECT_EQ(palette, *c.all);
        }
    }
}

// A colour table identifier of 0, the fourth argument of visual_description here, means that a
// table follows in the description. The table starts with a 32-bit first index, 16-bit flags and a
// 16-bit last index, followed by entries of 8 bytes.
TEST(MovVideoHeader, ColourTableFromTheFile) {
    auto entry = [](uint32_t index, uint8_t r, uint8_t g, uint8_t b) {
        // Channels are 16 bits wide in the file. Multiplying by 0x101 repeats the byte in both
        // halves, so 0x04 becomes 0x0404 and the expected 8-bit value is the same whichever half
        // is read.
        return be16(index) + be16(r * 0x101u) + be16(g * 0x101u) + be16(b * 0x101u);
    };
    // In order from index 14 to 17: the entries beyond a 16-colour palette are ignored.
    std::string ordered = be32(14) + be16(0x8000) + be16(17) + entry(0, 1, 2, 3) + entry(0, 4, 5, 6) +
                          entry(0, 7, 8, 9) + entry(0, 10, 11, 12);
    Opened o(movie_file(one_track("vide", "rle ", visual_description(8, 8, 4, 0, ordered))));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<uint32_t> palette = palette_of(o.demuxer->video_headers[0]);
    ASSERT_EQ(palette.size(), 16u);
    // Indexes the table doesn't mention are expected to be 0, not the colour the built-in
    // 16-colour palette has there.
    EXPECT_EQ(palette[0], 0u);
    // With flag 0x8000 the position counts from the first index and the index inside each entry, 0
    // in all four, is ignored. Otherwise every entry would land on palette[0].
    EXPECT_EQ(palette[14], bgr(1, 2, 3));
    EXPECT_EQ(palette[15], bgr(4, 5, 6));

    // Each entry naming its own index.
    std::string indexed =
        be32(0) + be16(0) + be16(2) + entry(3, 1, 2, 3) + entry(0, 4, 5, 6) + entry(99, 7, 8, 9);
    Opened p(movie_file(one_track("vide", "rle ", visual_description(8, 8, 2, 0, indexed))));
    ASSERT_NE(p.demuxer, nullptr);
    EXPECT_EQ(palette_of(p.demuxer->video_headers[0]),
              (std::vector<uint32_t>{bgr(4, 5, 6), 0, 0, bgr(1, 2, 3)}));

    // A table running past the description stops at its end.
    std::string cut = be32(0) + be16(0x8000) + be16(255) + entry(0, 1, 2, 3);
    Opened q(movie_file(one_track("vide", "rle ", visual_description(8, 8, 8, 0, cut))));
    ASSERT_NE(q.demuxer, nullptr);
    std::vector<uint32_t> wide = palette_of(q.demuxer->video_headers[0]);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(wide[0], bgr(1, 2, 3));
    EXPECT_EQ(wide[1], 0u);
}

TEST(MovVideoHeader, SizeRateAspectAndImageDescription) {
    // The description gives a size of 0 by 0, so the display size has to come from the track. A
    // delta of 2 at a time scale of 50 gives 50 / 2 = 25 frames a second, or 0.04 seconds each.
    Movie m = one_track("vide", "SVQ3", visual_description(0, 0, 24, 0xFFFF, atom("SMI ", "abc")), 2, 50);
    m.tracks[0].track_width = 320;
    m.tracks[0].track_height = 240;
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    const VideoStreamHeader *h = o.demuxer->video_headers[0];
    EXPECT_EQ(h->display_width, 320);
    EXPECT_EQ(h->display_height, 240);
    EXPECT_EQ(h->aspect, 0.0f);
    EXPECT_FLOAT_EQ(h->frame_rate, 25.0f);
    EXPECT_FLOAT_EQ(h->frame_duration, 0.04f);

    const std::vector<uint8_t> &d = h->image_description;
    // 86 bytes are the 8 of size and format plus 78 of fixed fields. The "SMI " atom adds 11: its
    // 8-byte header and "abc".
    ASSERT_EQ(d.size(), 86u + 11);
    // The size counts itself, so 78 + 11 + 8 = 97 is the length of the whole vector. It is read as
    // little-endian here, as are the 16-bit fields checked below.
    EXPECT_EQ(le32(d, 0), 78u + 11 + 8);
    EXPECT_EQ(le32(d, 4), fourcc("SVQ3"));
    EXPECT_EQ(le16(d, 48), 1u);  // frame count
    EXPECT_EQ(le16(d, 82), 24u);
    EXPECT_EQ(le16(d, 84), 0xFFFFu);
    // Starts at 90 because bytes 86 to 89 hold the atom's length.
    EXPECT_EQ(std::string(d.begin() + 90, d.end()), "SMI abc");

    // A description whose width differs from the track's gives the track's aspect.
    Movie wide = one_track("vide", "SVQ3", visual_description(320, 240, 24, 0xFFFF));
    wide.tracks[0].track_width = 427;
    wide.tracks[0].track_height = 240;
    Opened w(movie_file(wide));
    ASSERT_NE(w.demuxer, nullptr);
    // The display width stays that of the description, 320. Only the aspect takes up the track's
    // 427 by 240, about 1.78 against the 1.33 of the coded picture.
    EXPECT_EQ(w.demuxer->video_headers[0]->display_width, 320);
    EXPECT_FLOAT_EQ(w.demuxer->video_headers[0]->aspect, 427.0f / 240.0f);
}

TEST(MovVideoHeader, ShortDescriptionGivesOnlyTheFormat) {
    // 40 bytes are less than the 78 of fixed fields in a video description. The file must still
    // open, with the format known and both derived headers left empty.
    Opened o(movie_file(one_track("vide", "abcd", zeros(40))));
    ASSERT_NE(o.demuxer, nullptr);
    const VideoStreamHeader *h = o.demuxer->video_headers[0];
    EXPECT_EQ(h->format, fourcc("abcd"));
    EXPECT_TRUE(h->bitmap_header.empty());
    EXPECT_TRUE(h->image_description.empty());
}

TEST(MovAudioHeader, ChannelAndRateFixUps) {
    const struct {
        int channels;
        uint32_t rate;
        uint32_t delta;
        int want_channels;
        int want_rate;
        // The default lets rows that don't depend on the time scale leave it out. It matters for a
        // stored rate of 0: with 25 the expected result is 44100, with 96000 it is 96000.
        uint32_t time_scale = 25;
    } cases[] = {
        {1, 22050, 1024, 1, 22050},
        {2, 44100, 1024, 2, 44100},
        {3, 48000, 1024, 6, 48000},
        {0, 0, 1024, 2, 44100},
        {2, 3100, 100, 2, 32000},
        {2, 4700, 100, 2, 48000},
        {2, 6999, 1, 2, 6999},
        {2, 7000, 100, 2, 7000},
        // Other counts are what they say (ffmpeg writes six channels so).
        {5, 8000, 1, 5, 8000},
        {6, 48000, 1, 6, 48000},
        // 96 kHz does not fit the 16-bit field: its low 16 bits or 0 stand there, and the
        // media time scale gives the rate.
        {2, 96000, 1024, 2, 96000, 96000},
        {2, 0, 1024, 2, 96000, 96000},
        {2, 192000, 1024, 2, 192000, 192000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        Opened o(movie_file(
            one_track("soun", "twos", sound_description(0, c.channels, 16, c.rate), c.delta, c.time_scale)));
        ASSERT_NE(o.demuxer, nullptr);
        const AudioStreamHeader *h = o.demuxer->audio_headers[0];
        EXPECT_EQ(h->channels, c.want_channels);
        EXPECT_EQ(h->sample_rate, c.want_rate);
        // Counted in bytes: the 16 bits passed to sound_description.
        EXPECT_EQ(h->sample_size, 2);
        // The corrected count must reach the track as well, so that it and the header agree.
        EXPECT_EQ(mp4_movie(o.demuxer)->tracks[0]->channels, c.want_channels);
    }
}

// A version-2 description: rate (a 64-bit float), channels and bits in fields of their own,
// with the older fields at fixed values (3 channels, 16 bits, 1 Hz), and its extension atoms
// after them.
TEST(MovAudioHeader, VersionTwoDescriptionsGiveTheirOwnFields) {
    // Builds the 64 bytes of fixed fields by hand. The 72 written among them is those 64 plus the
    // 8 of the atom's size and format, which is where the extensions begin. A bytes_per_packet of
    // 0 stands for compressed sound and gives 1024 frames per packet instead of 1.
    auto v2 = [](double rate, uint32_t channels, uint32_t bits, uint32_t bytes_per_packet,
                 const std::string &extensions = "", uint32_t flags = 0) {
        // Takes the bit pattern of the double, not its numeric value, so that it can be written as
        // two big-endian halves, the high one first.
        const uint64_t rate_bits = std::bit_cast<uint64_t>(rate);
        return zeros(6) + be16(1) + be16(2) + zeros(6) + be16(3) + be16(16) + be16(0xFFFE) + be16(0) +
               be32(0x10000) + be32(72) + be32(static_cast<uint32_t>(rate_bits >> 32)) +
               be32(static_cast<uint32_t>(rate_bits)) + be32(channels) + be32(0x7F000000) + be32(bits) +
               be32(flags) + be32(bytes_per_packet) + be32(bytes_per_packet ? 1 : 1024) + extensions;
    };
    Opened pcm(movie_file(one_track("soun", "sowt", v2(48000, 6, 24, 18), 1, 48000)));
    ASSERT_NE(pcm.demuxer, nullptr);
    const AudioStreamHeader *h = pcm.demuxer->audio_headers[0];
    EXPECT_EQ(h->channels, 6);
    EXPECT_EQ(h->sample_rate, 48000);
    EXPECT_EQ(h->sample_size, 3);
    // "sowt" with 24 bits has to become "in24" spelt backwards, the name for little-endian 24-bit
    // samples.
    EXPECT_EQ(h->format, fourcc("42ni"));
    ASSERT_EQ(h->wave_format.size(), 18u);
    EXPECT_EQ(le16(h->wave_format, 2), 6u);
    EXPECT_EQ(le32(h->wave_format, 4), 48000u);
    // Bytes per second: 48000 frames of 18 bytes, which are 6 channels of 3 bytes. The 18 is also
    // the block alignment checked next.
    EXPECT_EQ(le32(h->wave_format, 8), 48000u * 18);
    EXPECT_EQ(le16(h->wave_format, 12), 18u);
    EXPECT_EQ(le16(h->wave_format, 14), 24u);

    Opened aac(movie_file(one_track(
        "soun", "mp4a", v2(96000, 2, 0, 0, esds_atom(0x40, 0x15, 128000, "\x11\x90")), 1024, 96000)));
    ASSERT_NE(aac.demuxer, nullptr);
    EXPECT_EQ(aac.demuxer->audio_headers[0]->sample_rate, 96000);
    EXPECT_EQ(aac.demuxer->audio_headers[0]->channels, 2);
    EXPECT_EQ(aac.demuxer->audio_headers[0]->codec_data, bytes_of("\x11\x90"));

    // QuickTime's AAC: the "esds" inside a "wave" atom, behind "frma" and "mp4a" (ffmpeg's 96 kHz
    // files); read where it stands, also with another atom before "wave".
    const std::string wave = atom("wave", atom("frma", "mp4a") + atom("mp4a", zeros(4)) +
                                              esds_atom(0x40, 0x15, 0, "\x11\x90") + be32(8) + zeros(4));
    // The "chan" atom moves "wave" back by 20 bytes, 8 of header and 12 of payload. A reader that
    // expected the "esds" at a fixed position would pass the first round and fail the second.
    for (const std::string &extensions : {wave, atom("chan", zeros(12)) + wave}) {
        Opened wrapped(movie_file(one_track("soun", "mp4a", v2(96000, 2, 16, 0, extensions), 1024, 96000)));
        ASSERT_NE(wrapped.demuxer, nullptr);
        EXPECT_EQ(wrapped.demuxer->audio_headers[0]->sample_rate, 96000);
        EXPECT_EQ(wrapped.demuxer->audio_headers[0]->format, fourcc("mp4a"));
        EXPECT_EQ(wrapped.demuxer->audio_headers[0]->codec_data, bytes_of("\x11\x90"));
    }

    // "lpcm": the flags say float (1), big-endian (2) and signed (4); samples no decoder reads
    // (unsigned beyond 8 bits, floats of other widths) stay "lpcm".
    const struct {
        uint32_t flags, bits, format;
    } kinds[] = {
        {0xC, 16, fourcc("sowt")}, {0xE, 16, fourcc("twos")}, {0xC, 24, fourcc("42ni")},
        {0xE, 24, fourcc("in24")}, {0xC, 32, fourcc("23ni")}, {0xE, 32, fourcc("in32")},
        {0x9, 32, fourcc("23lf")}, {0xB, 32, fourcc("fl32")}, {0x9, 64, fourcc("46lf")},
        {0xB, 64, fourcc("fl64")}, {0xC, 8, fourcc("twos")},  {0x8, 8, fourcc("raw ")},
        {0x8, 16, fourcc("lpcm")}, {0x9, 16, fourcc("lpcm")},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(std::to_string(k.flags) + " flags, " + std::to_string(k.bits) + " bits");
        // One frame of two channels: 4 bytes at 16 bits, 6 at 24. It goes into the description as
        // bytes per packet and is expected back as the block alignment.
        const uint32_t bytes = 2 * k.bits / 8;
        Opened lpcm(movie_file(one_track(
            "soun", "lpcm", v2(96000, 2, k.bits, bytes, atom("chan", zeros(12)), k.flags), 1, 96000)));
        ASSERT_NE(lpcm.demuxer, nullptr);
        const AudioStreamHeader *l = lpcm.demuxer->audio_headers[0];
        EXPECT_EQ(l->format, k.format);
        EXPECT_EQ(l->sample_rate, 96000);
        EXPECT_EQ(l->channels, 2);
        EXPECT_EQ(le16(l->wave_format, 14), k.bits);
        EXPECT_EQ(le16(l->wave_format, 12), bytes);
    }
}

TEST(MovAudioHeader, EsdsCodecDataAndFormats) {
    // For the MPEG-4 object type 0x40 the first five bits of the info choose the format. 0x12
    // starts with 2 and stays "mp4a"; 0xEA starts with 29, or 0x1D, which becomes the top byte
    // over the letters "m4a". Behind the escape 31 the next six bits plus 32 count: 0xF8 0x88
    // gives 4 + 32 = 36, or 0x24, and 0xF9 0x48 gives 10 + 32 = 42, or 0x2A.
    const struct {
        const char *name;
        int object_type;
        std::string info;
        uint32_t format;
    } cases[] = {
        {"AAC", 0x40, "\x12\x10", fourcc("mp4a")},
        {"AAC with parametric stereo", 0x40, "\xEA\x10", 0x1D61346Du},
        // Object type 36 behind the escape 31: MPEG-4 lossless audio, which is not AAC.
        {"ALS", 0x40, "\xF8\x88\x40", 0x2461346Du},
        // Object type 42: unified speech and audio coding, which is not AAC either.
        {"USAC", 0x40, "\xF9\x48\x40", 0x2A61346Du},
        {"MPEG-1 audio", 0x6B, "", 0x55},
        {"MPEG-2 audio", 0x69, "", 0x55},
        {"QCELP", 0xE1, "", fourcc("Qclp")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = sound_description(0, 2, 16, 44100, esds_atom(c.object_type, 0x15, 128000, c.info));
        Opened o(movie_file(one_track("soun", "mp4a", body, 1024, 44100)));
        ASSERT_NE(o.demuxer, nullptr);
        const AudioStreamHeader *h = o.demuxer->audio_headers[0];
        EXPECT_EQ(h->format, c.format);
        // The "esds" states 128000 bits a second, while this field is in bytes: 128000 / 8 =
        // 16000.
        EXPECT_EQ(h->input_bps, 16000);
        EXPECT_EQ(h->codec_data, bytes_of(c.info));
        // QCELP overrides the description, which says two channels of 16 bits.
        if (c.object_type == 0xE1) {
            EXPECT_EQ(h->channels, 1);
            EXPECT_EQ(h->sample_size, 1);
        }
    }
}

TEST(MovAudioHeader, WrappedVersionOneDescriptions) {
    // Samples per packet, bytes per packet, bytes per frame and bytes per sample, in that order.
    SoundV1 v1{1024, 0, 6, 2};
    auto wave = [](const std::string &original, const std::string &rest) {
        return atom("wave", atom("frma", original) + rest + be32(8) + zeros(4));
    };
    // QuickTime AAC: the "esds" sits at description byte 76, inside the wrapping atom.
    std::string aac = sound_description(
        1, 2, 16, 44100, wave("mp4a", atom("mp4a", zeros(4)) + esds_atom(0x40, 0x15, 0, "\x12\x10")), v1);
    // Guards the layout this case depends on: 44 bytes of version-1 fields, 8 of the "wave"
    // header, 12 of "frma" and 12 of "mp4a" put the "esds" size at 76 and its name at 80.
    ASSERT_EQ(aac.substr(80, 4), "esds");
    Opened o(movie_file(one_track("soun", "mp4a", aac, 1024, 44100)));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(o.demuxer->audio_headers[0]->codec_data, bytes_of("\x12\x10"));

    // ALAC: the codec data is the atom behind "frma".
    std::string alac_atom = atom("alac", zeros(28));
    Opened a(movie_file(one_track(
        "soun", "alac", sound_description(1, 2, 16, 44100, wave("alac", alac_atom), v1), 4096, 44100)));
    ASSERT_NE(a.demuxer, nullptr);
    // The 8-byte atom header is part of the codec data here, so 36 bytes are expected, not 28.
    EXPECT_EQ(a.demuxer->audio_headers[0]->codec_data, bytes_of(alac_atom));

    // Little-endian 24-bit samples take the wrapped format spelt backwards, the pcm driver's name
    // for them.
    std::string little = wave("in24", atom("enda", be16(1)));
    Opened l(movie_file(one_track("soun", "lpcm", sound_description(1, 2, 24, 44100, little, {1, 3, 6, 3}))));
    ASSERT_NE(l.demuxer, nullptr);
    EXPECT_EQ(l.demuxer->audio_headers[0]->format, fourcc("42ni"));
    std::string big = wave("in24", atom("enda", be16(0)));
    Opened b(movie_file(one_track("soun", "lpcm", sound_description(1, 2, 24, 44100, big, {1, 3, 6, 3}))));
    ASSERT_NE(b.demuxer, nullptr);
    // With "enda" at 0 the description's own "lpcm" is kept; the wrapped "in24" isn't taken over.
    EXPECT_EQ(b.demuxer->audio_headers[0]->format, fourcc("lpcm"));

    // Without "frma" the wrapping atom's payload is the codec data.
    std::string plain = atom("wave", "codec-data");
    Opened p(movie_file(one_track("soun", "QDM2", sound_description(1, 2, 16, 44100, plain, v1))));
    ASSERT_NE(p.demuxer, nullptr);
    EXPECT_EQ(p.demuxer->audio_headers[0]->codec_data, bytes_of("codec-data"));
}

TEST(MovAudioHeader, VorbisHeadersBecomeOneLacedBlock) {
    std::string id(30, 'i'), comment(300, 'c'), setup(40, 's');
    // In the "esds" each of the three headers has a big-endian 16-bit length in front of it. The
    // 300-byte comment is longer than 255 on purpose, so that its laced length needs a second
    // byte.
    std::string info = be16(30) + id + be16(300) + comment + be16(40) + setup;
    std::string body = sound_description(0, 2, 16, 44100, esds_atom(0xDD, 0x15, 0, info));
    Opened o(movie_file(one_track("soun", "mp4a", body, 1024, 44100)));
    ASSERT_NE(o.demuxer, nullptr);
    const AudioStreamHeader *h = o.demuxer->audio_headers[0];
    EXPECT_EQ(h->format, fourcc("vrbs"));
    // The first byte is the number of headers minus one. Then come the lengths of the first two:
    // 0x1E is 30, and 0xFF 0x2D is 255 + 45 = 300. The setup header has no length, as it takes
    // what is left. The whole block is 4 + 370 = 374 bytes.
    std::string block = std::string("\x02\x1E\xFF\x2D", 4) + id + comment + setup;
    EXPECT_EQ(h->codec_data, bytes_of(block));
    ASSERT_EQ(h->wave_format.size(), 18 + block.size());
    // The field at offset 16 gives the number of extra bytes behind the 18-byte structure.
    EXPECT_EQ(le16(h->wave_format, 16), block.size());
    EXPECT_EQ(std::string(h->wave_format.begin() + 18, h->wave_format.end()), block);

    // Headers that do not fit leave the plain information.
    std::string short_info = be16(30) + id + be16(300) + "c";
    Opened s(movie_file(
        one_track("soun", "mp4a", sound_description(0, 2, 16, 44100, esds_atom(0xDD, 0x15, 0, short_info)))));
    ASSERT_NE(s.demuxer, nullptr);
    EXPECT_EQ(s.demuxer->audio_headers[0]->format, fourcc("vrbs"));
    EXPECT_EQ(s.demuxer->audio_headers[0]->codec_data, bytes_of(short_info));
    EXPECT_EQ(s.demuxer->audio_headers[0]->wave_format.size(), 18u);
}

TEST(MovAudioHeader, WaveFormatAndNarrowbandSpeech) {
    Opened o(movie_file(one_track("soun", "twos", sound_description(0, 2, 16, 44100), 1, 44100)));
    ASSERT_NE(o.demuxer, nullptr);
    const std::vector<uint8_t> &w = o.demuxer->audio_headers[0]->wave_format;
    ASSERT_EQ(w.size(), 18u);
    EXPECT_EQ(le16(w, 0), 0u);
    EXPECT_EQ(le16(w, 2), 2u);
    EXPECT_EQ(le32(w, 4), 44100u);
    // 44100 frames of 2 channels with 2 bytes each make 176400 bytes a second.
    EXPECT_EQ(le32(w, 8), 176400u);
    EXPECT_EQ(le16(w, 14), 16u);

    // IMA ADPCM in version 1: the rate from bytes per packet, and the block alignment.
    std::string ima = sound_description(1, 2, 16, 44100, "", {64, 34, 68, 2});
    Opened i(movie_file(one_track("soun", "ima4", ima, 64, 44100)));
    ASSERT_NE(i.demuxer, nullptr);
    const std::vector<uint8_t> &iw = i.demuxer->audio_headers[0]->wave_format;
    // Adding half the divisor rounds to the nearest whole number: 2998800 / 64 is 46856.25, so
    // 46856 is expected.
    EXPECT_EQ(le32(iw, 8), (2u * 44100 * 34 + 32) / 64);
    EXPECT_EQ(le16(iw, 12), 68u);

    Opened n(movie_file(one_track("soun", "samr", sound_description(0, 2, 16, 8000), 160, 8000)));
    ASSERT_NE(n.demuxer, nullptr);
    const AudioStreamHeader *h = n.demuxer->audio_headers[0];
    EXPECT_EQ(h->sample_rate, 8000);
    // The description says two channels of 16 bits, but "samr" is expected as one channel with a
    // sample size of 1.
    EXPECT_EQ(h->channels, 1);
    EXPECT_EQ(h->sample_size, 1);
}

TEST(MovSubHeader, TextAndVobSubTracks) {
    Opened t(movie_file(one_track("text", "tx3g", zeros(40))));
    ASSERT_NE(t.demuxer, nullptr);
    ASSERT_NE(t.demuxer->sub_headers[0], nullptr);
    EXPECT_EQ(t.demuxer->sub_headers[0]->kind, 't');
    EXPECT_EQ(t.demuxer->sub->track_id, 0);
    // Compares pointers: the selected subtitle stream has to share the header kept in sub_headers,
    // not hold another one.
    EXPECT_EQ(t.demuxer->sub->header, t.demuxer->sub_headers[0]);

    std::string palette;
    // Sixteen grey entries from 0 to 0xF0F0F0, each different, so that a palette read from the
    // wrong offset would show up. They start 42 bytes into the description.
    for (uint32_t i = 0; i < 16; i++) palette += be32(0x101010 * i);
    Opened v(movie_file(one_track("text", "mp4s", zeros(42) + palette)));
    ASSERT_NE(v.demuxer, nullptr);
    const SubStreamHeader *h = v.demuxer->sub_headers[0];
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 'v');
    EXPECT_EQ(h->has_palette, 1);
    EXPECT_EQ(h->palette[15], 0x101010u * 15);

    Opened other(movie_file(one_track("text", "abcd", zeros(40))));
    ASSERT_NE(other.demuxer, nullptr);
    // An unknown subtitle format leaves the header null, yet the file still opens. Code that walks
    // sub_headers has to allow for null entries.
    EXPECT_EQ(other.demuxer->sub_headers[0], nullptr);
}
}  // namespace movtest
