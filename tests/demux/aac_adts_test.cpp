// The ADTS AAC demuxer on hand-built frame sequences and on an ffmpeg-made file.

#include "demux/aac_adts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/audio_tags.h"
#include "tests/support/damaged_input.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"

namespace {
// An ADTS frame of `length` bytes (at least the 7-byte header in the file), payload bytes `fill`.
std::string adts_frame(int length, char fill = 'a', int rate_index = 4, int blocks = 1) {
    std::string frame(std::max(length, 8), fill);
    frame[0] = '\xFF';
    frame[1] = '\xF1';
    frame[2] = static_cast<char>(1 << 6 | rate_index << 2);
    frame[3] = static_cast<char>(1 << 6 | ((length >> 11) & 3));
    frame[4] = static_cast<char>((length >> 3) & 0xFF);
    frame[5] = static_cast<char>((length & 7) << 5 | 0x1F);
    frame[6] = static_cast<char>(0xFC | (blocks - 1));
    return frame;
}

// The data cut into packets of 188 bytes, each beginning with the 4 bytes given, as a container
// of packets carries ADTS frames.
std::string in_packets(const std::string &data, const std::string &packet_header) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += 184) out += packet_header + data.substr(at, 184);
    return out;
}

// Frames of lengths 100, 101, ... so that each packet tells which frame it is.
std::string numbered_frames(int count, int first = 0) {
    std::string out;
    for (int i = first; i < first + count; i++) out += adts_frame(100 + i, static_cast<char>('a' + i % 20));
    return out;
}

constexpr double aac_frame_seconds = 1024.0 / 44100;

class AacAdtsTest : public ::testing::Test {
  protected:
    int check(const std::string &data, int flags = STREAM_SEEK) {
        ScriptedStreamSetup setup;
        setup.flags = flags;
        stream.reset(scripted_stream_create(data, setup));
        demuxer = demuxer_new(stream.get(), DEMUXER_TYPE_AAC, -1, -1, -2, nullptr);
        return aac_check(demuxer);
    }
    void open(const std::string &data, int flags = STREAM_SEEK) {
        ASSERT_EQ(check(data, flags), DEMUXER_TYPE_AAC);
        ASSERT_EQ(aac_open(demuxer), demuxer);
    }
    void TearDown() override { demuxer_free(demuxer); }
    // Packet lengths and pts, up to `limit` packets.
    std::vector<std::pair<int, double>> take(int limit = 1000) {
        std::vector<std::pair<int, double>> out;
        while (static_cast<int>(out.size()) < limit && dstream_next_packet(demuxer->audio))
            out.emplace_back(demuxer->audio->current->length, demuxer->audio->current->pts);
        return out;
    }
    AacPrivate *priv() { return static_cast<AacPrivate *>(demuxer->format_data); }

    StreamPtr stream;
    Demuxer *demuxer = nullptr;
};
}  // namespace

TEST(AacAdtsHeader, FrameLengthRateAndBlocks) {
    struct Case {
        std::string header;
        int length, rate, blocks;
    };
    std::string bad_layer = adts_frame(300);
    bad_layer[1] = '\xF3';
    std::string bad_sync = adts_frame(300);
    bad_sync[0] = '\xFE';
    const Case cases[] = {
        {adts_frame(300), 300, 44100, 1},
        {adts_frame(8191, 'a', 0, 4), 8191, 96000, 4},
        {adts_frame(9, 'a', 11, 2), 9, 8000, 2},
        {adts_frame(300, 'a', 12), 0, 0, 0},  // sampling frequency index beyond the table
        {adts_frame(300, 'a', 15), 0, 0, 0},
        {adts_frame(0), 0, 0, 0},
        {bad_layer, 0, 0, 0},
        {bad_sync, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int rate = 0, blocks = 0;
        EXPECT_EQ(aac_adts_frame_length(reinterpret_cast<const uint8_t *>(c.header.data()), &rate, &blocks),
                  c.length);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST_F(AacAdtsTest, CheckWantsEightFramesNearTheStart) {
    const uint8_t mp3_head[4] = {0xFF, 0xFB, 0x90, 0xC0};
    std::string mp3_frame(417, '\0');
    std::copy(mp3_head, mp3_head + 4, mp3_frame.begin());
    std::string mp3;
    for (int i = 0; i < 100; i++) mp3 += mp3_frame;
    std::string sound, silence;
    for (int i = 0; i < 100; i++) {
        sound += adts_frame(300, 's');
        silence += adts_frame(20, 'q');
    }
    const std::string transport_header("\x47\x41\x01\x10", 4), other_header("\x00\x41\x01\x10", 4);
    struct Case {
        const char *name;
        std::string data;
        int answer;
    };
    const Case cases[] = {
        {"ten frames", numbered_frames(10), DEMUXER_TYPE_AAC},
        {"seven frames", numbered_frames(7), 0},
        {"an MP3 file", mp3, 0},
        {"a 20,000-byte tag without 0xFF", std::string(20000, 'T') + numbered_frames(10), DEMUXER_TYPE_AAC},
        {"a 40,000-byte tag without 0xFF", std::string(40000, 'T') + numbered_frames(10), 0},
        {"a FLAC marker", "fLaC" + numbered_frames(10), 0},
        {"a RIFF marker", "RIFF" + numbered_frames(10), 0},
        // A header that claims a frame reaching into the next ones.
        {"a damaged first frame", adts_frame(50).substr(0, 20) + numbered_frames(20), DEMUXER_TYPE_AAC},
        // Other containers cut the frames into packets of their own; in a transport stream small
        // frames of silence lie back to back within one packet.
        {"frames cut into packets", in_packets(sound, other_header), 0},
        {"a transport stream", in_packets(sound, transport_header), 0},
        {"a transport stream of silence", in_packets(silence, transport_header), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.data), c.answer);
        if (c.answer) {
            EXPECT_EQ(stream_position(stream.get()), 0);
        }
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

// An ID3v2 tag in front (cover art, which holds what reads as ADTS headers) is passed by the size
// its header gives, however long: the frames are looked for behind it, and reading and seeking back
// start there. A size that reaches past the end passes nothing.
TEST_F(AacAdtsTest, FramesAreLookedForBehindAnId3v2Tag) {
    const std::string past_end = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(200, 'T');
    struct Case {
        const char *name;
        std::string tag;
        int64_t data_start;
    };
    const Case cases[] = {
        {"a 40,000-byte picture", id3v2_picture_tag(3, cover_picture(40000)), -1},
        {"a 3,000,000-byte picture", id3v2_picture_tag(3, cover_picture(3000000)), -1},
        {"an ID3v2.4 tag with its footer", id3v2_picture_tag(4, cover_picture(40000)), -1},
        {"a size past the end", past_end, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open(c.tag + numbered_frames(20)));
        const int64_t data_start = c.data_start < 0 ? static_cast<int64_t>(c.tag.size()) : c.data_start;
        EXPECT_EQ(demuxer->data_start, data_start);
        static_cast<AudioStreamHeader *>(demuxer->audio->header)->sample_rate = 44100;
        auto packets = take();
        ASSERT_EQ(packets.size(), 20u);
        for (int i = 0; i < 20; i++) EXPECT_EQ(packets[i].first, 100 + i);
        aac_seek(demuxer, 0.0f, 0.0f, SEEK_ABSOLUTE);
        auto first = take(1);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].first, 100);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AacAdtsTest, EachFrameIsAPacketStampedAtItsEnd) {
    open(numbered_frames(10));
    auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header, demuxer->audio_headers[0]);
    EXPECT_EQ(header->format, 0x4134504Du);
    EXPECT_EQ(header->ds, demuxer->audio);
    EXPECT_EQ(demuxer->audio->track_id, -1);
    auto packets = take();
    ASSERT_EQ(packets.size(), 10u);
    for (size_t i = 0; i < packets.size(); i++) {
        EXPECT_EQ(packets[i].first, static_cast<int>(100 + i));
        EXPECT_NEAR(packets[i].second, (i + 1) * aac_frame_seconds, 1e-5);
    }
    EXPECT_EQ(aac_fill(demuxer, demuxer->audio), 0);
}

// The file has no length of its own: the engine's comes from the byte rate, which the open
// measures over the frames in the stretch the check scans, leaving the stream where it was.
TEST_F(AacAdtsTest, ByteRateIsMeasuredOverTheFramesNearTheStart) {
    std::string two_blocks;
    for (int i = 0; i < 10; i++) two_blocks += adts_frame(300, 'b', 4, 2);
    std::string long_file;
    for (int i = 0; i < 400; i++) long_file += adts_frame(i < 200 ? 400 : 800);
    struct Case {
        const char *what;
        std::string data;
        int flags;
        int expected;
    };
    const Case cases[] = {
        {"frames of 100 to 109 bytes", numbered_frames(10), STREAM_SEEK,
         static_cast<int>(1045 / (10 * aac_frame_seconds))},
        {"junk between frames is not counted", numbered_frames(5) + "junk" + numbered_frames(5, 5),
         STREAM_SEEK, static_cast<int>(1045 / (10 * aac_frame_seconds))},
        {"two blocks a frame", two_blocks, STREAM_SEEK, static_cast<int>(300 / (2 * aac_frame_seconds))},
        {"only the first 32 KB are read", long_file, STREAM_SEEK, static_cast<int>(400 / aac_frame_seconds)},
        {"a stream that cannot go back leaves it to the decoder", numbered_frames(10), STREAM_SEEK_FORWARD,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        open(c.data, c.flags);
        auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
        ASSERT_NE(header, nullptr);
        EXPECT_NEAR(header->input_bps, c.expected, 1);
        if (c.flags != STREAM_SEEK) continue;
        auto packets = take(1);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].first,
                  static_cast<int>(c.data.find('\xFF', 1) == std::string::npos ? c.data.size()
                                                                               : c.data.find('\xFF', 1)));
    }
}

TEST_F(AacAdtsTest, TwoBlockFramesLastTwice) {
    std::string frames;
    for (int i = 0; i < 10; i++) frames += adts_frame(200, 'b', 4, 2);
    open(frames);
    auto packets = take();
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_NEAR(packets[0].second, 2 * aac_frame_seconds, 1e-6);
    EXPECT_NEAR(packets[9].second, 20 * aac_frame_seconds, 1e-5);
}

TEST_F(AacAdtsTest, ResyncAfterDamage) {
    struct Case {
        const char *name;
        std::string between;  // bytes between frame 9 and frame 10
        int flags;
        std::vector<int> lengths_after_nine;
    };
    // A false start whose 8 bytes reach into the next frame: only a stream that can step back
    // finds that frame.
    const std::string false_start("\xFF\xF1\x3C", 3);
    const Case cases[] = {
        {"double 0xFF before a frame", "\xFF", STREAM_SEEK, {111}},
        {"false start, seekable", false_start, STREAM_SEEK, {110, 111}},
        {"false start, forward only", false_start, STREAM_SEEK_FORWARD, {111}},
        {"junk without 0xFF", std::string(50, 'j'), STREAM_SEEK_FORWARD, {110, 111}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(numbered_frames(10) + c.between + numbered_frames(2, 10), c.flags);
        auto packets = take();
        ASSERT_EQ(packets.size(), 10 + c.lengths_after_nine.size());
        for (size_t i = 0; i < c.lengths_after_nine.size(); i++)
            EXPECT_EQ(packets[10 + i].first, c.lengths_after_nine[i]);
        demuxer_free(demuxer);
        demuxer = nullptr;
    }
}

TEST_F(AacAdtsTest, DataEndStopsTheFill) {
    std::string frames = numbered_frames(10);
    open(frames);
    demuxer->data_end = numbered_frames(5).size();
    EXPECT_EQ(take().size(), 5u);
}

TEST_F(AacAdtsTest, FrameShorterThanItsHeaderKeepsItsLength) {
    std::string tiny = adts_frame(5, 'x');  // 8 bytes in the file, 5 by its header
    open(numbered_frames(9) + tiny + numbered_frames(2, 9));
    auto packets = take(9);
    ASSERT_EQ(packets.size(), 9u);
    ASSERT_TRUE(dstream_next_packet(demuxer->audio));
    const DemuxPacket *packet = demuxer->audio->current;
    ASSERT_EQ(packet->length, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(packet->data), 5), tiny.substr(0, 5));
    for (int i = 5; i < 13; i++) EXPECT_EQ(packet->data[i], 0) << i;
    auto rest = take();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].first, 109);
}

TEST_F(AacAdtsTest, SeeksCountFrames) {
    open(numbered_frames(40));
    auto *header = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    // Before a decoder writes the sample rate, a forward seek passes nothing.
    aac_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(take(1).at(0).first, 100);

    header->sample_rate = 44100;
    struct Step {
        float position;
        int flags;
        int next_frame;  // the frame the next packet holds
    };
    const Step steps[] = {
        {0.5f, SEEK_ABSOLUTE, 21},   // 44100 / 1024 * (0.5 - one frame) frames on
        {0.61f, SEEK_ABSOLUTE, 26},  // forward, from the time of the frames passed (22 frames)
        {0.1f, SEEK_ABSOLUTE, 4},    // backward: from the start again
        {-5.0f, SEEK_ABSOLUTE, 0},
        {std::nanf(""), SEEK_ABSOLUTE, 1},
        // A fraction of the 40 frames' length the measured byte rate gives.
        {0.51f, SEEK_ABSOLUTE | SEEK_FACTOR, 20},
    };
    for (const Step &s : steps) {
        aac_seek(demuxer, s.position, 0.0f, s.flags);
        auto packet = take(1);
        ASSERT_EQ(packet.size(), 1u);
        EXPECT_EQ(packet[0].first, 100 + s.next_frame) << s.position;
        EXPECT_NEAR(packet[0].second, (s.next_frame + 1) * aac_frame_seconds, 1e-5);
    }
}

// From a server that sends no length the whole has no length: a share of it is refused, and
// reading goes on with the next frame.
TEST_F(AacAdtsTest, AShareOfAnUnknownLengthIsRefused) {
    open(numbered_frames(40));
    static_cast<AudioStreamHeader *>(demuxer->audio->header)->sample_rate = 44100;
    ASSERT_EQ(take(5).size(), 5u);
    demuxer->data_end = 0;
    ASSERT_EQ(demuxer_time_length(demuxer), 0.0);
    EXPECT_EQ(demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 0);
    auto next = take(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].first, 105);
    EXPECT_NEAR(next[0].second, 6 * aac_frame_seconds, 1e-5);
}

TEST(AacAdtsMedia, DumpMatchesFfprobeOneFrameLater) {
    std::string path = test_media_path("audio_tone.aac");
    std::vector<ListedPacket> ours = tool_dump_packets(path), theirs = ffprobe_packets(path);
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        EXPECT_EQ(ours[i].kind, 'a');
        EXPECT_EQ(ours[i].size, theirs[i].size) << i;
        // Our time stamps are taken after the frame's duration is added.
        EXPECT_NEAR(ours[i].pts, theirs[i].pts + aac_frame_seconds, 2e-5) << i;
    }
}

// ffmpeg's files at bit rates from 24 to 320 kbit/s: the length from the measured byte rate is
// within a tenth of the frames' own playing time.
TEST(AacAdtsMedia, LengthFollowsTheBitRate) {
    for (const char *name :
         {"aac_mono_8000.aac", "aac_is.aac", "audio_tone.aac", "e2e_tone.aac", "aac_loud.aac"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name);
        std::vector<ListedPacket> frames = ffprobe_packets(path);
        ASSERT_GT(frames.size(), 8u);
        const double playing = frames.back().pts + (frames[1].pts - frames[0].pts);
        int file_format = 0;
        StreamPtr stream(stream_open_url(path.c_str(), nullptr, &file_format));
        ASSERT_NE(stream, nullptr);
        Demuxer *demuxer = demuxer_open(stream.get(), DEMUXER_TYPE_AAC, -1, -1, -2, nullptr);
        ASSERT_NE(demuxer, nullptr);
        EXPECT_NEAR(demuxer_time_length(demuxer), playing, playing * 0.1);
        demuxer_free(demuxer);
    }
}

// ffmpeg's transport streams of H.264 and AAC, of a tone and of silence: no demuxer takes them.
TEST(AacAdtsMedia, TransportStreamsAreNotTakenForAdts) {
    for (const char *name : {"aac_tone_in.ts", "aac_silence_in.ts"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name);
        int file_format = 0;
        StreamPtr stream(stream_open_url(path.c_str(), nullptr, &file_format));
        ASSERT_NE(stream, nullptr);
        Demuxer *demuxer = demuxer_open(stream.get(), file_format, -1, -1, -2, path.c_str());
        EXPECT_EQ(demuxer, nullptr);
        demuxer_free(demuxer);
    }
}

TEST(AacAdtsMedia, DamagedCopiesDoNotCrash) {
    std::string data = read_whole_file(test_media_path("audio_tone.aac"));
    ASSERT_FALSE(data.empty());
    EXPECT_GT(demux_damaged_copies(data, 20).opened, 0);
}
