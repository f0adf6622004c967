/*
 * Checks how a demuxer combined from others shares its parts' streams, seeks them and frees them.
 * A test scripts tracks and packets into a format, opens a part over an input stream, joins the
 * parts with multidemux_new and then reads counters such as seeks, fills and closes back from the
 * format. The combination hands out the parts' own stream objects, so packets asked for through it
 * are queued on the part. Freeing the combination frees its parts; the first part's input stays
 * with the test, while a separate second part's input goes too.
 */
#include "demux/multidemux.h"

#include <gtest/gtest.h>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
class MultiDemux : public ::testing::Test {
  protected:
    TestFmt inner{"mkv", DEMUXER_TYPE_MATROSKA, true};
    TestFmt sound{"audio", DEMUXER_TYPE_AUDIO, false};
    // Holds pointers to both formats, so it is declared after them: members are destroyed in
    // reverse order, and the list is gone before what it points to.
    TestFmtList list{&inner, &sound};
};
}  // namespace

// One part passed in both roles must count as one: a seek moves it once and freeing closes it
// once, where handling each role on its own would do both twice.
TEST_F(MultiDemux, OneSharedPartIsSeekedOnceAndFreedOnce) {
    inner.tracks = {{'v', 0}, {'a', 1}};
    inner.packets = {{'v', 0, 1.0, 4}, {'a', 1, 1.0, 4}, {'v', 0, 2.0, 4}};
    inner.length_answer = DEMUXER_CTRL_OK;
    inner.length = 42.0;
    ByteStream *s = testfmt_stream();
    Demuxer *part = testfmt_open(inner, s);
    ASSERT_NE(part, nullptr);
    Demuxer *combined = multidemux_new(part, part);
    EXPECT_EQ(combined->type, DEMUXER_TYPE_COMBINED);
    EXPECT_EQ(combined->detected_type, DEMUXER_TYPE_COMBINED);
    EXPECT_EQ(combined->stream, s);
    EXPECT_EQ(combined->seekable, 1);
    EXPECT_EQ(combined->video, part->video);
    EXPECT_EQ(combined->audio, part->audio);

    EXPECT_EQ(demuxer_seek(combined, 2.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(inner.seeks, 1);
    EXPECT_EQ(demuxer_time_length(combined), 42.0);

    // The stream's owner is the part, which refills it.
    uint8_t *data = nullptr;
    // The payload id is the packet's index in the script: after the seek to 2.0 the video packet
    // at index 2 comes, not the one at 1.0 with index 0.
    EXPECT_EQ(dstream_get_packet(combined->video, &data), 4);
    EXPECT_EQ(testfmt_payload_id(data), 2);

    demuxer_free(combined);
    EXPECT_EQ(inner.closes, 1);
    EXPECT_EQ(stream_get_byte(s), 0);  // the video part's input stays open
    stream_destroy(s);
}

// A stream that belongs to no part is turned away before a part is asked, which the fill count of
// 0 shows. For a known stream the packet lands in the part's own queue, because the combination
// holds the same stream pointer.
TEST_F(MultiDemux, FillServesOnlyThePartsStreams) {
    inner.tracks = {{'v', 0}};
    inner.packets = {{'v', 0, 1.0, 4}};
    ByteStream *s = testfmt_stream();
    Demuxer *part = testfmt_open(inner, s);
    Demuxer *combined = multidemux_new(part, part);
    DemuxStream stranger;
    EXPECT_EQ(multidemux_fill(combined, &stranger), 0);
    EXPECT_EQ(inner.fills, 0);
    EXPECT_NE(multidemux_fill(combined, combined->video), 0);
    EXPECT_EQ(part->video->queued_packets, 1);
    EXPECT_EQ(multidemux_control(combined, DEMUXER_CTRL_SWITCH_AUDIO, nullptr), DEMUXER_CTRL_NOTIMPL);
    demuxer_free(combined);
    stream_destroy(s);
}

TEST_F(MultiDemux, SeekableOnlyWhenEveryPartIs) {
    inner.tracks = {{'v', 0}};
    sound.tracks = {{'s', 0}};
    sound.seekable = false;
    ByteStream *s1 = testfmt_stream();
    ByteStream *s2 = testfmt_stream();
    Demuxer *video_part = testfmt_open(inner, s1);
    Demuxer *sub_part = testfmt_open(sound, s2);
    Demuxer *combined = multidemux_new(video_part, sub_part);
    EXPECT_EQ(combined->seekable, 0);
    EXPECT_EQ(demuxer_seek(combined, 1.0f, 0.0f, SEEK_ABSOLUTE), 0);
    // This also frees s2, the input of the separate second part, so destroying s2 below would free
    // it twice; s1 is still the test's.
    demuxer_free(combined);
    stream_destroy(s1);
}

// A demuxer the parts read from is freed with the combination, once, also when it is a part.
TEST_F(MultiDemux, KeptSourceIsFreedOnceWithTheCombination) {
    for (bool source_is_part : {false, true}) {
        SCOPED_TRACE(source_is_part);
        TestFmt source_fmt("audio", DEMUXER_TYPE_AUDIO, false);
        TestFmt part_fmt("mkv", DEMUXER_TYPE_MATROSKA, true);
        TestFmtList formats{&part_fmt, &source_fmt};
        source_fmt.tracks = {{'v', 0}};
        part_fmt.tracks = {{'v', 0}};
        ByteStream *input = testfmt_stream();
        ByteStream *part_input = testfmt_stream();
        Demuxer *source = testfmt_open(source_fmt, input);
        // When the source is the part, one demuxer is held in both roles and as the kept source,
        // and must still close once. part_fmt is then not opened, hence its 0 closes below.
        Demuxer *part = source_is_part ? source : testfmt_open(part_fmt, part_input);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(part, nullptr);
        Demuxer *combined = multidemux_new(part, part);
        // From here the combination owns the source, so the test must not free it; handing it over
        // closes nothing yet.
        multidemux_keep_source(combined, source);
        EXPECT_EQ(source_fmt.closes, 0);
        demuxer_free(combined);
        EXPECT_EQ(source_fmt.closes, 1);
        EXPECT_EQ(part_fmt.closes, source_is_part ? 0 : 1);
        stream_destroy(part_input);
        stream_destroy(input);
    }
}

// A separate subtitle part that cannot follow the time the pictures landed on (its stream cannot
// go there) ends, with nothing of its old place queued, rather than show another time against
// the pictures; the seek has moved all the same. A later seek that it follows brings it back.
TEST_F(MultiDemux, ASubtitlePartThatCannotFollowTheSeekEnds) {
    TestFmt video_fmt("mkv", DEMUXER_TYPE_MATROSKA, true);
    TestFmt sub_fmt("audio", DEMUXER_TYPE_AUDIO, false);
    TestFmtList parts_list{&video_fmt, &sub_fmt};
    video_fmt.tracks = {{'v', 0}};
    video_fmt.packets = {{'v', 0, 1.0, 4}, {'v', 0, 2.0, 4}, {'v', 0, 3.0, 4}};
    sub_fmt.tracks = {{'s', 0}};
    sub_fmt.packets = {{'s', 0, 1.0, 300}, {'s', 0, 2.0, 300}, {'s', 0, 3.0, 300}};
    ByteStream *video_stream = testfmt_stream();
    ByteStream *sub_stream = testfmt_stream();
    Demuxer *video_part = testfmt_open(video_fmt, video_stream);
    Demuxer *sub_part = testfmt_open(sub_fmt, sub_stream, -1, -1, 0);
    ASSERT_NE(video_part, nullptr);
    ASSERT_NE(sub_part, nullptr);
    Demuxer *combined = multidemux_new(video_part, sub_part);
    EXPECT_EQ(combined->sub, sub_part->sub);
    // The first packet becomes current and the fill below queues another, so both nullptr checks
    // after the seek start from something that had to be dropped.
    ASSERT_TRUE(dstream_next_packet(combined->sub));
    ASSERT_EQ(demuxer_fill(sub_part, combined->sub), 1);  // a packet of the old place queued

    sub_fmt.seek_refused = true;
    EXPECT_EQ(demuxer_seek(combined, 2.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(sub_fmt.seeks, 1);
    EXPECT_EQ(sub_fmt.last_seek_position, 2.0f);  // the first video packet after the seek
    EXPECT_EQ(combined->sub->first, nullptr);
    EXPECT_EQ(combined->sub->current, nullptr);
    EXPECT_EQ(sub_stream->eof, 1);
    uint8_t *data = nullptr;
    // The seek needed the first video packet to learn where the pictures landed, yet reading still
    // gives that packet: index 1, at 2.0.
    ASSERT_EQ(dstream_get_packet(combined->video, &data), 4);
    EXPECT_EQ(testfmt_payload_id(data), 1);

    sub_fmt.seek_refused = false;
    // A seek the subtitle part follows clears the end flag the refused one set, and its packet at
    // 3.0, index 2, comes next.
    EXPECT_EQ(demuxer_seek(combined, 3.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(sub_stream->eof, 0);
    ASSERT_EQ(dstream_get_packet(combined->sub, &data), 300);
    EXPECT_EQ(testfmt_payload_id(data), 2);

    demuxer_free(combined);  // frees both parts and the subtitle part's input
    EXPECT_EQ(video_fmt.closes, 1);
    EXPECT_EQ(sub_fmt.closes, 1);
    stream_destroy(video_stream);
}
