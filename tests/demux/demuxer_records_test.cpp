/*
 * Checks the records a demuxer keeps apart from reading packets: its three streams, the numbered
 * header slots, the info list, the chapters, and what freeing releases. Most cases share a fixture
 * that builds a demuxer straight over 300 patterned bytes. The last one opens a scripted format
 * instead, since it needs queued packets and a close slot it can count.
 */
#include <gtest/gtest.h>

#include <string>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/testfmt.h"

namespace {
class DemuxerRecords : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string data = patterned_bytes(300);
        stream = stream_from_memory(data.data(), 300);
        demuxer = demuxer_new(stream, 0, -1, -1, -2, "clip.avi");
    }
    void TearDown() override {
        // This variable outlives the fixture, so a track chosen by one test would still be chosen
        // when the next one adds subtitle headers.
        subtitle_track_id = -2;
        // Freeing the demuxer leaves its stream open, so the stream is destroyed separately and
        // after it.
        demuxer_free(demuxer);
        stream_destroy(stream);
    }

    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
};
}  // namespace

TEST_F(DemuxerRecords, NewDemuxerRewindsTheInputAndStartsItsStreams) {
    ASSERT_EQ(stream_move_to(stream, 120), 1);
    // The start differs from both 0 and the current position 120, so the 40 read back below can
    // only come from a rewind to it.
    stream->start_pos = 40;
    Demuxer *fresh = demuxer_new(stream, DEMUXER_TYPE_MPEG_PS, 3, -1, -2, nullptr);
    EXPECT_EQ(stream_position(stream), 40);
    EXPECT_EQ(fresh->data_start, 40);
    // The end counts from byte 0, not from the start: the data spans 260 bytes.
    EXPECT_EQ(fresh->data_end, 300);
    EXPECT_EQ(fresh->seekable, 1);
    EXPECT_EQ(fresh->type, DEMUXER_TYPE_MPEG_PS);
    EXPECT_EQ(fresh->desc, nullptr);  // no descriptor has the type
    EXPECT_TRUE(fresh->filename.empty());
    EXPECT_EQ(fresh->audio->track_id, 3);
    EXPECT_EQ(fresh->video->track_id, -1);
    EXPECT_EQ(fresh->sub->track_id, -2);
    for (DemuxStream *ds : {fresh->audio, fresh->video, fresh->sub}) {
        EXPECT_EQ(ds->demuxer, fresh);
        EXPECT_EQ(ds->assembly_number, -1);
        EXPECT_EQ(ds->pts, 0.0);
    }
    demuxer_free(fresh);
    EXPECT_EQ(demuxer->filename, "clip.avi");
}

TEST_F(DemuxerRecords, HeaderSlotsAreBoundedAndReused) {
    // Audio and video slots run from 0 to 255, subtitle slots from 0 to 31, so 256 and 32 are the
    // first indexes refused.
    for (int index : {-1, 256, 1000}) {
        EXPECT_EQ(demuxer_new_audio_header(demuxer, index, 1), nullptr) << index;
        EXPECT_EQ(demuxer_new_video_header(demuxer, index, 1), nullptr) << index;
    }
    for (int index : {-1, 32}) EXPECT_EQ(demuxer_new_sub_header(demuxer, index, 1), nullptr) << index;

    AudioStreamHeader *audio = demuxer_new_audio_header(demuxer, 255, 4);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->sample_size, 2);
    EXPECT_EQ(audio->sample_format, 9);
    EXPECT_EQ(audio->output_min_size, 8192);
    EXPECT_EQ(audio->pts, no_pts_value);
    // Asking again for a filled slot gives the same header with its stream id replaced, here 4 by
    // 9.
    EXPECT_EQ(demuxer_new_audio_header(demuxer, 255, 9), audio);
    EXPECT_EQ(audio->stream_id, 9);

    VideoStreamHeader *video = demuxer_new_video_header(demuxer, 0, 2);
    EXPECT_EQ(demuxer_new_video_header(demuxer, 0, 5), video);
    EXPECT_EQ(video->stream_id, 5);

    SubStreamHeader *sub = demuxer_new_sub_header(demuxer, 31, 6);
    EXPECT_EQ(demuxer_new_sub_header(demuxer, 31, 8), sub);
    // Unlike audio and video, a filled subtitle slot keeps its first id: the 8 of the second call
    // is ignored.
    EXPECT_EQ(sub->stream_id, 6);

    demuxer_drop_audio_header(demuxer, 255);
    EXPECT_EQ(demuxer->audio_headers[255], nullptr);
    // Dropping an empty slot, or an index past the table, has to do nothing.
    demuxer_drop_audio_header(demuxer, 255);
    demuxer_drop_audio_header(demuxer, 256);
}

TEST_F(DemuxerRecords, SubtitleHeaderOfTheChosenTrackIsSelected) {
    subtitle_track_id = 3;
    SubStreamHeader *other = demuxer_new_sub_header(demuxer, 2, 2);
    EXPECT_EQ(demuxer->sub->header, nullptr);
    // The choice is matched with the slot index 3, not with the stream id 7, and the stream takes
    // over that index as its track.
    SubStreamHeader *chosen = demuxer_new_sub_header(demuxer, 3, 7);
    EXPECT_NE(other, chosen);
    EXPECT_EQ(demuxer->sub->header, chosen);
    EXPECT_EQ(demuxer->sub->track_id, 3);
}

TEST_F(DemuxerRecords, InfoNamesMatchWithoutCase) {
    EXPECT_EQ(demuxer_info_add(demuxer, "name", "first"), 1);
    EXPECT_EQ(demuxer_info_add(demuxer, "author", "someone"), 1);
    // A result of 0 tells that an entry was replaced, not added: the value changes while place and
    // first spelling stay.
    EXPECT_EQ(demuxer_info_add(demuxer, "NAME", "second"), 0);
    ASSERT_EQ(demuxer->info.size(), 2u);
    EXPECT_EQ(demuxer->info[0].first, "name");
    EXPECT_EQ(demuxer->info[0].second, "second");
    EXPECT_EQ(demuxer->info[1].second, "someone");
}

TEST_F(DemuxerRecords, ChaptersKeepTheirOrderAndOwnTheirNames) {
    for (int i = 0; i < 33; i++) {
        // This string dies at the end of each pass, so a chapter keeping only the pointer would be
        // left with a dangling name.
        std::string name = "chapter " + std::to_string(i);
        demuxer_add_chapter(demuxer, name.c_str(), i * 1000, i * 1000 + 999);
    }
    demuxer_add_chapter(demuxer, nullptr, 0, 0);
    ASSERT_EQ(demuxer->chapters.size(), 34u);
    EXPECT_EQ(demuxer->chapters[32].name, "chapter 32");
    EXPECT_EQ(demuxer->chapters[32].start_ms, 32000);
    EXPECT_EQ(demuxer->chapters[32].end_ms, 32999);
    EXPECT_EQ(demuxer->chapters[33].name, "");
}

// Freeing runs the format's close slot even for a demuxer that was never opened, so the format
// data its check made does not leak.
TEST(DemuxerFree, RunsTheCloseSlotAndFreesHeadersAndQueues) {
    TestFmt format("avi", DEMUXER_TYPE_AVI, true);
    TestFmtList list{&format};
    format.tracks = {{'v', 0}, {'a', 1}};
    format.packets = {{'v', 0, 0.1, 10}, {'a', 1, 0.1, 10}};
    // One fill delivers both packets, so taking the video packet leaves the audio one queued for
    // freeing to release.
    format.packets_per_fill = 2;
    ByteStream *s = testfmt_stream();
    Demuxer *d = testfmt_open(format, s);
    ASSERT_NE(d, nullptr);
    d->video->assembly = dpacket_new(3);
    ASSERT_EQ(dstream_next_packet(d->video), 1);
    EXPECT_EQ(d->audio->queued_packets, 1);
    demuxer_free(d);
    EXPECT_EQ(format.closes, 1);
    EXPECT_EQ(stream_get_byte(s), 0);  // the input stays open
    stream_destroy(s);
}
