// Stream headers made from Matroska tracks: codec mapping, bitmap and wave headers, AAC
// configurations, RealMedia parameters and VobSub private text.

#include <gtest/gtest.h>

#include <string>

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/ebml_writer.h"

namespace {
std::string file_with(const std::vector<MkvTestTrack> &tracks) {
    return mkv_file(mkv_tracks(tracks) + mkv_cluster(0, ""));
}

uint32_t le(const std::vector<uint8_t> &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = value << 8 | bytes.at(at + static_cast<size_t>(i));
    return value;
}

std::string bytes_of(const std::vector<uint8_t> &data) {
    return std::string(data.begin(), data.end());
}

// RealAudio private data: version 5, with the fields the demuxer reads and a codec-data length
// that may claim more than follows.
std::string realaudio_private(uint16_t flavour, uint32_t coded_size, uint16_t rows, uint16_t frame_size,
                              uint16_t sub_packet_size, uint32_t codec_length,
                              const std::string &codec_data) {
    std::string p(78, '\0');
    auto be16 = [&](size_t at, uint32_t v) {
        p[at] = static_cast<char>(v >> 8);
        p[at + 1] = static_cast<char>(v);
    };
    auto be32 = [&](size_t at, uint32_t v) {
        be16(at, v >> 16);
        be16(at + 2, v & 0xFFFF);
    };
    be16(4, 5);
    be16(22, flavour);
    be32(24, coded_size);
    be16(40, rows);
    be16(42, frame_size);
    be16(44, sub_packet_size);
    be32(74, codec_length);
    return p + codec_data;
}
}  // namespace

TEST(MkvStreamHeaders, AacConfigurations) {
    struct Case {
        std::string codec_id;
        double rate;
        uint64_t channels;
        std::string private_data;
        std::string config;
        int sample_rate;
        float frame_duration;
    } cases[] = {
        {"A_AAC/MPEG4/LC/SBR", 24000, 2, "", "\x13\x10\x56\xE5\x98", 48000, 1024.0f / 24000},
        {"A_AAC/MPEG2/MAIN", 44100, 2, "", "\x0A\x10", 44100, 1024.0f / 44100},
        {"A_AAC/MPEG4/LTP", 22050, 1, "", "\x23\x88", 22050, 1024.0f / 22050},
        {"A_AAC", 44100, 2, "\x12\x10", "\x12\x10", 44100, 0},
        // A bare "A_AAC" without private data: low complexity.
        {"A_AAC", 48000, 2, "", "\x11\x90", 48000, 1024.0f / 48000},
    };
    for (const Case &c : cases) {
        MkvOpen open(file_with({{1, 2, c.codec_id, c.private_data, mkv_audio(c.rate, c.channels)}}));
        ASSERT_TRUE(open.demuxer);
        AudioStreamHeader *header = open.demuxer->audio_headers[1];
        ASSERT_TRUE(header) << c.codec_id;
        EXPECT_EQ(header->format, fourcc("MP4A"));
        EXPECT_EQ(bytes_of(header->codec_data), c.config) << c.codec_id;
        EXPECT_EQ(header->sample_rate, c.sample_rate) << c.codec_id;
        EXPECT_EQ(le(header->wave_format, 4, 4), static_cast<uint32_t>(c.sample_rate));
        EXPECT_FLOAT_EQ(open.mkv()->tracks[0]->frame_duration, c.frame_duration) << c.codec_id;
    }
}

TEST(MkvStreamHeaders, VideoBitmapHeaders) {
    const std::string private40(40, '\x07');
    std::string vfw(40, '\0');
    vfw[0] = 40;
    vfw[4] = 0x40;  // width 64
    vfw[8] = 0x30;  // height 48
    vfw.replace(16, 4, "WMV2");
    std::string rv(40, '\0');
    rv.replace(26, 8, "ABCDEFGH");
    struct Case {
        MkvTestTrack track;
        bool header;
        uint32_t format;
        size_t size;
        int width, height;
        int reorder;
    } cases[] = {
        {{1, 1, "V_MPEG4/ISO/AVC", private40, mkv_video(320, 240)}, true, fourcc("avc1"), 80, 320, 240, 1},
        {{1, 1, "V_MPEG1", private40, mkv_video(320, 240)}, true, fourcc("mpg1"), 40, 320, 240, 1},
        {{1, 1, "V_MS/VFW/FOURCC", std::string(39, '\0'), mkv_video(320, 240)}, false, 0, 0, 0, 0, 0},
        {{1, 1, "V_MS/VFW/FOURCC", vfw, ""}, true, fourcc("WMV2"), 40, 64, 48, 0},
        {{1, 1, "V_REAL/RV40", rv,
          ebml_element(MKV_ID_VIDEO,
                       ebml_uint(MKV_ID_DISPLAY_WIDTH, 4) + ebml_uint(MKV_ID_DISPLAY_HEIGHT, 3))},
         true,
         fourcc("RV40"),
         54,
         4,
         3,
         0},
        // A codec id no table knows: a header without compression, named by the id.
        {{1, 1, "V_FOO", "", mkv_video(320, 240)}, true, 0, 40, 320, 240, 0},
    };
    for (const Case &c : cases) {
        MkvOpen open(file_with({c.track}));
        // A track left out is named, and with nothing else to play the file is refused for it.
        if (!c.header) {
            EXPECT_FALSE(open.demuxer) << c.track.codec_id;
            EXPECT_NE(demuxer_refusal().find("the picture track 1 (" + c.track.codec_id +
                                             ") lacks the codec private data it needs"),
                      std::string::npos)
                << demuxer_refusal();
            continue;
        }
        ASSERT_TRUE(open.demuxer);
        VideoStreamHeader *header = open.demuxer->video_headers[1];
        ASSERT_EQ(header != nullptr, c.header) << c.track.codec_id;
        if (!header) continue;
        EXPECT_EQ(header->format, c.format) << c.track.codec_id;
        EXPECT_EQ(header->bitmap_header.size(), c.size) << c.track.codec_id;
        EXPECT_EQ(le(header->bitmap_header, 0, 4), c.size) << c.track.codec_id;
        EXPECT_EQ(le(header->bitmap_header, 16, 4), c.format);
        EXPECT_EQ(header->display_width, c.width);
        EXPECT_EQ(header->display_height, c.height);
        EXPECT_EQ(open.mkv()->tracks[0]->reorder, c.reorder) << c.track.codec_id;
        // No FrameRate or DefaultDuration: 25 in the header and in the track.
        EXPECT_EQ(header->frame_rate, 25.0f);
        EXPECT_EQ(open.mkv()->tracks[0]->frame_rate, 25.0f);
    }
    // The RealVideo header carries the private bytes from offset 26 behind the 40 bytes.
    MkvOpen real(file_with({cases[4].track}));
    EXPECT_EQ(bytes_of(real.demuxer->video_headers[1]->bitmap_header).substr(40, 8), "ABCDEFGH");
    EXPECT_EQ(real.mkv()->tracks[0]->realmedia, 1);
}

TEST(MkvStreamHeaders, AudioWaveFormats) {
    struct Case {
        MkvTestTrack track;
        bool header;
        uint32_t format;
        size_t wave_size;
        uint32_t bytes_per_second, block_align;
    } cases[] = {
        {{1, 2, "A_PCM/INT/BIG", "", mkv_audio(44100, 2, 16)}, true, fourcc("twos"), 18, 176400, 45328},
        {{1, 2, "A_PCM/INT/LIT", "", mkv_audio(8000, 1, 8)}, true, 1, 18, 16000, 16000},
        // IEEE floats: 32 bits, also when the track gives no depth; 64 as the PCM decoder's "46lf".
        {{1, 2, "A_PCM/FLOAT/IEEE", "", mkv_audio(48000, 2, 32)}, true, 3, 18, 384000, 8},
        {{1, 2, "A_PCM/FLOAT/IEEE", "", mkv_audio(44100, 1)}, true, 3, 18, 176400, 4},
        {{1, 2, "A_PCM/FLOAT/IEEE", "", mkv_audio(48000, 2, 64)}, true, fourcc("46lf"), 18, 768000, 16},
        {{1, 2, "A_MPEG/L3", "", mkv_audio(44100, 2)}, true, 0x55, 18, 16000, 1152},
        {{1, 2, "A_AC3", "", mkv_audio(48000, 2)}, true, 0x2000, 0, 0, 0},
        {{1, 2, "A_VORBIS", "", mkv_audio(44100, 2)}, false, 0, 0, 0, 0},  // no private data
        {{1, 2, "A_VORBIS", "xiph", mkv_audio(44100, 2)}, true, fourcc("vrbs"), 22, 0, 0},
        {{1, 2, "A_FOO", std::string(10, 'x'), mkv_audio(44100, 2)}, true, 0, 18, 0, 0},
        {{1, 2, "A_MS/ACM", std::string(17, 'x'), mkv_audio(44100, 2)}, false, 0, 0, 0, 0},
        {{1, 2, "A_REAL/COOK", std::string(55, 'x'), mkv_audio(44100, 2)}, false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        MkvOpen open(file_with({c.track}));
        if (!c.header) {
            EXPECT_FALSE(open.demuxer) << c.track.codec_id;
            EXPECT_NE(demuxer_refusal().find("the sound track 1 (" + c.track.codec_id +
                                             ") lacks the codec private data it needs"),
                      std::string::npos)
                << demuxer_refusal();
            continue;
        }
        ASSERT_TRUE(open.demuxer);
        AudioStreamHeader *header = open.demuxer->audio_headers[1];
        ASSERT_EQ(header != nullptr, c.header) << c.track.codec_id;
        if (!header) continue;
        EXPECT_EQ(header->format, c.format) << c.track.codec_id;
        ASSERT_EQ(header->wave_format.size(), c.wave_size) << c.track.codec_id;
        if (c.wave_size == 0) continue;
        EXPECT_EQ(le(header->wave_format, 8, 4), c.bytes_per_second) << c.track.codec_id;
        EXPECT_EQ(le(header->wave_format, 12, 2), c.block_align) << c.track.codec_id;
    }
    // A wave format in the private data comes through with its extra bytes.
    std::string acm(22, '\0');
    acm[0] = 0x61, acm[1] = 0x01;  // 0x161
    acm[2] = 2;
    acm[4] = 0x44, acm[5] = 0xAC;  // 44100
    acm.replace(18, 4, "EXTR");
    MkvOpen open(file_with({{1, 2, "A_MS/ACM", acm, ebml_element(MKV_ID_AUDIO, "")}}));
    AudioStreamHeader *header = open.demuxer->audio_headers[1];
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, 0x161u);
    EXPECT_EQ(header->channels, 1);  // the Audio element sets 1 channel as it begins
    EXPECT_EQ(le(header->wave_format, 16, 2), 4u);
    EXPECT_EQ(bytes_of(header->wave_format).substr(18), "EXTR");
}

// An extensible wave format in the private data whose sub-format is PCM keeps its own rates: 24-bit
// samples are three bytes each, not the two the PCM codec ids give.
TEST(MkvStreamHeaders, ExtensiblePcmKeepsItsOwnRates) {
    std::string acm(18 + 22, '\0');
    const auto put = [&acm](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; i++) acm[at + i] = static_cast<char>(value >> (8 * i));
    };
    put(0, 0xFFFE, 2);
    put(2, 2, 2);
    put(4, 48000, 4);
    put(8, 288000, 4);
    put(12, 6, 2);
    put(14, 24, 2);
    put(16, 22, 2);
    put(18, 24, 2);  // valid bits
    put(20, 3, 4);   // channel mask
    // The PCM sub-format: the tag in front of the tag family's GUID.
    acm.replace(24, 16, std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16));
    MkvOpen open(file_with({{1, 2, "A_MS/ACM", acm, ebml_element(MKV_ID_AUDIO, "")}}));
    ASSERT_TRUE(open.demuxer);
    const AudioStreamHeader *header = open.demuxer->audio_headers[1];
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, 1u);
    EXPECT_EQ(header->sample_size, 3);
    EXPECT_EQ(le(header->wave_format, 8, 4), 288000u);
    EXPECT_EQ(le(header->wave_format, 12, 2), 6u);
    EXPECT_EQ(le(header->wave_format, 14, 2), 24u);
}

// A track whose codec id gives no tag keeps its header, named as the table of codings names the
// id, else by the id as the file gives it (printable and bounded), and no decoder is tried for
// it: its format 0 is the PCM row's.
TEST(MkvStreamHeaders, UnknownCodecIdsNameTheirTracks) {
    codec_tables_init();
    struct Case {
        uint64_t type;
        std::string codec_id, private_data, name;
    } cases[] = {
        {2, "A_OPUS", "OpusHead" + std::string(11, '\x01'), "Opus"},
        {2, "A_EAC3", "", "E-AC-3"},
        {2, "A_FOO", std::string(60, 'x'), "A_FOO"},  // past the RealAudio minimum
        {2, "A_REAL/XYZ", std::string(60, 'x'), "A_REAL/XYZ"},
        {2,
         "A_\x01\xFF \x7F"
         "B",
         "", "A_????B"},
        {2, "A_" + std::string(40, 'L'), "", "A_" + std::string(30, 'L') + "..."},
        {2, "", "", "no codec ID"},
        {1, "V_VP8", "", "VP8"},
        {1, "V_VP9X", "", "V_VP9X"},
        {1, "V_REAL/RV40", std::string(33, 'x'), "V_REAL/RV40"},  // too short for RealVideo
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codec_id));
        const std::string extra = c.type == 1 ? mkv_video(320, 240) : mkv_audio(48000, 2);
        MkvOpen open(file_with({{1, c.type, c.codec_id, c.private_data, extra}}));
        ASSERT_TRUE(open.demuxer);
        if (c.type == 1) {
            VideoStreamHeader *header = open.demuxer->video_headers[1];
            ASSERT_TRUE(header);
            EXPECT_EQ(header->codec_name, c.name);
            EXPECT_EQ(header->format, 0u);
            EXPECT_EQ(open.demuxer->video->header, header);
            continue;
        }
        AudioStreamHeader *header = open.demuxer->audio_headers[1];
        ASSERT_TRUE(header);
        EXPECT_EQ(header->codec_name, c.name);
        EXPECT_EQ(header->format, 0u);
        EXPECT_EQ(header->sample_rate, 48000);
        EXPECT_EQ(header->channels, 2);
        EXPECT_EQ(open.demuxer->audio->header, header);
        EXPECT_EQ(open.mkv()->tracks[0]->realmedia, 0);
        EXPECT_EQ(adec_init_best(header, nullptr, nullptr), 0);
        EXPECT_EQ(header->initialised, 0);
    }
}

TEST(MkvStreamHeaders, FlacHeaderIsQueuedFirst) {
    struct Case {
        std::string private_data;
        std::string packet;
    } cases[] = {
        {"fLaC\x00\x00\x00\x22" + std::string(34, 's'), "fLaC\x00\x00\x00\x22" + std::string(34, 's')},
        {"junk", "fLaC"},
    };
    for (const Case &c : cases) {
        MkvOpen open(file_with({{1, 2, "A_FLAC", c.private_data, mkv_audio(44100, 2)}}));
        ASSERT_TRUE(open.demuxer);
        auto packets = open.take_queued();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].data, c.packet);
        EXPECT_EQ(packets[0].pts, 0.0);
        EXPECT_TRUE(open.demuxer->audio_headers[1]->wave_format.empty());
    }
}

TEST(MkvStreamHeaders, RealAudioParameters) {
    struct Case {
        std::string codec_id;
        std::string private_data;
        bool header;
        uint32_t bytes_per_second;
        uint32_t block_align;
        std::string codec_data;
    } cases[] = {
        {"A_REAL/COOK", realaudio_private(2, 100, 2, 8, 4, 3, "abc"), true, 2024, 4, "abc"},
        // A flavour beyond the table has no known rate; a codec-data length beyond the private
        // data copies what is there.
        {"A_REAL/COOK", realaudio_private(40, 100, 2, 8, 4, 1000, "abc"), true, 0, 4, "abc"},
        {"A_REAL/SIPR", realaudio_private(1, 20, 2, 48, 4, 0, ""), true, 1062, 20, ""},
        {"A_REAL/28_8", realaudio_private(0, 4, 4, 8, 1, 0, ""), true, 3600, 4, ""},
        {"A_REAL/DNET", realaudio_private(0, 0, 0, 0, 0, 0, ""), true, 0, 0, ""},
        // Layouts whose copies would leave the group buffer are not played.
        {"A_REAL/COOK", realaudio_private(2, 100, 2, 8, 3, 0, ""), false, 0, 0, ""},  // 8 not a multiple of 3
        {"A_REAL/COOK", realaudio_private(2, 100, 0, 8, 4, 0, ""), false, 0, 0, ""},  // no rows
        {"A_REAL/ATRC", realaudio_private(2, 100, 2, 8, 0, 0, ""), false, 0, 0, ""},  // block align 0
        {"A_REAL/28_8", realaudio_private(0, 40, 4, 8, 1, 0, ""), false, 0, 0, ""},   // rows overrun
    };
    for (const Case &c : cases) {
        MkvOpen open(file_with({{1, 2, c.codec_id, c.private_data, mkv_audio(8000, 1)}}));
        if (!c.header) {
            EXPECT_FALSE(open.demuxer) << testing::PrintToString(c.private_data.substr(20, 26));
            EXPECT_NE(demuxer_refusal().find("the sound track 1 (" + c.codec_id +
                                             ") has codec private data that cannot be used"),
                      std::string::npos)
                << demuxer_refusal();
            continue;
        }
        ASSERT_TRUE(open.demuxer);
        AudioStreamHeader *header = open.demuxer->audio_headers[1];
        ASSERT_TRUE(header);
        EXPECT_EQ(le(header->wave_format, 8, 4), c.bytes_per_second);
        EXPECT_EQ(le(header->wave_format, 12, 2), c.block_align);
        EXPECT_EQ(bytes_of(header->wave_format).substr(18), c.codec_data);
        EXPECT_EQ(le(header->wave_format, 16, 2), c.codec_data.size());
        EXPECT_EQ(open.mkv()->tracks[0]->realmedia, 1);
    }
}

TEST(MkvStreamHeaders, VobSubPrivateText) {
    std::string palette = "palette: ";
    for (int i = 0; i < 16; i++) palette += (i ? ", " : "") + std::string(i == 0 ? "ff0000" : "000000");
    const std::string text = "# VobSub\r\nsize: 720x576\n\n" + palette +
                             "\ncustom colors: ON, tridx: 1000, colors: 000001, 000002, 000003, 000004\n"
                             "forced subs: on\n";
    MkvOpen open(file_with({{3, 17, "S_VOBSUB", text, ""}}));
    ASSERT_TRUE(open.demuxer);
    SubStreamHeader *header = open.demuxer->sub_headers[3];
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, 'v');
    EXPECT_EQ(header->frame_width, 720);
    EXPECT_EQ(header->frame_height, 576);
    EXPECT_EQ(header->has_palette, 1);
    // Red: Y 38, V 255 (clamped), U 106.
    EXPECT_EQ(header->palette[0], (38u << 16) | (255u << 8) | 106u);
    EXPECT_EQ(header->palette[1], (0u << 16) | (128u << 8) | 128u);
    EXPECT_EQ(header->custom_colour_count, 4);
    EXPECT_EQ(header->custom_colours[3], 4u);
    EXPECT_EQ(header->forced_only, 1);
    EXPECT_FALSE(open.mkv()->tracks[0]->private_data.empty());
    EXPECT_EQ(open.demuxer->sub->track_id, -2);

    // Fifteen palette values: the private data is dropped and the palette marked absent.
    std::string short_palette = palette.substr(0, palette.rfind(','));
    MkvOpen fifteen(file_with({{3, 17, "S_VOBSUB", "size: 720x576\n" + short_palette + "\n", ""}}));
    EXPECT_EQ(fifteen.demuxer->sub_headers[3]->has_palette, 0);
    EXPECT_TRUE(fifteen.mkv()->tracks[0]->private_data.empty());
}
