#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demux/asf.h"
#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/demux/asf_builder.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"

namespace asf_test {

namespace {
struct Taken {
    char kind;
    double pts;
    int64_t pos;
    int key;
    Bytes data;
};

// Every packet the demuxer delivers, streams drained in turn after each fill, as the dump tool
// shows them.
std::vector<Taken> drain(Demuxer *demuxer) {
    std::vector<Taken> out;
    DemuxStream *streams[2] = {demuxer->video, demuxer->audio};
    const char kinds[2] = {'v', 'a'};
    auto take = [&](int i) {
        DemuxStream *ds = streams[i];
        const DemuxPacket *p = ds->current;
        out.push_back({kinds[i], p->pts, ds->pos, p->flags, Bytes(p->data, p->data + p->length)});
    };
    for (int i = 0; i < 2; i++)
        if (streams[i]->current) take(i);
    for (;;) {
        for (int i = 0; i < 2; i++)
            while (streams[i]->first) {
                dstream_next_packet(streams[i]);
                take(i);
            }
        if (demuxer_fill(demuxer, demuxer->video) == 0) break;
    }
    return out;
}

uint64_t le_at(const Bytes &bytes, size_t at, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = value << 8 | bytes[at + i];
    return value;
}

class AsfDemux : public ::testing::Test {
  protected:
    void TearDown() override { close(); }
    Demuxer *open(const Bytes &file, int audio_id = -1, int video_id = -1) {
        return open_stream(stream_from_memory(file.data(), static_cast<int>(file.size())), audio_id,
                           video_id);
    }
    Demuxer *open_stream(ByteStream *s, int audio_id = -1, int video_id = -1) {
        close();
        stream = s;
        demuxer = demuxer_open(stream, DEMUXER_TYPE_ASF, audio_id, video_id, -2, nullptr);
        return demuxer;
    }
    void close() {
        demuxer_free(demuxer);
        stream_destroy(stream);
        demuxer = nullptr;
        stream = nullptr;
    }
    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
};

const Bytes header_va = header_object(
    {file_properties(4000), stream_properties(asf_stream_type_video, 1, video_specific(64, 48, "WMV1")),
     stream_properties(asf_stream_type_audio, 2, wave_format(0x161, 2, 44100, 300))});

Bytes file_of(const Bytes &header, const std::vector<Bytes> &packets) {
    Bytes file = header;
    put(file, data_object(packets));
    return file;
}

Payload video(uint32_t object, uint32_t offset, uint32_t time_ms, Bytes data, bool key = false) {
    return payload(1, object, offset, time_ms, data, key);
}
Payload audio(uint32_t object, uint32_t time_ms) {
    return payload(2, object, 0, time_ms, Bytes(300, 0x55));
}
}  // namespace

TEST_F(AsfDemux, ObjectSplitOverPacketsIsAssembledInOrder) {
    const Bytes a(1000, 1), b(1500, 2), c(700, 3);
    const Bytes file =
        file_of(header_va, {data_packet(4000, {video(4, 0, 3100, a, true), video(4, 1000, 3100, b)}),
                            data_packet(4000, {video(4, 2500, 3100, c), video(5, 0, 3200, {9})}),
                            data_packet(4000, {video(6, 0, 3300, {9})})});
    ASSERT_NE(open(file, -2), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 3u);  // the last object is handed on at the end of the data
    Bytes whole = a;
    put(whole, b);
    put(whole, c);
    EXPECT_EQ(got[0].data, whole);
    EXPECT_DOUBLE_EQ(got[0].pts, 3.1);
    EXPECT_EQ(got[0].key, 1);
    EXPECT_EQ(got[0].pos, demuxer->data_start);
    EXPECT_EQ(got[1].data, Bytes{9});
    EXPECT_EQ(got[1].pos, demuxer->data_start + 4000);
    EXPECT_EQ(got[2].pos, demuxer->data_start + 8000);
}

TEST_F(AsfDemux, PayloadTimesAreUnsignedMilliseconds) {
    // Times with the top bit set are late times, not negative ones.
    const uint32_t times[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFF0};
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 3; i++)
        packets.push_back(data_packet(4000, {video(i, 0, times[i], {1}, i == 0)}));
    ASSERT_NE(open(file_of(header_va, packets), -2), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(got[i].pts, times[i] * 0.001) << i;
}

TEST_F(AsfDemux, SinglePayloadRunsToThePaddingWithoutALengthField) {
    // 13 bytes of packet head and 17 of payload head (two bytes of extension data).
    Payload big = video(1, 0, 3000, Bytes(3870, 4), true);
    big.extension = {0, 0};
    Bytes packet = data_packet(4000, {big});
    packet[5] = 100;  // padding 100 instead of the 0 the payload left
    packet[6] = 0;
    const Bytes file = file_of(header_va, {packet, data_packet(4000, {video(2, 0, 3040, {1})})});
    ASSERT_NE(open(file, -2), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data.size(), 3870u);
}

TEST_F(AsfDemux, CompressedPayloadDeliversOneObjectPerSubPayload) {
    Payload compressed = payload(1, 7, 4250, 0, {});
    compressed.compressed = true;
    for (int length : {10, 20, 30}) {
        compressed.data.push_back(static_cast<uint8_t>(length));
        compressed.data.insert(compressed.data.end(), static_cast<size_t>(length),
                               static_cast<uint8_t>(length));
    }
    const Bytes file =
        file_of(header_va, {data_packet(4000, {compressed}), data_packet(4000, {video(10, 0, 5000, {1})})});
    ASSERT_NE(open(file, -2), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i].data, Bytes(10u * (i + 1), static_cast<uint8_t>(10 * (i + 1))));
        EXPECT_DOUBLE_EQ(got[i].pts, 4.25);
    }
    EXPECT_EQ(demuxer->video->assembly_number, 10);
}

TEST_F(AsfDemux, PacketWithZeroPayloadsDeliversNothing) {
    Bytes empty = data_packet(4000, {});
    ASSERT_EQ(empty[13], 0x80);  // payload flags: several payloads, none of them
    const Bytes file = file_of(header_va, {data_packet(4000, {video(1, 0, 3000, {1}, true)}), empty,
                                           data_packet(4000, {video(2, 0, 3100, {2})}),
                                           data_packet(4000, {video(3, 0, 3200, {3})})});
    ASSERT_NE(open(file, -2), nullptr);
    ASSERT_TRUE(stream_move_to(stream, demuxer->data_start + 4000));
    DemuxPacket *assembly = demuxer->video->assembly;
    EXPECT_EQ(asf_fill(demuxer, demuxer->video), 1);
    EXPECT_EQ(demuxer->video->first, nullptr);
    EXPECT_EQ(demuxer->video->assembly, assembly);
}

TEST_F(AsfDemux, EachAudioObjectCarriesItsWholeDataPacket) {
    const Bytes first = data_packet(4000, {audio(1, 3000), audio(2, 3010)}, 111);
    const Bytes second = data_packet(4000, {audio(3, 3020)}, 222);
    ASSERT_NE(open(file_of(header_va, {first, second}), -1, -2), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, first);
    EXPECT_EQ(got[1].data, first);
    EXPECT_EQ(got[2].data, second);
    EXPECT_DOUBLE_EQ(got[1].pts, 3.01);
    EXPECT_EQ(demuxer->audio_headers[2]->format, 0x161u);
    EXPECT_EQ(demuxer->audio_headers[2]->ds, demuxer->audio);
}

TEST_F(AsfDemux, AudioObjectOverTwoPacketsCarriesBoth) {
    Payload start = audio(1, 3000), rest = audio(1, 3000);
    rest.offset = 300;
    const Bytes first = data_packet(4000, {start}), second = data_packet(4000, {rest, audio(2, 3010)});
    ASSERT_NE(open(file_of(header_va, {first, second, data_packet(4000, {audio(3, 3020)})}), -1, -2),
              nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 3u);
    Bytes both = first;
    put(both, second);
    EXPECT_EQ(got[0].data, both);
    EXPECT_EQ(got[1].data, second);
}

// Sound that is not Windows Media Audio is decoded from its own bytes: its payloads are
// assembled into objects as the pictures' are, whole or compressed.
TEST_F(AsfDemux, OtherSoundGetsItsOwnPayloads) {
    const Bytes header = header_object(
        {file_properties(4000), stream_properties(asf_stream_type_video, 1, video_specific(64, 48, "WMV2")),
         stream_properties(asf_stream_type_audio, 2, wave_format(0x55, 2, 44100, 1))});
    const Bytes a(418, 0xA1), b(300, 0xB2), c(118, 0xC3), d(20, 0xD4);
    Payload b_start = payload(2, 2, 0, 3026, b), b_rest = payload(2, 2, 300, 3026, c);
    Payload compressed = payload(2, 3, 3052, 0, {});
    compressed.compressed = true;
    for (int i = 0; i < 2; i++) {
        compressed.data.push_back(static_cast<uint8_t>(d.size()));
        put(compressed.data, d);
    }
    const Bytes file = file_of(
        header, {data_packet(4000, {video(1, 0, 3025, {7}, true), payload(2, 1, 0, 3000, a), b_start}),
                 data_packet(4000, {b_rest, video(2, 0, 3065, {8})}), data_packet(4000, {compressed})});
    ASSERT_NE(open(file), nullptr);
    std::vector<Taken> got = drain(demuxer);
    std::vector<Taken> sound;
    for (const Taken &t : got)
        if (t.kind == 'a') sound.push_back(t);
    ASSERT_EQ(sound.size(), 4u);
    EXPECT_EQ(sound[0].data, a);
    EXPECT_DOUBLE_EQ(sound[0].pts, 3.0);
    Bytes joined = b;
    put(joined, c);
    EXPECT_EQ(sound[1].data, joined);
    EXPECT_DOUBLE_EQ(sound[1].pts, 3.026);
    EXPECT_EQ(sound[1].pos, demuxer->data_start);
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(sound[i].data, d) << i;
        EXPECT_DOUBLE_EQ(sound[i].pts, 3.052) << i;
    }
    EXPECT_EQ(demuxer->audio_headers[2]->format, 0x55u);
}

// A sound stream no decoder takes gives way to the next one a decoder takes, but only for so
// long: a server that sends only the stream it chose (an MMS server) never sends the other, and
// its sound is then taken after 256 payloads passed over rather than never.
TEST_F(AsfDemux, ASoundStreamPassedOverIsTakenOnceItsPayloadsRunLong) {
    const auto restore = demux_hooks.audio_decodable;
    demux_hooks.audio_decodable = [](const AudioStreamHeader *header) {
        return header->wave_format.size() >= 2 &&
               (header->wave_format[0] | header->wave_format[1] << 8) != 0x2000;
    };
    struct Restore {
        bool (*hook)(const AudioStreamHeader *);
        ~Restore() { demux_hooks.audio_decodable = hook; }
    } restored{restore};
    const Bytes header = header_object(
        {file_properties(4000), stream_properties(asf_stream_type_audio, 2, wave_format(0x2000, 2, 48000, 1)),
         stream_properties(asf_stream_type_audio, 3, wave_format(0x55, 2, 44100, 1))});
    const struct {
        uint32_t passed_over;  // payloads of the AC-3 stream before the first of the MP3 one
        int plays;
    } cases[] = {{200, 3}, {256, 3}, {257, 2}, {300, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.passed_over << " payloads passed over");
        std::vector<Bytes> packets;
        for (uint32_t i = 0; i < c.passed_over; i++)
            packets.push_back(data_packet(4000, {payload(2, i & 0xFF, 0, 3000 + 32 * i, Bytes(100, 0xAC))}));
        for (uint32_t i = 0; i < 20; i++)
            packets.push_back(data_packet(4000, {payload(3, i, 0, 3000 + 26 * i, Bytes(100, 0x55))}));
        ASSERT_NE(open(file_of(header, packets), -1, -2), nullptr);
        EXPECT_EQ(demuxer->audio->track_id, c.plays);
        EXPECT_EQ(demuxer->audio_passed_over, 2);
        ASSERT_NE(demuxer->audio->current, nullptr);
        EXPECT_EQ(demuxer->audio->current->data[0], c.plays == 2 ? 0xAC : 0x55);
    }
}

TEST_F(AsfDemux, PayloadsRunningPastThePacketEndIt) {
    struct Case {
        const char *what;
        size_t at;  // byte to overwrite in the first payload's head
        std::vector<uint8_t> bytes;
    };
    // Packet head 14 bytes with several payloads; payload head: stream, object, offset (4),
    // replicated length, 8 replicated bytes, 16-bit length.
    const Case cases[] = {
        {"payload length", 14 + 15, {0xFF, 0x0F}},
        {"replicated data length", 14 + 6, {0xF0}},
        {"padding beyond the packet", 5, {0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        Bytes packet = data_packet(4000, {video(1, 0, 3000, {1}, true), video(2, 0, 3040, {2})});
        Bytes first_ok = data_packet(4000, {video(0, 0, 2900, {7}, true)});
        std::copy(c.bytes.begin(), c.bytes.end(), packet.begin() + static_cast<long>(c.at));
        ASSERT_NE(
            open(file_of(header_va, {first_ok, packet, data_packet(4000, {video(3, 0, 3100, {3})})}), -2),
            nullptr)
            << c.what;
        std::vector<Taken> got = drain(demuxer);
        // Nothing of the broken packet is delivered.
        ASSERT_EQ(got.size(), 2u) << c.what;
        EXPECT_EQ(got[0].data, Bytes{7}) << c.what;
        EXPECT_EQ(got[1].data, Bytes{3}) << c.what;
    }
}

TEST_F(AsfDemux, ObjectLargerThanTheQueueLimitIsDropped) {
    const uint32_t packet_size = 1u << 20;
    const Bytes header =
        header_object({file_properties(packet_size),
                       stream_properties(asf_stream_type_video, 1, video_specific(64, 48, "WMV1"))});
    std::vector<Bytes> packets;
    const Bytes chunk(packet_size - 40, 6);
    for (uint32_t i = 0; i < 9; i++)
        packets.push_back(data_packet(packet_size, {video(1, i * (packet_size - 40), 3000, chunk, i == 0)}));
    packets.push_back(data_packet(packet_size, {video(2, 0, 3100, {1}, true)}));
    packets.push_back(data_packet(packet_size, {video(3, 0, 3200, {2})}));
    ASSERT_NE(open(file_of(header, packets)), nullptr);
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, Bytes{1});
}

TEST_F(AsfDemux, SeeksMoveByPacketCounts) {
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 1000; i++)
        packets.push_back(data_packet(4000, {video(i & 0xFF, 0, 3000 + i, {1}, true)}));
    ASSERT_NE(open_stream(scripted_stream_create(as_string(file_of(header_va, packets))), -2), nullptr);
    const int64_t start = demuxer->data_start;
    struct Case {
        float position;
        int flags;
        int64_t from_packet;  // the packet the demuxer read last
        int64_t landing;      // the packet whose object becomes current; -1 none
    };
    // 128,000 bits/s in 4,000-byte packets is 4 packets a second. A share is of the length the
    // header gives (60 s), as the player shows it, whatever the data holds.
    const Case cases[] = {
        {35.0f, SEEK_ABSOLUTE, 100, 140},
        {15.0f, SEEK_ABSOLUTE, 100, 60},
        {0.5f, SEEK_ABSOLUTE | SEEK_FACTOR, 7, 120},
        {-100.0f, SEEK_ABSOLUTE, 100, 0},
        {1.0e30f, SEEK_ABSOLUTE, 100, -1},
    };
    for (const Case &c : cases) {
        demuxer->filepos = start + c.from_packet * 4000;
        EXPECT_EQ(demuxer_seek(demuxer, c.position, 0, c.flags), 1);
        if (c.landing < 0) {
            EXPECT_EQ(demuxer->video->current, nullptr);
            continue;
        }
        ASSERT_NE(demuxer->video->current, nullptr) << c.position;
        EXPECT_EQ(demuxer->video->pos, start + c.landing * 4000) << c.position;
    }
}

// Packets whose heads carry send times are found by them: the last one sent at or before the
// target, counted from the start. Some writers send each packet the preroll (3 s) before its
// payloads' times, others at them, so that the send times count the preroll: both land alike.
TEST_F(AsfDemux, SeeksFindThePacketBySendTime) {
    for (uint32_t sent_from : {0u, 3000u}) {
        SCOPED_TRACE(sent_from ? "sent at the payloads' times" : "sent the preroll before them");
        std::vector<Bytes> packets;
        for (uint32_t i = 0; i < 40; i++)
            packets.push_back(
                data_packet(4000, {video(i & 0xFF, 0, 3000 + 100 * i, {1}, true)}, sent_from + 100 * i));
        ASSERT_NE(open_stream(scripted_stream_create(as_string(file_of(header_va, packets))), -2), nullptr);
        const int64_t start = demuxer->data_start;
        const struct {
            float position;
            int flags;
            int64_t from_packet;
            int64_t landing;
        } cases[] = {
            {2.0f, SEEK_ABSOLUTE, 30, 20}, {2.05f, SEEK_ABSOLUTE, 30, 20}, {1.0f, SEEK_ABSOLUTE, 30, 10},
            {0.5f, SEEK_ABSOLUTE, 10, 5},  {-5.0f, SEEK_ABSOLUTE, 10, 0},  {100.0f, SEEK_ABSOLUTE, 0, 39},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.position);
            demuxer->filepos = start + c.from_packet * 4000;
            EXPECT_EQ(demuxer_seek(demuxer, c.position, 0, c.flags), 1);
            ASSERT_NE(demuxer->video->current, nullptr);
            EXPECT_EQ(demuxer->video->pos, start + c.landing * 4000);
        }
    }
}

// A first data packet whose send time says nothing of the payloads' (it holds none) is gone back
// for once, not on every seek: over a server that serves no ranges each going back reads the body
// again from its start. Each seek still looks at the send times in the heads of the first and the
// last packet.
TEST_F(AsfDemux, SeeksGoBackForTheFirstPacketOnce) {
    std::vector<Bytes> packets = {data_packet(4000, {}, 0)};
    for (uint32_t i = 1; i < 40; i++)
        packets.push_back(data_packet(4000, {video(i, 0, 3000 + 100 * i, {1}, true)}, 100 * i));
    ASSERT_NE(open_stream(scripted_stream_create(as_string(file_of(header_va, packets))), -2), nullptr);
    const std::vector<int64_t> &seeks = scripted_source(stream)->seeks;
    // The stream moves to the start of the block of bytes that holds the first packet's.
    const auto to_first = [&] {
        return std::count_if(seeks.begin(), seeks.end(),
                             [&](int64_t at) { return at <= demuxer->data_start; });
    };
    const auto opened = to_first();
    constexpr int seek_count = 3;
    for (int i = 0; i < seek_count; i++) {
        demuxer->filepos = demuxer->data_start + 30 * 4000;
        ASSERT_EQ(demuxer_seek(demuxer, 1.5f + 0.5f * static_cast<float>(i), 0, SEEK_ABSOLUTE), 1);
    }
    EXPECT_LE(to_first() - opened, seek_count + 1);
}

namespace {
// 60 pictures a tenth of a second apart, each numbered by its one byte, a key frame every 20.
std::string numbered_pictures() {
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 60; i++)
        packets.push_back(data_packet(
            4000, {video(i, 0, 3000 + 100 * i, {static_cast<uint8_t>(i)}, i % 20 == 0)}, 100 * i));
    return as_string(file_of(header_va, packets));
}
}  // namespace

// A server that serves the first byte ranges a seek asks for and refuses the rest: a seek that
// looked ahead and cannot go back to where reading stood does not answer that nothing changed
// while reading goes on from a later byte. It stays, and reading goes on with the object after
// the last one read; or it lands where the stream was left, on a key frame, and reads on from
// there in order; or, left at the end, it ends the file and says why.
TEST_F(AsfDemux, ASeekThatCannotGoBackStaysOrLandsWhereTheStreamStands) {
    const std::string file = numbered_pictures();
    const struct {
        int served;
        float position;
        int flags;
    } cases[] = {
        {0, 4.0f, SEEK_ABSOLUTE}, {1, 4.0f, SEEK_ABSOLUTE}, {2, 4.0f, SEEK_ABSOLUTE},
        {2, 0.5f, SEEK_ABSOLUTE}, {3, 0.5f, SEEK_ABSOLUTE}, {1, 1.4f, SEEK_ABSOLUTE},
        {2, 1.4f, SEEK_ABSOLUTE}, {3, 3.4f, SEEK_ABSOLUTE}, {4, 0.5f, SEEK_ABSOLUTE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.served << " served, seek " << c.position << " " << c.flags);
        ScriptedStreamSetup server;
        server.type = STREAM_TYPE_STREAM;
        server.seeks_served = c.served;
        ASSERT_NE(open_stream(scripted_stream_create(file, server), -2), nullptr);
        demuxer_refuse("");
        // The open took the first object.
        for (int i = 0; i < 24; i++) ASSERT_TRUE(dstream_next_packet(demuxer->video));
        ASSERT_EQ(demuxer->video->current->data[0], 24);
        const int moved = demuxer_seek(demuxer, c.position, 0, c.flags);
        std::vector<int> objects;
        if (demuxer->video->current) objects.push_back(demuxer->video->current->data[0]);
        const bool key = demuxer->video->current && (demuxer->video->flags & 1);
        while (dstream_next_packet(demuxer->video)) objects.push_back(demuxer->video->current->data[0]);
        if (!moved) {
            // The queue as it was: the next object is the one after the last read.
            ASSERT_FALSE(objects.empty());
            EXPECT_EQ(objects[0], 24);
            for (size_t i = 1; i < objects.size(); i++) EXPECT_EQ(objects[i], objects[i - 1] + 1);
            EXPECT_EQ(objects.back(), 59);
            continue;
        }
        if (objects.empty()) {
            EXPECT_NE(demuxer_refusal().find("cannot go back"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(key) << "landed on object " << objects[0];
        for (size_t i = 1; i < objects.size(); i++) EXPECT_EQ(objects[i], objects[i - 1] + 1);
    }
}

// A seek back through a stream that refuses a place it has not read up to yet (a server that
// refused a range, read again from its start behind a read-ahead that refuses jumps beyond what
// it holds): the places before where reading stood are read on to, so the seek lands where a
// stream that moves anywhere lands it, however far the read-ahead had got.
TEST_F(AsfDemux, ASeekBackThroughAStreamThatCannotJumpAheadReadsOnToItsTarget) {
    const std::string file = numbered_pictures();
    for (bool back_only : {false, true}) {
        SCOPED_TRACE(back_only ? "jumps ahead refused" : "every seek served");
        ScriptedStreamSetup setup;
        setup.back_only = back_only;
        ASSERT_NE(open_stream(scripted_stream_create(file, setup), -2), nullptr);
        for (int i = 0; i < 44; i++) ASSERT_TRUE(dstream_next_packet(demuxer->video));
        demuxer->shown_time = 4.3;
        ASSERT_EQ(demuxer_seek(demuxer, 1.5f, 0, SEEK_ABSOLUTE), 1);
        std::vector<int> objects;
        if (demuxer->video->current) objects.push_back(demuxer->video->current->data[0]);
        while (dstream_next_packet(demuxer->video)) objects.push_back(demuxer->video->current->data[0]);
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(objects.front(), 20);
        EXPECT_EQ(objects.back(), 59);
        EXPECT_EQ(objects.size(), 40u);
    }
}

// 60 pictures a tenth of a second apart, numbered by their one byte, a key frame every 20, and
// beside each its sound stored half a second early, so that the sound of a key frame's time lies
// five data packets before it.
std::string numbered_pictures_and_early_sound() {
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 60; i++)
        packets.push_back(data_packet(
            4000,
            {video(i, 0, 3000 + 100 * i, {static_cast<uint8_t>(i)}, i % 20 == 0), audio(i, 3500 + 100 * i)},
            100 * i));
    return as_string(file_of(header_va, packets));
}

// A server that serves the first byte ranges a seek asks for and refuses the rest, at whichever
// of its steps the refusals begin: the search, the look for the key frame, the look back for the
// sound of the key frame's time, or the way back to the key frame. Reading goes on from a key
// frame (the target's, or the next one where the way back was refused) to the end in order; or,
// left with no key frame to go on from, the file ends there with the line, counted as ending
// short of its end. Both ends are met: where reading stood when the seek came, and at the key
// frame the look back for the sound could not return to.
TEST_F(AsfDemux, ASeekWhoseWayBackIsRefusedGoesOnFromAKeyFrameOrEndsTheFile) {
    const std::string file = numbered_pictures_and_early_sound();
    std::set<std::string> endings;
    for (float position : {2.0f, 4.0f}) {
        for (int served = 0; served <= 40; served++) {
            SCOPED_TRACE(testing::Message() << "seek " << position << ", " << served << " served");
            ASSERT_NE(open_stream(scripted_stream_create(file)), nullptr);
            demuxer_refuse("");
            for (int i = 0; i < 9; i++) ASSERT_TRUE(dstream_next_packet(demuxer->video));
            scripted_source(stream)->seeks_served = served;
            ASSERT_EQ(demuxer_seek(demuxer, position, 0, SEEK_ABSOLUTE), 1);
            std::vector<int> objects;
            if (demuxer->video->current) objects.push_back(demuxer->video->current->data[0]);
            const bool key = demuxer->video->current && (demuxer->video->flags & 1);
            while (dstream_next_packet(demuxer->video)) objects.push_back(demuxer->video->current->data[0]);
            if (objects.empty()) {
                const std::string why = demuxer_refusal();
                EXPECT_EQ(why.rfind("the stream cannot go back to byte ", 0), 0u) << why;
                EXPECT_TRUE(demuxer_refusal_ended_reading());
                endings.insert(why);
                continue;
            }
            EXPECT_EQ(demuxer_refusal(), "");
            EXPECT_TRUE(key && objects[0] % 20 == 0) << "reading goes on at picture " << objects[0];
            EXPECT_EQ(objects.back(), 59);
            EXPECT_EQ(objects.size(), static_cast<size_t>(60 - objects[0]));
        }
    }
    const auto byte = [&](int64_t packet) {
        return "the stream cannot go back to byte " + std::to_string(demuxer->data_start + packet * 4000) +
               " after a seek";
    };
    EXPECT_EQ(endings, (std::set<std::string>{byte(11), byte(40)}));
}

TEST_F(AsfDemux, SeekAheadOfAudioEndsWhenTheAudioCannotBeSkipped) {
    // Video runs seconds ahead of the audio; the audio decoder is never set up, so skipping
    // audio frames takes nothing (a seek once looped here for ever).
    std::vector<Bytes> packets;
    for (uint32_t i = 0; i < 40; i++)
        packets.push_back(
            data_packet(4000, {video(i, 0, 5000 + 100 * i, {1}, i % 10 == 0), audio(i, 3000 + i)}));
    ASSERT_NE(open_stream(scripted_stream_create(as_string(file_of(header_va, packets)))), nullptr);
    ASSERT_NE(demuxer->audio->header, nullptr);
    EXPECT_EQ(demuxer_seek(demuxer, 2.0f, 0, SEEK_ABSOLUTE), 1);
    ASSERT_NE(demuxer->video->current, nullptr);
    EXPECT_EQ(demuxer->video->flags & 1, 1);
}

TEST_F(AsfDemux, PipeIsReadWithoutGoingBack) {
    const std::string path = test_media_path("asf_wma2_stereo.wma");
    const Bytes file = read_file_bytes(path);
    ASSERT_GT(file.size(), 30u);
    // Reads that end exactly where the first packet starts, and reads that do not.
    const int64_t first_packet = static_cast<int64_t>(le_at(file, 16, 8)) + 50;
    int boundary_chunk = 2048;
    while (first_packet % boundary_chunk) boundary_chunk--;
    for (int chunk : {boundary_chunk, 2048, 1000}) {
        SCOPED_TRACE(chunk);
        ScriptedStreamSetup pipe;
        pipe.type = STREAM_TYPE_STREAM;
        pipe.flags = 0;
        pipe.seek_hook = false;
        pipe.control_hook = false;
        pipe.chunk = chunk;
        asf_header_copy.assign(10, 0);
        ASSERT_NE(open_stream(scripted_stream_create(as_string(file), pipe), -1, -2), nullptr);
        ASSERT_EQ(asf_header_copy_pending, 0);
        EXPECT_EQ(demuxer->seekable, 0);
        ASSERT_EQ(demuxer->data_start, first_packet);
        ASSERT_EQ(asf_header_copy_len, demuxer->data_start);
        EXPECT_EQ(asf_header_copy, Bytes(file.begin(), file.begin() + demuxer->data_start));
        std::vector<Taken> got = drain(demuxer);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].pos, first_packet);
        for (const Taken &t : got)
            EXPECT_TRUE(std::equal(t.data.begin(), t.data.end(), file.begin() + t.pos));
    }
}

// The packets of ffmpeg-made files against ffprobe's, with our times still holding the preroll
// and Windows Media Audio given as whole data packets, other sound as its own objects.
TEST_F(AsfDemux, PacketsMatchFfprobe) {
    for (const char *name :
         {"asf_wmv1_wmav2.wmv", "asf_wmv2_wmav2.wmv", "asf_wma2_stereo.wma", "asf_wmv2_mp3.asf"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name);
        const Bytes file = read_file_bytes(path);
        ASSERT_FALSE(file.empty());
        std::vector<Taken> expected;
        for (const ListedPacket &p : ffprobe_packets(path))
            expected.push_back({p.kind, p.pts, 0, p.key, Bytes(static_cast<size_t>(p.size))});

        ASSERT_NE(open(file), nullptr);
        std::vector<Taken> got = drain(demuxer);
        // The dump tool shows these packets as they are.
        const std::string dumped =
            run_command(std::string(TOVIMAR_TOOL_PATH) + " dump " + path + " 2>/dev/null");
        std::string shown;
        for (const Taken &t : got) {
            char text[96];
            std::snprintf(text, sizeof text, "%c %d %.6f %zu %d\n", t.kind,
                          t.kind == 'v' ? demuxer->video->track_id : demuxer->audio->track_id, t.pts,
                          t.data.size(), t.key != 0);
            shown += text;
        }
        EXPECT_EQ(dumped, shown);
        ASSERT_EQ(asf_header_copy_len, demuxer->data_start);
        ASSERT_EQ(asf_header_copy, Bytes(file.begin(), file.begin() + demuxer->data_start));
        const int c =
            asf_find_object(asf_header_copy.data(), asf_guid_file_properties.data(), 0, asf_header_copy_len);
        ASSERT_GT(c, 0);
        const double preroll = static_cast<double>(le_at(asf_header_copy, c + 56, 8)) / 1000;
        const uint32_t packet_size = static_cast<uint32_t>(le_at(asf_header_copy, c + 72, 4));

        const bool whole_packets =
            asf_sound_in_whole_packets(static_cast<const AudioStreamHeader *>(demuxer->audio->header));
        for (char kind : {'v', 'a'}) {
            std::vector<const Taken *> want, have;
            for (const Taken &t : expected)
                if (t.kind == kind) want.push_back(&t);
            for (const Taken &t : got)
                if (t.kind == kind) have.push_back(&t);
            ASSERT_EQ(have.size(), want.size()) << kind;
            for (size_t i = 0; i < have.size(); i++) {
                EXPECT_NEAR(have[i]->pts, want[i]->pts + preroll, 1e-9) << kind << i;
                if (kind == 'v' || !whole_packets) {
                    EXPECT_EQ(have[i]->data.size(), want[i]->data.size()) << kind << i;
                    if (kind == 'v') {
                        EXPECT_EQ(have[i]->key, want[i]->key) << i;
                    }
                } else {
                    ASSERT_EQ(have[i]->data.size(), packet_size) << i;
                    EXPECT_TRUE(
                        std::equal(have[i]->data.begin(), have[i]->data.end(), file.begin() + have[i]->pos))
                        << i;
                }
            }
        }
    }
}

// Damaged copies of a real file open or fail, and read to their end, without a stray access.
TEST_F(AsfDemux, DamagedFilesNeverReadOutOfBounds) {
    const Bytes file = read_file_bytes(test_media_path("asf_wmv1_wmav2.wmv"));
    ASSERT_GT(file.size(), 20000u);
    std::mt19937 random(12345);
    for (int round = 0; round < 300; round++) {
        Bytes damaged = file;
        if (round % 3 == 0) {
            damaged.resize(random() % 12000);
        } else {
            // Most changes land in the header and the first packets, where the fields are.
            int changes = 1 + static_cast<int>(random() % 16);
            size_t span = round % 3 == 1 ? 900 : 20000;
            for (int i = 0; i < changes; i++) damaged[random() % span] = static_cast<uint8_t>(random());
        }
        if (open(damaged)) {
            std::vector<Taken> got = drain(demuxer);
            asf_seek(demuxer, 0.5f, 0, SEEK_ABSOLUTE | SEEK_FACTOR);
        }
        close();
    }
}

TEST_F(AsfDemux, ThirdPartyFilesOpenAndReadToTheEnd) {
    int rows = 0;
    for (const char *name : {"xbox.wmv", "smooth.wmv", "seattle.wmv", "wmv8_x8intra.wmv"}) {
        const std::string path = shared_media_path(std::string("wmv/") + name);
        if (!row_file_present(path)) continue;
        rows++;
        SCOPED_TRACE(name);
        ASSERT_NE(open(read_file_bytes(path)), nullptr);
        EXPECT_EQ(demuxer->video->track_id, 2);
        EXPECT_EQ(demuxer->audio->track_id, 1);
        std::vector<Taken> got = drain(demuxer);
        EXPECT_GT(got.size(), 100u);
    }
    if (rows == 0) GTEST_SKIP() << "no shared sample of the table present";
}

TEST_F(AsfDemux, PacketTimesLessTheStartFitTheLength) {
    // The file's preroll is in every payload time but not in its length.
    ASSERT_NE(open(file_of(header_va, {data_packet(4000, {video(0, 0, 3000, {1}, true)})})), nullptr);
    EXPECT_EQ(demuxer->position_origin, 3.0);
    EXPECT_EQ(demuxer_time_length(demuxer), 60.0);

    REQUIRE_SHARED_MEDIA(path, "wmv/xbox.wmv");
    ASSERT_NE(open(read_file_bytes(path)), nullptr);
    double length = demuxer_time_length(demuxer);
    ASSERT_GT(length, 0);
    double first = 1e9, last = 0;
    for (const Taken &t : drain(demuxer)) {
        first = std::min(first, t.pts);
        last = std::max(last, t.pts);
    }
    EXPECT_GE(first - demuxer->position_origin, 0.0);
    EXPECT_LE(last - demuxer->position_origin, length + 1.0);
    EXPECT_GT(last - demuxer->position_origin, length - 1.0);
}

// Some muxers write a play duration that leaves the preroll out, so that the play duration less
// the preroll falls short of the data (below 0 for a file shorter than its preroll): the length
// then follows the data, the time of its last packet, within a frame of the sane header's.
TEST_F(AsfDemux, LengthFollowsTheDataWhenThePlayDurationLeavesOutThePreroll) {
    for (const char *name : {"asf_wmv2_wmav2_6s.wmv", "asf_wmv2_wmav2.wmv", "asf_wma2_stereo.wma"}) {
        SCOPED_TRACE(name);
        Bytes file = read_file_bytes(test_media_path(name));
        auto found = std::search(file.begin(), file.end(), asf_guid_file_properties.begin(),
                                 asf_guid_file_properties.end());
        ASSERT_NE(found, file.end());
        const size_t content = static_cast<size_t>(found - file.begin()) + 24;
        ASSERT_LE(content + 64, file.size());
        auto field = [&](size_t at) {
            uint64_t value = 0;
            for (int i = 7; i >= 0; i--) value = value << 8 | file[content + at + i];
            return value;
        };
        const uint64_t play = field(40), preroll_ms = field(56);
        ASSERT_GT(preroll_ms, 0u);

        ASSERT_NE(open(file), nullptr);
        const double sane = demuxer_time_length(demuxer);
        EXPECT_EQ(sane, std::floor(static_cast<double>(play - preroll_ms * 10000) / 1e7));
        double last = 0;
        for (const Taken &t : drain(demuxer)) last = std::max(last, t.pts);
        EXPECT_NEAR(last - demuxer->position_origin, sane, 1.0);

        const uint64_t patched = play - preroll_ms * 10000;
        for (int i = 0; i < 8; i++) file[content + 40 + i] = static_cast<uint8_t>(patched >> (8 * i));
        ASSERT_NE(open(file), nullptr);
        EXPECT_NEAR(demuxer_time_length(demuxer), last - preroll_ms / 1000.0, 0.001);
        EXPECT_GE(demuxer_time_length(demuxer), sane - 1);
        EXPECT_EQ(demuxer->position_origin, preroll_ms / 1000.0);
    }
}

// Recorded-TV files: times from the timing extension in 100-ns units, frames told by the frame
// extension, nothing before the first key frame, later frames timed from it.
TEST_F(AsfDemux, RecordedTvTimesComeFromPayloadExtensions) {
    const Bytes header = header_object(
        {file_properties(4000),
         ext_stream_properties(1, 80000, {{asf_guid_timing_extension, 16}, {asf_guid_frame_extension, 1}}),
         stream_properties(asf_stream_type_video, 1, video_specific(720, 576, "DVR "))});
    // Frame byte: bit 8 starts a frame, rate code 3 (400,000 units a frame), 1 a key frame.
    auto frame = [](uint32_t object, uint64_t t, uint8_t b, Bytes data) {
        Payload p = payload(1, object, 0, 0, std::move(data));
        p.extension.assign(8, 0);
        put(p.extension, t, 8);
        p.extension.push_back(b);
        return p;
    };
    const Bytes file = file_of(
        header,
        {data_packet(4000, {frame(9, 40000000, 0x3A, {9})}),
         data_packet(4000, {frame(0, 50000000, 0x39, {1})}), data_packet(4000, {frame(1, 0, 0x3A, {2})}),
         data_packet(4000, {frame(1, 0, 0x3A, {3})}), data_packet(4000, {frame(2, 0, 0x3A, {4})})});
    ASSERT_NE(open(file, -2), nullptr);
    const std::vector<uint8_t> &bitmap = demuxer->video_headers[1]->bitmap_header;
    EXPECT_EQ(std::count(bitmap.begin() + 4, bitmap.begin() + 12, 0), 8);  // the size comes later
    std::vector<Taken> got = drain(demuxer);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, Bytes{1});
    EXPECT_DOUBLE_EQ(got[0].pts, 5.0);
    EXPECT_EQ(got[0].key, 1);
    EXPECT_EQ(got[1].data, (Bytes{2, 3}));
    EXPECT_DOUBLE_EQ(got[1].pts, 5.04);
    EXPECT_EQ(got[1].key, 0);
    EXPECT_DOUBLE_EQ(got[2].pts, 5.08);
}
}  // namespace asf_test
