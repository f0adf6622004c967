/*
 * Exercises the path from choosing a codec entry to showing a picture, with a fake driver at one
 * end and a fake output at the other. All tests but the last share a fixture holding a stream
 * header and an open "vo" filter chain; a FakeDecoders object supplies the codec entries, and
 * vdec_init_best or vdec_init_driver then selects, initialises and configures. What happened is
 * read back from the header and from global records of the driver and the output, which the
 * fixture clears between tests. vdec_uninit releases the filter chain too, so a test that loops
 * over cases has to open a new one for the next round. The last test feeds the same path from a
 * scripted demuxer.
 */
#include "decode/video_decoder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "demux/video_reader.h"
#include "engine/player_state.h"
#include "stream/stream.h"
#include "tests/support/fake_decoders.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/testfmt.h"

namespace {
// Builds a bare 40-byte bitmap header: its own size at 0, width at 4, height at 8 and compression
// at 16, with every other field zero.
std::vector<uint8_t> bitmap_header(int32_t width, int32_t height, uint32_t compression) {
    std::vector<uint8_t> bytes(40, 0);
    // Writes little-endian whatever the host's byte order: 320 is 0x140 and becomes 40 01 00 00 in
    // hex.
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 40);
    put(4, static_cast<uint32_t>(width));
    put(8, static_cast<uint32_t>(height));
    put(16, compression);
    return bytes;
}

// Reads back a field that put wrote; at + 3 must lie inside the vector. The top byte is widened to
// unsigned before the shift, since in an int it could run into the sign bit.
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Every entry made here handles the FourCC "FAKE", so the entries of a test compete for the same
// track and differ only in name, driver, status, flags and output formats.
CodecEntry row(const char *name, const char *driver, int status = 1, int16_t flags = 0,
               std::initializer_list<uint32_t> formats = {fourcc("YV12"), fourcc("I420"), fourcc("YUY2")}) {
    CodecEntry entry = codec_entry(name, name, "", driver, {fourcc("FAKE")}, formats);
    entry.status = static_cast<int16_t>(status);
    entry.flags = flags;
    return entry;
}

// The header is built by hand and has no bitmap header unless a test adds one, so sizes come from
// the 320x240 display fields.
class VideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_video_output_reset();
        vo_setup_count = 0;
        header.format = fourcc("FAKE");
        header.display_width = 320;
        header.display_height = 240;
        // The output reaches the "vo" filter under the key "_oldargs_", and the null pair ends the
        // list.
        const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
        header.first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));
        ASSERT_NE(header.first_filter, nullptr);
    }
    void TearDown() override {
        // The decoder goes first because it releases the chain on the way. After a successful init
        // first_filter is then null, and the next call covers a chain that is still there.
        vdec_uninit(&header);
        vfilter_uninit_chain(header.first_filter);
        fake_video_output_reset();
        vo_setup_count = 0;
        // These globals outlive the header, so they are put back here or the next test would start
        // with this one's values.
        vdec_output_caps = 0;
        player_state_reset();
    }
    std::string chosen() const { return header.codec ? header.codec->name : "none"; }
    FakeVideoOutput &output() { return fake_video_output_state(); }

    VideoStreamHeader header;
};
}  // namespace

// Walks the selection rules. By default a higher status wins and a negative one is never used;
// naming an entry admits status -1 but not -2, a leading plus admits even that, and a leading
// minus rules the entry out. An entry whose driver does not exist is passed over.
TEST_F(VideoDecoderTest, SelectionFromCodecListAndStatus) {
    struct Case {
        const char *what;
        std::vector<CodecEntry> rows;
        // Both name lists end with a null pointer; a row without a list passes a null list
        // instead.
        std::vector<const char *> codecs;  // empty: the default list
        std::vector<const char *> drivers;
        const char *expected;  // "none" when nothing initialises
    } cases[] = {
        {"absent driver skipped", {row("real", "realvideo"), row("fake", "fakevd")}, {}, {}, "fake"},
        {"only absent drivers", {row("real", "realvideo")}, {}, {}, "none"},
        {"higher status first", {row("plain", "fakevd"), row("good", "fakevd", 2)}, {}, {}, "good"},
        {"status below 0 never by default", {row("broken", "fakevd", -1)}, {}, {}, "none"},
        {"named entry", {row("a", "fakevd"), row("b", "fakevd")}, {"b", nullptr}, {}, "b"},
        {"named entry of status -1", {row("a", "fakevd", -1)}, {"a", nullptr}, {}, "a"},
        {"named entry below -1 refused", {row("a", "fakevd", -2)}, {"a", nullptr}, {}, "none"},
        {"plus forces the entry", {row("a", "fakevd", -2)}, {"+a", nullptr}, {}, "a"},
        {"minus rules out", {row("a", "fakevd"), row("b", "fakevd")}, {"-a", "", nullptr}, {}, "b"},
        {"driver list first",
         {row("a", "realvideo"), row("b", "fakevd")},
         {"", nullptr},
         {"realvideo", "fakevd", nullptr},
         "b"},
        {"unknown name", {row("a", "fakevd")}, {"zzz", nullptr}, {}, "none"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDecoders fakes(c.rows, {});
        int result = vdec_init_best(&header, c.codecs.empty() ? nullptr : c.codecs.data(),
                                    c.drivers.empty() ? nullptr : c.drivers.data());
        // The bool compares as 0 or 1, so a success has to return exactly 1.
        EXPECT_EQ(result, std::string(c.expected) != "none");
        EXPECT_EQ(header.initialised, result);
        if (result) {
            EXPECT_EQ(chosen(), c.expected);
            EXPECT_EQ(current_vdec_driver, &fake_video_decoder);
        }
        vdec_uninit(&header);
        // vdec_uninit released the chain; the next case needs one.
        const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
        if (!header.first_filter) header.first_filter = vfilter_open_filter(nullptr, "vo", args);
    }
}

// The entry has status 0 and the call asks for 1. The plain name is refused, and the same call
// with a plus accepts it.
TEST_F(VideoDecoderTest, ForcingOnlyLiftsTheStatusTest) {
    FakeDecoders fakes({row("slow", "fakevd", 0)}, {});
    EXPECT_EQ(vdec_init_driver(&header, "slow", nullptr, 1), 0);
    EXPECT_EQ(vdec_init_driver(&header, "+slow", nullptr, 1), 1);
    EXPECT_EQ(chosen(), "slow");
}

TEST_F(VideoDecoderTest, AbsentDriverMarksItsEntryTried) {
    FakeDecoders fakes({row("real", "realvideo"), row("fake", "fakevd")}, {});
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    // Entries are marked as tried even when their driver is missing, so both carry the mark while
    // the fake driver saw a single init.
    EXPECT_TRUE(fakes.video[0].flags & codec_flag_tried);
    EXPECT_TRUE(fakes.video[1].flags & codec_flag_tried);
    EXPECT_EQ(fakevd_state().inits, 1);
}

// The first entry's init sees an enlarged size. When it fails, the header must get the original
// size back, or the second entry would start from 112x64.
TEST_F(VideoDecoderTest, FailedInitRestoresTheSizeAndTriesTheNextEntry) {
    // Flag value 2 makes the first entry round up to multiples of 16: 100 becomes 112 (7 times 16)
    // and 50 becomes 64 (4 times 16).
    FakeDecoders fakes({row("aligned", "fakevd", 1, 2), row("plain", "fakevd")}, {});
    // Only the first init fails; the second one succeeds.
    fakevd_state().failing_inits = 1;
    header.bitmap_header = bitmap_header(100, 50, fourcc("FAKE"));
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(chosen(), "plain");
    // The first entry asked for sizes in whole macroblocks.
    EXPECT_EQ(fakevd_state().init_sizes, (std::vector<std::pair<int, int>>{{112, 64}, {100, 50}}));
    // The bitmap header itself is restored as well, not just the size given to the driver.
    EXPECT_EQ(le32(header.bitmap_header, 4), 100u);
    EXPECT_EQ(le32(header.bitmap_header, 8), 50u);
    ASSERT_FALSE(output().configs.empty());
    EXPECT_EQ(output().configs.back().width, 100u);
}

// The entry maps the track's FourCC to another one for its driver. The mapped value goes into the
// bitmap header's compression field, while header.format keeps what the demuxer set.
TEST_F(VideoDecoderTest, FourccMapRewritesTheBitmapCompression) {
    CodecEntry mapped =
        codec_entry("mapped", "mapped", "", "fakevd", {{fourcc("FAKE"), fourcc("fake")}}, {fourcc("YV12")});
    FakeDecoders fakes({mapped}, {});
    header.bitmap_header = bitmap_header(64, 48, fourcc("FAKE"));
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(le32(header.bitmap_header, 16), fourcc("fake"));
    EXPECT_EQ(header.format, fourcc("FAKE"));
}

TEST_F(VideoDecoderTest, ShortBitmapHeaderCountsAsNone) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    // Bytes 4 to 11 would read as a width and height of -1. With fewer than 40 bytes they are not
    // consulted, and the size falls back to the header's 320x240.
    header.bitmap_header = std::vector<uint8_t>(12, 0xFF);
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(fakevd_state().init_sizes, (std::vector<std::pair<int, int>>{{320, 240}}));
    EXPECT_EQ(header.bitmap_header, std::vector<uint8_t>(12, 0xFF));
}

// The display size only ever grows. The width is height times aspect, kept even: 240 * 16 / 9 is
// 426.67 and gives 426, while 100 * 1.21 is 121 and gives 122. If that falls below the coded
// width, the height is stretched instead: at 0.5 the width would be 120, so it stays 320 and the
// height becomes 320 / 0.5 = 640.
TEST_F(VideoDecoderTest, OutputDisplaySizeFollowsTheAspect) {
    struct Case {
        // Takes precedence over the driver's aspect, as the row with 2.0 and 1.0 shows by giving
        // 480. 0 means not known, and values as extreme as 0.005 or 1e30 leave the size alone.
        float stream_aspect;
        float driver_aspect;
        int width, height;
        uint32_t display_width, display_height;
    } cases[] = {
        {16.0f / 9, 0, 320, 240, 426, 240}, {4.0f / 3, 0, 320, 240, 320, 240},
        {1.0f, 0, 320, 240, 320, 320},      {0, 0, 320, 240, 320, 240},
        {0.5f, 0, 320, 240, 320, 640},      {1.21f, 0, 100, 100, 122, 100},
        {0, 2.0f, 320, 240, 480, 240},      {2.0f, 1.0f, 320, 240, 480, 240},
        {0.005f, 0, 320, 240, 320, 240},    {1e30f, 0, 320, 240, 320, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stream_aspect << " at " << c.width << "x" << c.height);
        FakeDecoders fakes({row("fake", "fakevd")}, {});
        fake_video_output_reset();
        header.display_width = c.width;
        header.display_height = c.height;
        header.stream_aspect = c.stream_aspect;
        header.aspect = c.driver_aspect;
        ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
        ASSERT_EQ(output().configs.size(), 1u);
        const FakeVideoConfig &config = output().configs[0];
        EXPECT_EQ(config.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(config.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(config.display_width, c.display_width);
        EXPECT_EQ(config.display_height, c.display_height);
        EXPECT_EQ(config.flags, 0u);
        vdec_uninit(&header);
        const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
        // The chain is certainly gone here, since the init above was asserted to succeed, so no
        // check is needed.
        header.first_filter = vfilter_open_filter(nullptr, "vo", args);
    }
}

// The first listed format that both driver and output accept is taken.
TEST_F(VideoDecoderTest, OutputFormatChoice) {
    struct Case {
        const char *what;
        // What the fake driver says about a format; the rows with an empty map show that a format
        // not listed here can still be chosen.
        std::map<uint32_t, int> driver_answers;
        std::initializer_list<uint32_t> formats;
        // Counts positions in the entry's format list with empty slots included, so YUY2 behind
        // one empty slot is index 1.
        int index;  // -1: configuration fails
        int caps;
    } cases[] = {
        {"YV12 first", {}, {fourcc("YV12"), fourcc("I420"), fourcc("YUY2")}, 0, 0x401},
        {"driver says yes", {{fourcc("YV12"), 1}}, {fourcc("YV12"), fourcc("I420")}, 0, 0x401},
        {"driver refuses YV12", {{fourcc("YV12"), 0}}, {fourcc("YV12"), fourcc("I420")}, 1, 0x401},
        {"empty slots skipped", {}, {codec_empty_slot, fourcc("YUY2")}, 1, 1},
        {"driver refuses all",
         {{fourcc("YV12"), 0}, {fourcc("I420"), 0}},
         {fourcc("YV12"), fourcc("I420")},
         -1,
         0},
        {"no formats", {}, {}, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CodecEntry entry = codec_entry("fake", "fake", "", "fakevd", {fourcc("FAKE")}, c.formats);
        FakeDecoders fakes({entry}, {});
        fakevd_state().format_answers = c.driver_answers;
        vdec_output_caps = 0;
        vo_setup_count = 0;
        int result = vdec_init_best(&header, nullptr, nullptr);
        EXPECT_EQ(result, c.index >= 0);
        if (c.index >= 0) {
            EXPECT_EQ(header.output_format_index, c.index);
            EXPECT_EQ(header.filter_state, 1);
            EXPECT_EQ(vdec_output_caps, c.caps);
            EXPECT_EQ(vo_setup_count, 1);
        } else {
            // The driver does get initialised before the formats are found wanting, but the output
            // is never set up.
            EXPECT_EQ(fakevd_state().inits, 1);
            EXPECT_EQ(vo_setup_count, 0);
        }
        vdec_uninit(&header);
        // Depending on how the case ended, the old chain may still be in place; opening another
        // over it would lose it.
        if (!header.first_filter) {
            const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
            header.first_filter = vfilter_open_filter(nullptr, "vo", args);
        }
    }
}

TEST_F(VideoDecoderTest, NothingAcceptableFailsTheChain) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    VideoFilter *vo = header.first_filter;
    // Changed only after a first successful init, and covering all three formats of the entry, so
    // the second configuration has nothing left to choose.
    fakevd_state().format_answers = {{fourcc("YV12"), 0}, {fourcc("I420"), 0}, {fourcc("YUY2"), 0}};
    EXPECT_EQ(vdec_config_output(&header, 64, 64, fourcc("YV12")), 0);
    EXPECT_EQ(header.filter_state, -1);
    // No "scale" filter exists to convert, so the chain is left as it was.
    EXPECT_EQ(header.first_filter, vo);
    EXPECT_EQ(vo->next, nullptr);
    // Still the count from the first configuration.
    EXPECT_EQ(vo_setup_count, 1);
}

TEST_F(VideoDecoderTest, ConfigWithoutASizeChangesNothing) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    // Keeps the fake driver from configuring the output inside its init, which leaves filter_state
    // at 0 for the calls below.
    fakevd_state().config_at_init = false;
    header.display_height = 0;
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    // With no height in the call or in the header there is no size to use, and the state stays 0
    // rather than turning to -1 as for a refused format.
    EXPECT_EQ(vdec_config_output(&header, 0, 0, fourcc("YV12")), 0);
    EXPECT_EQ(header.filter_state, 0);
    // The height alone is enough here, because the header still has a display width of 320.
    EXPECT_EQ(vdec_config_output(&header, 0, 120, fourcc("YV12")), 1);
    EXPECT_EQ(header.filter_state, 1);
    EXPECT_EQ(output().configs.back().height, 120u);
}

TEST_F(VideoDecoderTest, DecodeKeepsDroppedFramesAndPtsToItself) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    header.pts = 3.25;
    const uint8_t frame[4] = {9, 9, 9, 9};
    // Dropped frames still go to the driver, which may need them for later pictures; the caller
    // just gets no image for them.
    for (int drop : {1, 2}) EXPECT_EQ(vdec_decode(&header, frame, 4, drop, 7.0), nullptr);
    EXPECT_EQ(fakevd_state().decodes, 2);
    EXPECT_EQ(fakevd_state().last_drop, 2);
    ImageBuffer *image = vdec_decode(&header, frame, 4, 0, 7.0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->planes[0][0], 9);
    // The time stamp passed in, 7.0, must neither replace the header's own nor be queued.
    EXPECT_EQ(header.pts, 3.25);
    EXPECT_EQ(header.buffered_pts_count, 0);
    fakevd_state().no_image = true;
    EXPECT_EQ(vdec_decode(&header, frame, 4, 0, 7.0), nullptr);
}

TEST_F(VideoDecoderTest, RequestsReachDriverAndChain) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    // Init sends requests of its own, which would get in the way of the exact list compared below.
    fakevd_state().requests.clear();
    vdec_resync(&header);
    EXPECT_EQ(fakevd_state().resyncs, 1);
    EXPECT_EQ(vdec_query_max_quality(&header), 0);
    vdec_set_quality(&header, 3);
    // The screen output has no equalizer and neither has the fake driver.
    EXPECT_EQ(vdec_set_colors(&header, "hue", 10), 0);
    // The equalizer request is in the list although the call returned 0, so the colour change did
    // get as far as the driver.
    EXPECT_EQ(fakevd_state().requests, (std::vector<int>{VDCTRL_RESYNC, VDCTRL_QUERY_MAX_QUALITY,
                                                         VDCTRL_SET_QUALITY, VDCTRL_SET_EQUALIZER}));
}

TEST_F(VideoDecoderTest, UninitReleasesDriverAndChain) {
    FakeDecoders fakes({row("fake", "fakevd")}, {});
    ASSERT_EQ(vdec_init_best(&header, nullptr, nullptr), 1);
    vdec_uninit(&header);
    EXPECT_EQ(header.initialised, 0);
    EXPECT_EQ(header.first_filter, nullptr);
    EXPECT_EQ(fakevd_state().uninits, 1);
    // The global driver pointer is left standing after the release; it does not tell whether a
    // decoder is open.
    EXPECT_EQ(current_vdec_driver, &fake_video_decoder);
    // A second call finds nothing initialised and does not reach the driver again.
    vdec_uninit(&header);
    EXPECT_EQ(fakevd_state().uninits, 1);
}

// A scripted video track through the whole chain: selection, configuration as YV12 through
// "vo", and every frame at the output with the time stamp it was demuxed with.
TEST(VideoDecoderChain, EveryFrameReachesTheOutputWithItsPts) {
    TestFmt format("fake", DEMUXER_TYPE_MATROSKA, true);
    format.tracks = {{'v', 0, fourcc("FAKE"), 25, 0, bitmap_header(176, 144, fourcc("FAKE"))}};
    // Twelve packets 0.04 seconds apart, from 0.04 to 0.48, so each frame has a time stamp of its
    // own.
    for (int i = 0; i < 12; ++i) format.packets.push_back({'v', 0, 0.04 * (i + 1), 100 + i, i == 0});
    TestFmtList list({&format});
    ByteStream *stream = testfmt_stream();
    Demuxer *demuxer = demuxer_open(stream, 0, -1, -1, -2, "clip.fake");
    ASSERT_NE(demuxer, nullptr);
    auto *header = static_cast<VideoStreamHeader *>(demuxer->video->header);
    ASSERT_NE(header, nullptr);

    FakeDecoders fakes;
    FakeVideoOutput &output = fake_video_output_reset();
    // Lets the output note the header's time stamp with each frame it draws. The pointer is
    // borrowed from the demuxer, so nothing may be drawn once that is freed.
    output.pts_source = [header] { return header->pts; };
    output.keep_planes = true;
    vo_setup_count = 0;
    header->video_output = &fake_video_output;
    const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
    header->first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));
    ASSERT_EQ(vdec_init_best(header, nullptr, nullptr), 1);
    ASSERT_EQ(output.configs.size(), 1u);
    EXPECT_EQ(output.configs[0].format, fourcc("YV12"));
    EXPECT_EQ(output.configs[0].width, 176u);
    EXPECT_EQ(output.configs[0].height, 144u);
    EXPECT_EQ(audio_only_mode.load(), 0);

    uint8_t *data = nullptr;
    int shown = 0;
    // A negative size ends the track. The reader sets header->pts along with the data, and that
    // value travels with the frame.
    for (int size; (size = vstream_read_frame(header, nullptr, &data, 0)) >= 0;) {
        ImageBuffer *image = vdec_decode(header, data, size, 0, header->pts);
        if (image && vdec_filter_frame(header, image, header->pts) > 0) ++shown;
    }
    EXPECT_EQ(shown, 12);
    // Asserted before the loop below indexes the frames.
    ASSERT_EQ(output.frames.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const FakeVideoFrame &frame = output.frames[static_cast<size_t>(i)];
        EXPECT_DOUBLE_EQ(frame.pts, 0.04 * (i + 1)) << i;
        EXPECT_EQ(frame.width, 176);
        EXPECT_EQ(frame.height, 144);
        // The fake decoder paints each plane from the packet's payload, which names the packet.
        EXPECT_EQ(frame.planes[0], std::vector<uint8_t>(176 * 144, static_cast<uint8_t>(i))) << i;
        // Chroma is half the size both ways, 88x72 for 176x144, and carries the payload value plus
        // one.
        EXPECT_EQ(frame.planes[1], std::vector<uint8_t>(88 * 72, static_cast<uint8_t>(i + 1))) << i;
        EXPECT_EQ(frame.planes[2], std::vector<uint8_t>(88 * 72, static_cast<uint8_t>(i + 2))) << i;
    }
    EXPECT_EQ(output.draw_osd_calls, 12);

    // The header belongs to the demuxer, so the decoder has to let go of it before the demuxer is
    // freed; the stream goes last because the demuxer reads from it.
    vdec_uninit(header);
    demuxer_free(demuxer);
    stream_destroy(stream);
    fake_video_output_reset();
    vo_setup_count = 0;
    player_state_reset();
}
