/*
 * Drives the audio decoding framework through fake drivers: a driver is selected from a table of
 * codec rows, a filter chain is set up on its output, and blocks of bytes are pulled through both.
 * FakeDecoders installs the rows; fakead_state() scripts the driver and records the calls made to
 * it, and is set before adec_init_best. The usual order is select, preinit filters, init filters,
 * decode, uninit. The fake's bytes are computed from the stream position, which exposes bytes
 * lost, repeated or reordered between calls.
 */
#include "decode/audio_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/audio_filter.h"
#include "demux/demuxer.h"
#include "tests/support/fake_decoders.h"

namespace {
// Rows made here list the one FourCC that SetUp puts into the header, so name, status and driver
// decide the selection, not the format.
CodecEntry row(const char *name, const char *driver, int status = 1) {
    CodecEntry entry = codec_entry(name, name, "", driver, {fourcc("FAKA")});
    entry.status = static_cast<int16_t>(status);
    return entry;
}

class AudioDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override { header.format = fourcc("FAKA"); }
    // Runs once, after the test body, so a test that opens decoders in a loop calls adec_uninit
    // itself in each round.
    void TearDown() override { adec_uninit(&header); }

    // Selection, then a chain to an output of any kind with the player's buffer sizes.
    void open(int out_min = 4096, int out_max = 65536) {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        // 0, 0 and -1 ask for any rate, channel count and format. Preinit replaces them with what
        // the chain will deliver, so the init call asks for concrete values.
        int rate = 0, channels = 0, format = -1;
        ASSERT_EQ(adec_preinit_filters(&header, header.sample_rate, header.channels, header.sample_format,
                                       &rate, &channels, &format),
                  1);
        ASSERT_EQ(adec_init_filters(&header, header.sample_rate, header.channels, header.sample_format, &rate,
                                    &channels, &format, out_min, out_max),
                  1);
    }
    // Checks that `bytes` are what "fakead" delivered from `offset` on.
    static void expect_sequence(const uint8_t *bytes, int count, int64_t offset) {
        for (int i = 0; i < count; ++i) {
            // Stops at the first wrong byte, since a shifted block would otherwise report nearly
            // every byte after it.
            if (bytes[i] != fakead_byte(offset + i)) {
                ADD_FAILURE() << "byte " << i << " of a block from " << offset;
                return;
            }
        }
    }

    AudioStreamHeader header;
    // As large as the biggest maximum passed to adec_decode, so a full block fits.
    std::vector<uint8_t> out = std::vector<uint8_t>(65536);
};
}  // namespace

TEST_F(AudioDecoderTest, SelectionSkipsAbsentDriversAndHonoursForcing) {
    // `codecs` is a preference list ended by a null pointer; an empty vector is passed as no list
    // at all. Status 2 beats status 1 although its row comes second. Status -2 is refused even
    // when named, but "+a" takes it anyway.
    struct Case {
        const char *what;
        std::vector<CodecEntry> rows;
        std::vector<const char *> codecs;
        const char *expected;
    } cases[] = {
        {"absent driver skipped", {row("cook", "realaudio"), row("fake", "fakead")}, {}, "fake"},
        {"higher status first", {row("plain", "fakead"), row("good", "fakead", 2)}, {}, "good"},
        {"named below -1 refused", {row("a", "fakead", -2)}, {"a", nullptr}, "none"},
        {"plus forces", {row("a", "fakead", -2)}, {"+a", nullptr}, "a"},
        {"minus rules out", {row("a", "fakead"), row("b", "fakead")}, {"-a", "", nullptr}, "b"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDecoders fakes({}, c.rows);
        int result = adec_init_best(&header, c.codecs.empty() ? nullptr : c.codecs.data(), nullptr);
        EXPECT_EQ(result, std::string(c.expected) != "none");
        if (result) {
            EXPECT_STREQ(header.codec->name, c.expected);
            EXPECT_EQ(header.driver, &fake_audio_decoder);
        }
        adec_uninit(&header);
    }
}

TEST_F(AudioDecoderTest, FailingDriversAreReleasedAndTheNextEntryTried) {
    // The counts tell how far the driver got. After a failed preinit, init is not called. A failed
    // init gets no uninit, so a driver has to release its own leftovers before it returns 0. An
    // init that succeeds but leaves 0 channels or a rate of 0 counts as a failure too, and there
    // uninit is due once.
    struct Case {
        const char *what;
        int preinit_result, init_result, channels, rate;
        int inits, uninits;
    } cases[] = {
        {"preinit fails", 0, 1, 2, 44100, 0, 0},
        {"init fails", 1, 0, 2, 44100, 1, 0},
        {"no channels", 1, 1, 0, 44100, 1, 1},
        {"no rate", 1, 1, 2, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDecoders fakes({}, {row("a", "fakead"), row("b", "pcm")});
        FakeAudioDecoder &fake = fakead_state();
        fake.preinit_result = c.preinit_result;
        fake.init_result = c.init_result;
        fake.channels = c.channels;
        fake.sample_rate = c.rate;
        // "pcm" then fails for want of a wave format, so nothing plays.
        EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
        EXPECT_EQ(fake.inits, c.inits);
        EXPECT_EQ(fake.uninits, c.uninits);
        // The mark on the second row proves that the search went on after the first one failed.
        EXPECT_TRUE(fakes.audio[1].flags & codec_flag_tried);
        EXPECT_EQ(header.initialised, 0);
        EXPECT_EQ(header.decode_buffer, nullptr);
        EXPECT_EQ(header.output_buffer, nullptr);
    }
}

TEST_F(AudioDecoderTest, FourccMapRewritesTheWaveFormatTag) {
    CodecEntry mapped = codec_entry("mapped", "mapped", "", "fakead", {{fourcc("FAKA"), 0x0055}});
    FakeDecoders fakes({}, {mapped});
    // The format tag is the first two bytes, low byte first: 0x1234 here, followed by 2 channels.
    // The mapped 0x0055 must land as 55 00, while header.format keeps its FourCC.
    header.wave_format = {0x34, 0x12, 2, 0};
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(header.wave_format[0], 0x55);
    EXPECT_EQ(header.wave_format[1], 0x00);
    EXPECT_EQ(header.format, fourcc("FAKA"));
}

TEST_F(AudioDecoderTest, BuffersBeforeAndAfterTheChain) {
    FakeDecoders fakes({}, {row("fake", "fakead")});
    fakead_state().input_min_size = 1000;
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(header.input_buffer_size, 1000);
    EXPECT_EQ(header.decode_buffer_size, 4096 + 65536);
    // 176400 bytes a second: 44100 frames of 2 channels with 2 bytes each.
    EXPECT_EQ(header.output_bps, 44100 * 2 * 2);
    // Until a chain asks for its own, the output buffer is the decode buffer.
    EXPECT_EQ(header.output_buffer, header.decode_buffer);
    EXPECT_EQ(header.output_buffer_size, header.decode_buffer_size);

    int rate = 0, channels = 0, format = -1;
    // Preinit only answers what the chain will deliver; a separate output buffer comes with
    // adec_init_filters.
    ASSERT_EQ(adec_preinit_filters(&header, 44100, 2, 9, &rate, &channels, &format), 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(format, 9);
    EXPECT_EQ(header.output_buffer, header.decode_buffer);
    ASSERT_NE(header.filter_chain, nullptr);

    ASSERT_EQ(adec_init_filters(&header, 44100, 2, 9, &rate, &channels, &format, 4096, 65536), 1);
    EXPECT_NE(header.output_buffer, header.decode_buffer);
    EXPECT_EQ(header.output_buffer_size, 65536);
    // A second chain replaces the buffer it made; small sizes fall back to 65536.
    ASSERT_EQ(adec_init_filters(&header, 44100, 2, 9, &rate, &channels, &format, 100, 200), 1);
    EXPECT_EQ(header.output_buffer_size, 65536);
    ASSERT_EQ(adec_init_filters(&header, 44100, 2, 9, &rate, &channels, &format, 4096, 100000), 1);
    EXPECT_EQ(header.output_buffer_size, 100000);
    adec_uninit(&header);
    EXPECT_EQ(header.output_buffer, nullptr);
    EXPECT_EQ(header.filter_chain, nullptr);
    // However often the chain was rebuilt, the driver is closed once.
    EXPECT_EQ(fakead_state().uninits, 1);
}

TEST_F(AudioDecoderTest, ChainThatCannotDeliverIsReleased) {
    FakeDecoders fakes({}, {row("fake", "fakead")});
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    // A 44100 decoder cannot meet 22050, since no filter resamples; the other two values accept
    // anything.
    int rate = 22050, channels = 0, format = -1;
    EXPECT_EQ(adec_init_filters(&header, 44100, 2, 9, &rate, &channels, &format, 4096, 65536), 0);
    EXPECT_EQ(header.filter_chain, nullptr);
    EXPECT_EQ(header.output_buffer, header.decode_buffer);
    rate = 0;
    EXPECT_EQ(adec_preinit_filters(&header, 44100, 2, 9, &rate, &channels, &format), 1);
    // Set again because the successful preinit writes the delivered rate into it.
    rate = 22050;
    EXPECT_EQ(adec_preinit_filters(&header, 44100, 2, 9, &rate, &channels, &format), 0);
    EXPECT_EQ(header.filter_chain, nullptr);
}

TEST_F(AudioDecoderTest, DecodeRoundsToWholeFramesAndKeepsTheRest) {
    FakeDecoders fakes({}, {row("fake", "fakead")});
    // One driver call delivers more than a request needs, so the surplus has to survive in the
    // decode buffer.
    fakead_state().chunk = 8192;
    open();
    int decode_size = header.decode_buffer_size;

    // A frame is 2 channels of 2 bytes, so 4097 rounds up to 1025 frames or 4100 bytes, and 4092
    // of the 8192 remain.
    EXPECT_EQ(adec_decode(&header, out.data(), 4097, 65536), 4100);
    expect_sequence(out.data(), 4100, 0);
    ASSERT_EQ(fakead_state().decode_calls.size(), 1u);
    EXPECT_EQ(fakead_state().decode_calls[0], std::make_pair(4100, decode_size));
    EXPECT_EQ(header.decode_buffer_fill, 8192 - 4100);

    // The wanted input leaves room for one more frame below the maximum.
    EXPECT_EQ(adec_decode(&header, out.data(), 4097, 4097), 4092);
    expect_sequence(out.data(), 4092, 4100);
    // The 4092 bytes left over cover this request exactly, so the driver is not called again.
    EXPECT_EQ(fakead_state().decode_calls.size(), 1u);
    EXPECT_EQ(header.decode_buffer_fill, 8192 - 4100 - 4092);

    // The driver is asked for the rest and told how much room there is.
    EXPECT_EQ(adec_decode(&header, out.data(), 4096, 65536), 4096);
    expect_sequence(out.data(), 4096, 8192);
    ASSERT_EQ(fakead_state().decode_calls.size(), 2u);
    EXPECT_EQ(fakead_state().decode_calls[1], std::make_pair(4096, decode_size));
}

TEST_F(AudioDecoderTest, EndOfTrackAnswersWhatIsLeftThenZero) {
    // A driver may report the end with 0 or with -1; the caller must see the same answers for
    // both.
    for (int end_answer : {0, -1}) {
        SCOPED_TRACE(end_answer);
        FakeDecoders fakes({}, {row("fake", "fakead")});
        fakead_state().total_bytes = 1000;
        fakead_state().end_answer = end_answer;
        open();
        // A short block still counts as success, and the end shows only in the next call.
        EXPECT_EQ(adec_decode(&header, out.data(), 4096, 65536), 1000);
        expect_sequence(out.data(), 1000, 0);
        EXPECT_EQ(adec_decode(&header, out.data(), 4096, 65536), 0);
        EXPECT_EQ(adec_decode(&header, out.data(), 4096, 65536), 0);
        adec_uninit(&header);
    }
}

TEST_F(AudioDecoderTest, DecodeRefusals) {
    FakeDecoders fakes({}, {row("fake", "fakead")});
    EXPECT_EQ(adec_decode(&header, out.data(), 4096, 65536), -1);
    open();
    // Less than one frame of room.
    EXPECT_EQ(adec_decode(&header, out.data(), 4096, 3), -1);
    // afilter_calc_insize answers 0 for a wanted size of 0; here that becomes a refusal, not an
    // empty success.
    EXPECT_EQ(adec_decode(&header, out.data(), 0, 65536), -1);
}

TEST_F(AudioDecoderTest, WithoutAChainTheDriverDecodesStraightIn) {
    FakeDecoders fakes({}, {row("fake", "fakead")});
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    // 10 is no multiple of the 4-byte frame and still comes back unrounded: the rounding belongs
    // to the chain.
    EXPECT_EQ(adec_decode(&header, out.data(), 10, 65536), 10);
    expect_sequence(out.data(), 10, 0);
    EXPECT_EQ(header.decode_buffer_fill, 0);
}

TEST_F(AudioDecoderTest, ResyncAndSkip) {
    // Resync must drop buffered input even on a header that has no driver yet.
    header.input_buffer_fill = 5;
    adec_resync(&header);
    EXPECT_EQ(header.input_buffer_fill, 0);

    FakeDecoders fakes({}, {row("fake", "fakead")});
    fakead_state().input_min_size = 64;
    DemuxStream ds;
    for (int i = 0; i < 3; ++i) dstream_append_packet(&ds, dpacket_new(10));
    header.ds = &ds;
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    header.input_buffer_fill = 7;
    adec_resync(&header);
    EXPECT_EQ(header.input_buffer_fill, 0);
    // The fake cannot skip by itself, so a packet of input goes.
    adec_skip_frame(&header);
    // Both calls put their request to the driver. Of the three packets one is consumed, so a skip
    // does not cost the whole queue.
    EXPECT_EQ(fakead_state().requests, (std::vector<int>{ADCTRL_RESYNC, ADCTRL_SKIP_FRAME}));
    EXPECT_EQ(ds.packets_taken, 1);
    dstream_flush(&ds);
}
