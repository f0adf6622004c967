/*
 * Checks how demux packets are allocated, shared and filled from a byte stream. A refused size
 * still gives a packet, with length 0 and no data. The read tests pull several packets from one
 * in-memory input into one queue, so each read starts where the one before left off.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/checked.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"

namespace {
bool padding_is_zero(const DemuxPacket *packet) {
    for (int i = 0; i < 8; i++)
        if (packet->data[packet->length + i] != 0) return false;
    return true;
}

// A demux stream that nothing fills: the packets read into it stay queued.
struct QueueOnly {
    DemuxStream ds;
    // Frees the queued packets even when a failed ASSERT leaves the test early.
    ~QueueOnly() { dstream_flush(&ds); }
};
}  // namespace

TEST(DemuxPacket, NewPacketIsPaddedAndUnstamped) {
    DemuxPacket *packet = dpacket_new(5);
    ASSERT_NE(packet->data, nullptr);
    EXPECT_EQ(packet->length, 5);
    EXPECT_TRUE(padding_is_zero(packet));
    EXPECT_EQ(packet->pts, 0.0);
    EXPECT_EQ(packet->end_pts, no_pts_value);
    EXPECT_EQ(packet->shown_pts, no_pts_value);
    EXPECT_EQ(packet->refcount, 1);
    dpacket_free(packet);

    // With 8 bytes of padding added, INT_MAX would overflow an int.
    for (int length : {0, -3, INT_MAX}) {
        packet = dpacket_new(length);
        EXPECT_EQ(packet->length, 0) << length;
        EXPECT_EQ(packet->data, nullptr) << length;
        dpacket_free(packet);
    }
}

TEST(DemuxPacket, SharedBufferIsReleasedByTheLastHolder) {
    DemuxPacket *master = dpacket_new(16);
    // The view is built by hand, so its hold is counted by hand; freeing it takes the count from 2
    // to 1 and leaves the data to the master.
    master->refcount = 2;
    DemuxPacket *view = new DemuxPacket;
    view->master = master;
    view->data = master->data;
    dpacket_free(view);
    EXPECT_EQ(master->refcount, 1);
    dpacket_free(master);  // the leak checker catches a buffer left behind
}

TEST(DemuxPacket, ReadFromInputKeepsWhatThereIs) {
    StreamPtr s(stream_from_memory("0123456789", 10));
    QueueOnly queue;
    struct Case {
        int asked;
        int expected_length;
        const char *expected;
    };
    // The ten bytes go out in order: 4 are taken, 0 and -7 take none, 10 gets the 6 left, and 5
    // finds nothing. Empty reads queue a packet too, hence 5 packets and 4 + 6 = 10 bytes.
    const Case cases[] = {
        {4, 4, "0123"}, {0, 0, nullptr}, {-7, 0, nullptr}, {10, 6, "456789"}, {5, 0, nullptr},
    };
    for (const Case &c : cases) dstream_read_packet(&queue.ds, s.get(), c.asked, 1.5, 77, 1);
    EXPECT_EQ(queue.ds.queued_packets, 5);
    EXPECT_EQ(queue.ds.queued_bytes, 10);
    DemuxPacket *packet = queue.ds.first;
    for (const Case &c : cases) {
        ASSERT_NE(packet, nullptr);
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(packet->length, c.expected_length);
        if (c.expected) {
            ASSERT_NE(packet->data, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(packet->data), packet->length), c.expected);
            EXPECT_TRUE(padding_is_zero(packet));
        } else {
            EXPECT_EQ(packet->data, nullptr);
        }
        EXPECT_EQ(packet->pts, 1.5);
        EXPECT_EQ(packet->filepos, 77);
        EXPECT_EQ(packet->flags, 1);
        packet = packet->next;
    }
}

// A size from a damaged file must neither wrap the allocation size nor take the process's
// memory: it is refused like a failed allocation, and the input is left where it was.
TEST(DemuxPacket, ReadRefusesSizesAboveTheCap) {
    std::string data = patterned_bytes(100);
    StreamPtr s(stream_from_memory(data.data(), 100));
    QueueOnly queue;
    // INT_MAX - 7 is the smallest size that overflows an int once the 8 bytes of padding are
    // added.
    for (int asked : {INT_MAX, INT_MAX - 7, static_cast<int>(max_untrusted_alloc) + 1}) {
        dstream_read_packet(&queue.ds, s.get(), asked, 2.0, 0, 0);
        ASSERT_NE(queue.ds.last, nullptr);
        EXPECT_EQ(queue.ds.last->length, 0) << asked;
        EXPECT_EQ(queue.ds.last->data, nullptr) << asked;
        EXPECT_EQ(stream_position(s.get()), 0) << asked;
    }
    EXPECT_EQ(queue.ds.queued_packets, 3);
    EXPECT_EQ(queue.ds.queued_bytes, 0);
}
