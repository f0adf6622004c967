// What the built-in tables decide: for each device model, the driver (and, for "avdec", the
// library decoder) that every codec the player meets is handed to.

#include "decode/codec_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "base/audio_formats.h"
#include "base/coding_names.h"
#include "decode/device_model.h"

namespace {
class CodecTablesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        device_model = -1;
        codec_tables_init();
    }
};

struct Pick {
    const char *driver;   // null: nothing plays it
    const char *library;  // the codec library's decoder, for "avdec"
};

std::string describe(const CodecEntry *entry) {
    if (!entry) return "(none)";
    return std::string(entry->driver) + "/" + (entry->library_codec_name ? entry->library_codec_name : "");
}

std::string describe(const Pick &pick) {
    if (!pick.driver) return "(none)";
    return std::string(pick.driver) + "/" + pick.library;
}
}  // namespace

TEST_F(CodecTablesTest, EachModelHandsEveryVideoCodecToItsDriver) {
    // Only models 3 and 6 are fast enough for the MPEG-4 library and for VP6.
    struct Case {
        uint32_t tag;
        Pick fast;
        Pick slow;
    } cases[] = {
        {fourcc("XVID"), {"mpeg4d", "mpeg4"}, {"avdec", "mpeg4"}},
        {fourcc("DX50"), {"mpeg4d", "mpeg4"}, {"avdec", "mpeg4"}},
        {fourcc("mp4v"), {"mpeg4d", "mpeg4"}, {"avdec", "mpeg4"}},
        {0x10000004, {"mpeg4d", "mpeg4"}, {"avdec", "mpeg4"}},
        {fourcc("avc1"), {"avdec", "h264"}, {"avdec", "h264"}},
        {fourcc("H264"), {"avdec", "h264"}, {"avdec", "h264"}},
        {0x10000005, {"avdec", "h264"}, {"avdec", "h264"}},
        {fourcc("WMV1"), {"wmvd", ""}, {"wmvd", ""}},
        {fourcc("WMV3"), {"wmvd", ""}, {"wmvd", ""}},
        {fourcc("FLV1"), {"avdec", "flv"}, {"avdec", "flv"}},
        {fourcc("VP62"), {"avdec", "vp6"}, {nullptr, nullptr}},
        {fourcc("VP6F"), {"avdec", "vp6f"}, {nullptr, nullptr}},
        {fourcc("RV40"), {"realvideo", ""}, {"realvideo", ""}},
        {fourcc("MJPG"), {nullptr, nullptr}, {nullptr, nullptr}},
        // The MP4 demuxer's format for JPEG pictures behind "mp4v".
        {fourcc("jpeg"), {nullptr, nullptr}, {nullptr, nullptr}},
    };
    for (int model : {-1, 1, 2, 3, 4, 5, 6, 7}) {
        device_model = model;
        codec_tables_init();
        const bool fast = model == 3 || model == 6;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << " fourcc 0x" << std::hex << c.tag);
            EXPECT_EQ(describe(codec_find_video(c.tag, nullptr, nullptr, 0)),
                      describe(fast ? c.fast : c.slow));
        }
    }
}

TEST_F(CodecTablesTest, EveryModelHandsAudioToTheSameDrivers) {
    struct Case {
        uint32_t tag;
        const char *driver;
    } cases[] = {
        {0x55, "mp3d"},
        {fourcc("LAME"), "mp3d"},
        {fourcc("mp4a"), "aacd"},
        {0xff, "aacd"},
        {0x160, "wmad"},
        {0x163, "wmad"},
        {0x1, "pcm"},
        {0xfffe, "pcm"},
        {0x0, "pcm"},
        {fourcc("twos"), "pcm"},
        // The MP4 demuxer's formats for AAC with parametric stereo and for USAC.
        {audio_format_aac_ps, "aacd"},
        {audio_format_usac, nullptr},
        {fourcc("cook"), "realaudio"},
        {0x2000, nullptr},
    };
    for (int model : {-1, 1, 3, 6, 7}) {
        device_model = model;
        codec_tables_init();
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << " tag 0x" << std::hex << c.tag);
            const CodecEntry *entry = codec_find_audio(c.tag, nullptr, nullptr, 0);
            EXPECT_EQ(entry ? std::string(entry->driver) : "(none)", c.driver ? c.driver : "(none)");
        }
    }
}

// A line about a track names its coding, never the description of the decoder that lists it:
// every FourCC and tag of the tables has a coding's name (the PCM row's 0 stands for no format,
// and its 0xFFFE for an extensible format, whose sub-format names the coding).
TEST_F(CodecTablesTest, EveryFormatOfTheTablesHasACodingsName) {
    auto check = [](const CodecEntry *table, int count, int audio) {
        for (int index = 0; index < count; ++index) {
            for (uint32_t tag : table[index].fourcc) {
                if (tag == codec_empty_slot || (audio && (tag == 0 || tag == 0xFFFE))) continue;
                SCOPED_TRACE(testing::Message() << table[index].name << " tag 0x" << std::hex << tag);
                EXPECT_NE(coding_name(tag, audio), nullptr);
            }
        }
    };
    check(codec_video_table_fast, 7, 0);
    check(codec_video_table_slow, 5, 0);
    check(codec_audio_table, 5, 1);
}
