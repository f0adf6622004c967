/*
 * Checks how seeks and length requests pass through the demuxer to a scripted format. The seek
 * tests describe the tracks, open the format, and in several cases fill the queues and set
 * decoding state to recognisable values before seeking. The format counts the seeks that reach it
 * and keeps the last position and flags, which tells a refusal by the demuxer from one by the
 * format. The last test checks the length the demuxer reports, either from the format's answer or
 * worked out from byte rates.
 */
#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
class DemuxerSeek : public ::testing::Test {
  protected:
    // Each test calls this itself, and not SetUp, because the format's tracks have to be described
    // before it is opened.
    void open(int sub_id = -2) {
        demuxer = testfmt_open(format, stream, -1, -1, sub_id);
        ASSERT_NE(demuxer, nullptr);
    }
    void TearDown() override {
        demuxer_free(demuxer);
        stream_destroy(stream);
    }
    AudioStreamHeader *audio_header() { return static_cast<AudioStreamHeader *>(demuxer->audio->header); }
    VideoStreamHeader *video_header() { return static_cast<VideoStreamHeader *>(demuxer->video->header); }

    TestFmt format{"mkv", DEMUXER_TYPE_MATROSKA, true};
    // Declared after the format it points to, so it is destroyed before it. TearDown runs earlier
    // still, while both exist.
    TestFmtList list{&format};
    ByteStream *stream = testfmt_stream();
    Demuxer *demuxer = nullptr;
};
}  // namespace

TEST_F(DemuxerSeek, UnseekableInputKeepsItsQueues) {
    format.seekable = false;
    format.tracks = {{'v', 0}, {'a', 1}};
    format.packets = {{'v', 0, 0.1, 4}, {'a', 1, 0.1, 4}};
    format.packets_per_fill = 2;
    open();
    ASSERT_NE(demuxer_fill(demuxer, demuxer->video), 0);
    EXPECT_EQ(demuxer_seek(demuxer, 5.0f, 0.0f, SEEK_ABSOLUTE), 0);
    EXPECT_EQ(demuxer->video->queued_packets, 1);
    EXPECT_EQ(demuxer->audio->queued_packets, 1);
    // The demuxer refuses by itself: the format is not asked, and the queues are not flushed for a
    // seek that cannot happen.
    EXPECT_EQ(format.seeks, 0);
}

TEST_F(DemuxerSeek, FlushesClearsTheEndsAndCallsTheFormat) {
    format.tracks = {{'v', 0}, {'a', 1}, {'s', 2}};
    format.packets = {{'v', 0, 0.1, 4}, {'a', 1, 0.1, 4}, {'s', 2, 0.1, 4}, {'v', 0, 2.0, 4}};
    // The first fill queues one packet for each stream and leaves the video packet at 2.0 s
    // unread.
    format.packets_per_fill = 3;
    open(2);
    ASSERT_NE(demuxer_fill(demuxer, demuxer->video), 0);
    for (DemuxStream *ds : {demuxer->audio, demuxer->video, demuxer->sub}) ds->eof = 1;
    stream->eof = 1;
    // These values are not zero, so the resets checked after the seek cannot pass by accident.
    video_header()->clock = 3.5f;
    audio_header()->decode_buffer_fill = 100;
    audio_header()->input_buffer_fill = 50;

    // Position and flags reach the format unconverted here, unlike the share of a known length
    // tested further down.
    EXPECT_EQ(demuxer_seek(demuxer, 2.0f, 0.25f, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
    for (DemuxStream *ds : {demuxer->audio, demuxer->video, demuxer->sub}) EXPECT_EQ(ds->queued_packets, 0);
    EXPECT_EQ(demuxer->audio->eof, 0);
    EXPECT_EQ(demuxer->video->eof, 0);
    // The subtitle queue is emptied like the others, but only audio and video get their end flags
    // cleared.
    EXPECT_EQ(demuxer->sub->eof, 1);  // left as it was
    EXPECT_EQ(stream->eof, 0);
    EXPECT_EQ(video_header()->clock, 0.0f);
    EXPECT_EQ(audio_header()->decode_buffer_fill, 0);
    EXPECT_EQ(audio_header()->input_buffer_fill, 0);
    EXPECT_EQ(format.seeks, 1);
    EXPECT_EQ(format.last_seek_position, 2.0f);
    EXPECT_EQ(format.last_seek_flags, SEEK_ABSOLUTE | SEEK_FACTOR);
}

TEST_F(DemuxerSeek, ASeekTheFormatRefusesChangesNothing) {
    format.tracks = {{'v', 0}, {'a', 1}, {'s', 2}};
    format.packets = {
        {'v', 0, 0.1, 4}, {'a', 1, 0.1, 4}, {'s', 2, 0.1, 4}, {'v', 0, 0.2, 4}, {'a', 1, 0.2, 4}};
    // One fill queues everything: two video, two audio and one subtitle packet. After one video
    // packet is taken, the counts 1, 2 and 1 must survive the refusal.
    format.packets_per_fill = 5;
    format.seek_refused = true;
    open(2);
    ASSERT_NE(demuxer_fill(demuxer, demuxer->video), 0);
    ASSERT_EQ(dstream_next_packet(demuxer->video), 1);  // one packet taken, one queued
    demuxer->audio->eof = 1;
    stream->eof = 1;
    video_header()->clock = 3.5f;
    audio_header()->decode_buffer_fill = 100;
    audio_header()->input_buffer_fill = 50;

    EXPECT_EQ(demuxer_seek(demuxer, 2.0f, 0.0f, SEEK_ABSOLUTE), 0);
    // The format was asked and said no, so queues, end flags, clock and buffers may only be given
    // up once its answer is known.
    EXPECT_EQ(format.seeks, 1);
    EXPECT_EQ(demuxer->video->queued_packets, 1);
    // Time and length belong to the packet already taken, which stays current.
    EXPECT_EQ(demuxer->video->pts, 0.1);
    EXPECT_EQ(demuxer->video->current_length, 4);
    EXPECT_EQ(demuxer->audio->queued_packets, 2);
    EXPECT_EQ(demuxer->sub->queued_packets, 1);
    EXPECT_EQ(demuxer->audio->eof, 1);
    EXPECT_EQ(stream->eof, 1);
    EXPECT_EQ(video_header()->clock, 3.5f);
    EXPECT_EQ(audio_header()->decode_buffer_fill, 100);
    EXPECT_EQ(audio_header()->input_buffer_fill, 50);
    // Reading goes on with what was queued.
    ASSERT_EQ(dstream_next_packet(demuxer->video), 1);
    EXPECT_EQ(demuxer->video->pts, 0.2);
}

// The slider's share is of the length the player shows, whatever the container; a container
// that guesses its length or does not know it gets the share as it was asked.
TEST_F(DemuxerSeek, AShareOfAKnownLengthReachesTheFormatAsSeconds) {
    // In the first case 0.25 of 80 s becomes 20 s and SEEK_FACTOR is dropped. A guessed length is
    // not used for this, and a length of 0 counts as unknown even when the answer is OK.
    const struct {
        int answer;
        double length;
        float position;
        int flags;
    } cases[] = {
        {DEMUXER_CTRL_OK, 80.0, 20.0f, SEEK_ABSOLUTE},
        {DEMUXER_CTRL_GUESSED, 80.0, 0.25f, SEEK_ABSOLUTE | SEEK_FACTOR},
        {DEMUXER_CTRL_DONTKNOW, 0.0, 0.25f, SEEK_ABSOLUTE | SEEK_FACTOR},
        {DEMUXER_CTRL_OK, 0.0, 0.25f, SEEK_ABSOLUTE | SEEK_FACTOR},
    };
    format.tracks = {{'v', 0}};
    open();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // The answer changes between seeks on one open demuxer, so the length has to be asked for
        // at each seek and not remembered from the open.
        format.length_answer = c.answer;
        format.length = c.length;
        EXPECT_EQ(demuxer_seek(demuxer, 0.25f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
        EXPECT_EQ(format.last_seek_position, c.position);
        EXPECT_EQ(format.last_seek_flags, c.flags);
    }
}

TEST_F(DemuxerSeek, AudioStreamWithoutHeaderIsNotFlushed) {
    format.tracks = {{'v', 0}};
    open();
    // The format has no audio track, so this packet is queued by hand on a stream with no header.
    // The seek still succeeds for the video.
    dstream_append_packet(demuxer->audio, dpacket_new(8));
    EXPECT_EQ(demuxer_seek(demuxer, 1.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(demuxer->audio->queued_packets, 1);
}

TEST_F(DemuxerSeek, TimeLengthFromTheFormatOrFromByteRates) {
    struct Case {
        int answer;  // of the length request
        double length;
        int video_bps;  // 0: no video track
        int audio_bps;  // 0: no audio track; -1: a track without a rate
        double expected;
    };
    // Without an answer from the format, the 8000 bytes of data are divided by the sum of the
    // rates: 1000 + 3000 gives 2 s, 1000 alone gives 8 s, and no rate at all gives 0. A guess is
    // good enough here, while the 99 that comes with DONTKNOW is ignored. In the last case the
    // sum, 4e9, is more than a signed 32-bit int holds.
    const Case cases[] = {
        {DEMUXER_CTRL_OK, 12.5, 1000, 1000, 12.5},
        {DEMUXER_CTRL_GUESSED, 7.0, 0, 0, 7.0},
        {DEMUXER_CTRL_DONTKNOW, 99.0, 1000, 3000, 2.0},
        {DEMUXER_CTRL_NOTIMPL, 0, 1000, 0, 8.0},
        {DEMUXER_CTRL_NOTIMPL, 0, 0, 4000, 2.0},
        {DEMUXER_CTRL_NOTIMPL, 0, 0, -1, 0.0},
        {DEMUXER_CTRL_NOTIMPL, 0, 0, 0, 0.0},
        {DEMUXER_CTRL_NOTIMPL, 0, 2000000000, 2000000000, 8000.0 / 4e9},
    };
    for (const Case &c : cases) {
        TestFmt movie("mkv", DEMUXER_TYPE_MATROSKA, true);
        TestFmtList movie_list{&movie};
        movie.length_answer = c.answer;
        movie.length = c.length;
        if (c.video_bps) movie.tracks.push_back({'v', 0, 0, 0, c.video_bps});
        // A rate of -1 still adds the track, with rate 0, so a rate sum of zero is tested both
        // with and without an audio track.
        if (c.audio_bps) movie.tracks.push_back({'a', 1, 0, 0, c.audio_bps < 0 ? 0 : c.audio_bps});
        ByteStream *s = testfmt_stream();
        Demuxer *d = testfmt_open(movie, s);
        ASSERT_NE(d, nullptr);
        // Set by hand so that the span is 8000 bytes whatever the scripted stream holds.
        d->data_start = 1000;
        d->data_end = 9000;
        EXPECT_DOUBLE_EQ(demuxer_time_length(d), c.expected)
            << c.answer << " " << c.video_bps << " " << c.audio_bps;
        demuxer_free(d);
        stream_destroy(s);
    }
}
