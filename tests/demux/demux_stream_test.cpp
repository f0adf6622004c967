#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
class DemuxQueue : public ::testing::Test {
  protected:
    void open(int sub_id = -2) {
        demuxer = testfmt_open(format, stream, -1, -1, sub_id);
        ASSERT_NE(demuxer, nullptr);
    }
    void TearDown() override {
        demuxer_free(demuxer);
        stream_destroy(stream);
    }

    TestFmt format{"mp4", DEMUXER_TYPE_MOV, false};
    TestFmtList list{&format};
    ByteStream *stream = testfmt_stream();
    Demuxer *demuxer = nullptr;
};
}  // namespace

TEST_F(DemuxQueue, PacketWithoutTimeStampKeepsTheStreamTimeAndCountsItsBytes) {
    format.tracks = {{'a', 0}};
    format.packets = {{'a', 0, 0.5, 10}, {'a', 0, 0.0, 20}, {'a', 0, 0.75, 5}};
    open();
    DemuxStream *audio = demuxer->audio;
    ASSERT_EQ(dstream_next_packet(audio), 1);
    ASSERT_EQ(dstream_next_packet(audio), 1);
    EXPECT_EQ(audio->pts, 0.5);
    EXPECT_EQ(audio->bytes_since_pts, 30);
    EXPECT_EQ(audio->current_length, 20);
    EXPECT_EQ(audio->pos, 1);
    ASSERT_EQ(dstream_next_packet(audio), 1);
    EXPECT_EQ(audio->pts, 0.75);
    EXPECT_EQ(audio->bytes_since_pts, 5);
    EXPECT_EQ(audio->bytes_taken, 35);
    EXPECT_EQ(audio->packets_taken, 3);
    // The packets with a time are kept with their place and number.
    ASSERT_EQ(audio->packet_starts.size(), 2u);
    EXPECT_EQ(audio->packet_starts[1].offset, 30);
    EXPECT_EQ(audio->packet_starts[1].pts, 0.75);
    EXPECT_EQ(audio->packet_starts[1].packet, 3);
    EXPECT_EQ(dstream_next_packet(audio), 0);
    EXPECT_EQ(audio->eof, 1);
    EXPECT_EQ(audio->current_data, nullptr);
}

TEST_F(DemuxQueue, OnlyBytesThatStartAPacketCarryItsTime) {
    format.tracks = {{'a', 0}};
    format.packets = {{'a', 0, 0.5, 10}, {'a', 0, 0.0, 4}, {'a', 0, 1.0, 3}};
    open();
    DemuxStream *audio = demuxer->audio;
    uint8_t *data = nullptr;
    double pts = 0;
    uint8_t head[4];
    ASSERT_EQ(dstream_read(audio, head, 4), 4);
    EXPECT_EQ(dstream_get_packet_pts(audio, &data, &pts), 6);  // the rest of the first packet
    EXPECT_EQ(pts, no_pts_value);
    EXPECT_EQ(testfmt_payload_id(data), 0);
    EXPECT_EQ(dstream_get_packet_pts(audio, &data, &pts), 4);  // stamped 0.0: none
    EXPECT_EQ(pts, no_pts_value);
    EXPECT_EQ(dstream_get_packet_pts(audio, &data, &pts), 3);
    EXPECT_EQ(pts, 1.0);
    EXPECT_EQ(testfmt_payload_id(data), 2);
    EXPECT_EQ(dstream_get_packet_pts(audio, &data, &pts), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(pts, no_pts_value);
}

TEST_F(DemuxQueue, GetPacketHandsOutTheRestThenWholePackets) {
    format.tracks = {{'v', 0}};
    format.packets = {{'v', 0, 0.04, 10}, {'v', 0, 0.08, 0}, {'v', 0, 0.12, 7}};
    open();
    DemuxStream *video = demuxer->video;
    uint8_t *data = nullptr;
    ASSERT_EQ(dstream_next_packet(video), 1);
    ASSERT_EQ(dstream_read(video, nullptr, 3), 3);
    EXPECT_EQ(dstream_get_packet(video, &data), 7);
    EXPECT_EQ(data, video->current_data + 3);
    EXPECT_EQ(dstream_get_packet(video, &data), 0);  // an empty packet is still a packet
    EXPECT_EQ(dstream_get_packet(video, &data), 7);
    EXPECT_EQ(dstream_get_packet(video, &data), -1);
    EXPECT_EQ(data, nullptr);
}

TEST_F(DemuxQueue, PeekAtTheEndAnswersNoTimeAndDoesNotEndTheStream) {
    format.tracks = {{'v', 0}};
    format.packets = {{'v', 0, 0.0, 4}, {'v', 0, 0.08, 4}};
    open();
    DemuxStream *video = demuxer->video;
    EXPECT_EQ(dstream_peek_next_pts(video), 0.0);  // unstamped, as it is
    EXPECT_EQ(dstream_next_packet(video), 1);
    EXPECT_EQ(dstream_peek_next_pts(video), 0.08);
    EXPECT_EQ(video->queued_packets, 1);
    EXPECT_EQ(dstream_next_packet(video), 1);
    EXPECT_EQ(dstream_peek_next_pts(video), no_pts_value);
    EXPECT_EQ(video->eof, 0);
}

TEST_F(DemuxQueue, SubPacketNeverReadsInput) {
    format.tracks = {{'s', 2}};
    format.packets = {{'s', 2, 1.0, 9}};
    open(2);
    DemuxStream *sub = demuxer->sub;
    uint8_t *data = reinterpret_cast<uint8_t *>(&data);
    int fills = format.fills;
    EXPECT_EQ(dstream_get_sub_packet(sub, &data), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(format.fills, fills);
    EXPECT_EQ(sub->eof, 0);
    ASSERT_NE(demuxer_fill(demuxer, sub), 0);
    EXPECT_EQ(dstream_get_sub_packet(sub, &data), 9);
    EXPECT_EQ(testfmt_payload_id(data), 0);
}

TEST_F(DemuxQueue, ReadCopiesOrSkipsAcrossPacketsAndStopsAtTheEnd) {
    format.tracks = {{'a', 0}};
    format.packets = {{'a', 0, 0.1, 10}, {'a', 0, 0.2, 20}, {'a', 0, 0.3, 5}};
    open();
    DemuxStream *audio = demuxer->audio;
    EXPECT_EQ(dstream_read(audio, nullptr, 25), 25);
    EXPECT_EQ(audio->read_pos, 15);
    EXPECT_EQ(audio->bytes_taken, 30);
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(dstream_read(audio, out, 16), 10);
    const uint8_t expected[10] = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    EXPECT_EQ(std::memcmp(out, expected, 10), 0);
    EXPECT_EQ(out[10], 0xEE);
    EXPECT_EQ(dstream_read(audio, out, 1), 0);
    EXPECT_EQ(audio->eof, 1);
}

TEST_F(DemuxQueue, FlushEmptiesTheQueueAndKeepsTheEndAndTheCounts) {
    format.tracks = {{'v', 0}};
    format.packets = {{'v', 0, 0.1, 10}, {'v', 0, 0.2, 20}, {'v', 0, 0.3, 5}};
    format.packets_per_fill = 3;
    open();
    DemuxStream *video = demuxer->video;
    ASSERT_EQ(dstream_next_packet(video), 1);
    video->assembly = dpacket_new(12);
    video->assembly_number = 4;
    dstream_flush(video);
    EXPECT_EQ(video->first, nullptr);
    EXPECT_EQ(video->last, nullptr);
    EXPECT_EQ(video->current, nullptr);
    EXPECT_EQ(video->assembly, nullptr);
    EXPECT_EQ(video->assembly_number, 4);
    EXPECT_EQ(video->queued_packets, 0);
    EXPECT_EQ(video->queued_bytes, 0);
    EXPECT_EQ(video->read_pos, video->current_length);
    EXPECT_EQ(video->pts, 0.0);
    EXPECT_EQ(video->bytes_since_pts, 0);
    EXPECT_EQ(video->packets_taken, 1);
    EXPECT_EQ(video->bytes_taken, 10);
    uint8_t *data = nullptr;
    EXPECT_EQ(dstream_get_sub_packet(video, &data), -1);

    EXPECT_EQ(dstream_next_packet(video), 0);  // the script is used up
    EXPECT_EQ(video->eof, 1);
    dstream_flush(video);
    EXPECT_EQ(video->eof, 1);
}

// A track that is demuxed but never read ends the stream that is read, whichever it is, once
// it holds more than 4095 packets or 0x7FFFFF bytes; a queue of less than two seconds of stamped
// packets, once it holds two seconds or more than 0x3FFFFFF bytes.
TEST_F(DemuxQueue, LimitsOfTheOtherStreamEndTheAskingStream) {
    struct Case {
        char asked;    // the stream being read
        char growing;  // the stream that fills up
        int size;      // of each growing packet
        double step;   // between the growing packets' times; 0: all stamped alike (no times)
        int queued;    // packets queued when the asking stream ends
    };
    const Case cases[] = {
        {'a', 'v', 1, 0.01, 4096},     {'a', 'v', 1 << 20, 0.3, 8}, {'v', 'a', 1, 0.01, 4096},
        {'s', 'v', 1, 0.01, 4096},     {'s', 'a', 1 << 20, 0.3, 8}, {'a', 'v', 1 << 20, 0.0, 8},
        {'a', 'v', 1 << 20, 0.06, 35},  // 2.04 s
        {'v', 'a', 1 << 20, 0.01, 64},  // 64 MiB in 0.63 s
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.asked) + " reading, " + c.growing + " growing, " +
                     std::to_string(c.step) + " s apart");
        TestFmt movie("mp4", DEMUXER_TYPE_MOV, false);
        TestFmtList movie_list{&movie};
        movie.tracks = {{'v', 0}, {'a', 1}, {'s', 2}};
        int growing_track = c.growing == 'v' ? 0 : 1;
        int asked_track = c.asked == 'v' ? 0 : c.asked == 'a' ? 1 : 2;
        for (int i = 0; i < 5000; i++)
            movie.packets.push_back({c.growing, growing_track, c.step > 0 ? c.step * (i + 1) : 1.0, c.size});
        movie.packets.push_back({c.asked, asked_track, 100.0, 4});
        ByteStream *s = testfmt_stream();
        Demuxer *d = testfmt_open(movie, s, -1, -1, 2);
        ASSERT_NE(d, nullptr);
        DemuxStream *asked = c.asked == 'v' ? d->video : c.asked == 'a' ? d->audio : d->sub;
        DemuxStream *growing = c.growing == 'v' ? d->video : d->audio;
        EXPECT_EQ(dstream_peek_next_pts(asked), no_pts_value);
        EXPECT_EQ(asked->eof, 0);
        EXPECT_EQ(dstream_next_packet(asked), 0);
        EXPECT_EQ(asked->eof, 1);
        EXPECT_EQ(growing->queued_packets, c.queued);
        EXPECT_EQ(growing->eof, 0);
        demuxer_free(d);
        stream_destroy(s);
    }
}

// A demuxer that stops short of the limits (the AVI reader switches to reading each stream on its
// own there) is told the room by the same rule that ends the streams: a packet has room exactly
// while the queue with it is not past them.
TEST(DemuxQueueRoom, RoomEndsWhereTheLimitsWouldEndTheStreams) {
    struct Case {
        int size;
        double step;  // between the packets' times
        int fitting;  // packets that join with room
    };
    const Case cases[] = {
        {1 << 20, 0.3, 7},     // 8 MiB would pass the bytes of a queue spanning two seconds or more
        {1 << 20, 0.06, 34},   // less than two seconds of them
        {1 << 20, 0.0, 7},     // no times: bytes alone
        {1 << 20, 0.001, 63},  // the bytes of a short queue
        {1, 0.001, 4095},      // packets
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes " + std::to_string(c.step) + " s apart");
        DemuxStream ds;
        int fitting = 0;
        for (;;) {
            const double pts = c.step > 0 ? c.step * (fitting + 1) : 1.0;
            if (!dstream_has_room(&ds, c.size, pts)) break;
            DemuxPacket *packet = dpacket_new(c.size);
            packet->pts = pts;
            dstream_append_packet(&ds, packet);
            fitting++;
        }
        EXPECT_EQ(fitting, c.fitting);
        dstream_flush(&ds);
    }
}

TEST_F(DemuxQueue, ByteStreamOverPacketsReadsTheirPayloads) {
    format.tracks = {{'v', 0}};
    format.packets = {{'v', 0, 0.1, 3000}, {'v', 0, 0.2, 100}};
    open();
    ByteStream *inner = stream_from_demux_stream(demuxer->video);
    EXPECT_EQ(inner->type, STREAM_TYPE_DEMUX);
    EXPECT_EQ(inner->fd, -1);
    std::vector<uint8_t> bytes(3200);
    EXPECT_EQ(stream_get_bytes(inner, bytes.data(), 3200), 3100);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[2999], 0);
    EXPECT_EQ(bytes[3000], 1);
    EXPECT_EQ(bytes[3099], 1);
    EXPECT_EQ(stream_get_byte(inner), STREAM_EOF_BYTE);
    stream_destroy(inner);
}

// Reading ahead in the queue of one stream (the sound's packets read ahead of its decoder) adds
// its next packet, reading the others' on the way, and stops where the input ends or the other
// stream fills up, without ending the stream.
TEST_F(DemuxQueue, QueueOneMoreReadsOnToTheStreamsNextPacketUpToTheEndOrTheLimits) {
    format.tracks = {{'v', 0}, {'a', 1}};
    format.packets = {{'a', 1, 0.1, 4}, {'v', 0, 0.1, 4}, {'v', 0, 0.2, 4}, {'a', 1, 0.2, 4}};
    open();
    DemuxStream *audio = demuxer->audio;
    ASSERT_TRUE(dstream_queue_one_more(audio));
    EXPECT_EQ(audio->queued_packets, 1);
    ASSERT_TRUE(dstream_queue_one_more(audio));
    EXPECT_EQ(audio->queued_packets, 2);
    EXPECT_EQ(audio->last->pts, 0.2);
    EXPECT_EQ(demuxer->video->queued_packets, 2);
    EXPECT_FALSE(dstream_queue_one_more(audio));
    EXPECT_EQ(audio->eof, 0);
    EXPECT_EQ(dstream_next_packet(audio), 1);
    EXPECT_EQ(audio->pts, 0.1);

    TestFmt movie("mp4", DEMUXER_TYPE_MOV, false);
    TestFmtList movie_list{&movie};
    movie.tracks = {{'v', 0}, {'a', 1}};
    for (int i = 0; i < 20; i++) movie.packets.push_back({'v', 0, 0.2 * (i + 1), 1 << 20});
    movie.packets.push_back({'a', 1, 4.0, 4});
    ByteStream *s = testfmt_stream();
    Demuxer *d = testfmt_open(movie, s, -1, -1, -2);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(dstream_queue_one_more(d->audio));
    EXPECT_EQ(d->audio->queued_packets, 0);
    EXPECT_EQ(d->audio->eof, 0);
    // Past 8 MiB the pictures' queue holds on while its packets span less than two seconds.
    EXPECT_EQ(d->video->queued_packets, 11);
    demuxer_free(d);
    stream_destroy(s);
}
