// The sound's packets read ahead of the decoder, listed for the timeline: each one's time and
// where its sound begins, counted by the sound measured per packet or by raw samples' bytes.

#include "engine/sound_read_ahead.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/timestamp.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
class SoundReadAheadTest : public ::testing::Test {
  protected:
    void open(std::vector<TestFmtPacket> packets) {
        format.tracks = {{'a', 0}};
        format.packets = std::move(packets);
        demuxer = testfmt_open(format, stream, -1, -1, -2);
        ASSERT_NE(demuxer, nullptr);
        audio = demuxer->audio;
        sound_read_ahead_reset(&ahead);
    }
    // Two times read, each at the start of the next packet queued, 26 ms of sound apart.
    void read_two_times() {
        for (int i = 0; i < 2; i++) {
            ASSERT_NE(dstream_peek_next_pts(audio), no_pts_value);
            sound_read_ahead_anchor(&ahead, audio, audio->bytes_taken);
            sound_read_ahead_count(&ahead, 1.0 + 0.026 * i, 0, 0.026);
            ASSERT_EQ(dstream_next_packet(audio), 1);
        }
    }
    void TearDown() override {
        demuxer_free(demuxer);
        stream_destroy(stream);
    }

    TestFmt format{"mkv", DEMUXER_TYPE_MATROSKA, false};
    TestFmtList list{&format};
    ByteStream *stream = testfmt_stream();
    Demuxer *demuxer = nullptr;
    DemuxStream *audio = nullptr;
    SoundReadAhead ahead;
};

void expect_list(const SoundTimesRead &read, const std::vector<SoundTimeAhead> &expected) {
    const std::vector<SoundTimeAhead> &listed = read.packets;
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(listed[i].sound_before, expected[i].sound_before, 1e-9);
        if (expected[i].time == no_pts_value)
            EXPECT_EQ(listed[i].time, no_pts_value);
        else
            EXPECT_NEAR(listed[i].time, expected[i].time, 1e-9);
    }
}
}  // namespace

// Compressed sound: each packet holds the sound measured between the packets whose times were
// read (here 26 ms), and the list reads the queue on as far as the reach takes it.
TEST_F(SoundReadAheadTest, PacketsAheadAreCountedByTheSoundMeasuredPerPacket) {
    std::vector<TestFmtPacket> packets;
    for (int i = 0; i < 200; i++) packets.push_back({'a', 0, 1.0 + 0.026 * i + (i == 4 ? 0.03 : 0), 100});
    open(packets);
    read_two_times();
    ASSERT_NE(dstream_peek_next_pts(audio), no_pts_value);
    sound_read_ahead_anchor(&ahead, audio, audio->bytes_taken);
    expect_list(sound_read_ahead_list(&ahead, audio, 1.052, 0, 0, 0.1),
                {{1.078, 0.026}, {1.134, 0.052}, {1.130, 0.078}});
    // The whole reach is read into the queue.
    EXPECT_EQ(sound_read_ahead_list(&ahead, audio, 1.052, 0, 0, 2.0).packets.size(), 76u);
    EXPECT_GE(audio->queued_packets, 77);
}

// A decoder that took packets past the one its time was read from holds them undecoded: the
// list starts with those, their times as given, then reads on into the queue.
TEST_F(SoundReadAheadTest, PacketsTheDecoderHoldsAreListedFirst) {
    std::vector<TestFmtPacket> packets;
    for (int i = 0; i < 20; i++) packets.push_back({'a', 0, 1.0 + 0.026 * i + (i == 3 ? 0.03 : 0), 100});
    open(packets);
    read_two_times();
    // Three more taken; the time read is the first of them's.
    for (int i = 0; i < 3; i++) ASSERT_EQ(dstream_next_packet(audio), 1);
    sound_read_ahead_anchor(&ahead, audio, 200);
    expect_list(sound_read_ahead_list(&ahead, audio, 1.052, 0, 0, 0.1),
                {{1.108, 0.026}, {1.104, 0.052}, {1.130, 0.078}});
}

// Raw samples count their bytes: the time read inside a taken packet, the packets after it
// (one without a time) listed to the reach; before two times were read, compressed sound lists
// nothing.
TEST_F(SoundReadAheadTest, RawSamplesAreCountedByTheirBytes) {
    open({{'a', 0, 2.0, 1000},
          {'a', 0, 2.1, 500},
          {'a', 0, 0.0, 1500},
          {'a', 0, 2.3, 1000},
          {'a', 0, 2.4, 1000}});
    ASSERT_EQ(dstream_next_packet(audio), 1);
    sound_read_ahead_anchor(&ahead, audio, 600);
    expect_list(sound_read_ahead_list(&ahead, audio, 2.06, 0, 10000, 0.25),
                {{2.1, 0.04}, {no_pts_value, 0.09}, {2.3, 0.24}});
    EXPECT_TRUE(sound_read_ahead_list(&ahead, audio, 2.06, 0, 0, 0.25).packets.empty());
    // The end of the stream ends the list.
    const SoundTimesRead whole = sound_read_ahead_list(&ahead, audio, 2.06, 0, 10000, 5.0);
    EXPECT_EQ(whole.packets.size(), 4u);
    EXPECT_TRUE(whole.ends);
    EXPECT_FALSE(sound_read_ahead_list(&ahead, audio, 2.06, 0, 10000, 0.25).ends);
    EXPECT_EQ(audio->eof, 0);
}
