// Reading packets, edits, seeking to sync samples, chunk packets, subtitles riding along, and
// the length and position answers.

#include <gtest/gtest.h>

#include "demux/demuxer_list.h"
#include "demux/mov.h"
#include "subtitles/current_subtitle.h"
#include "tests/demux/mov_test_support.h"
#include "tests/support/testfmt.h"

namespace movtest {

namespace {
// A video track of `count` samples, one per chunk, sample i being `size` bytes of 'a' + i % 26
// stored one after the other from `offset`.
Track video_track(int count, uint32_t time_scale = 25, int size = 4, uint32_t offset = 0) {
    Track t;
    t.time_scale = time_scale;
    t.duration = static_cast<uint32_t>(count);
    t.descriptions = {{"avc1", visual_description(16, 16, 24, 0xFFFF)}};
    t.stts = {{static_cast<uint32_t>(count), 1}};
    t.stsc = {{1, 1, 1}};
    for (int i = 0; i < count; i++) {
        t.sizes.push_back(static_cast<uint32_t>(size));
        t.chunk_offsets.push_back(offset + static_cast<uint32_t>(size * i));
    }
    return t;
}

std::string video_media(int count, int size = 4) {
    std::string media;
    for (int i = 0; i < count; i++)
        media += std::string(static_cast<size_t>(size), static_cast<char>('a' + i % 26));
    return media;
}

void expect_pts(const std::vector<Packet> &packets, const std::vector<double> &want) {
    ASSERT_EQ(packets.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(packets[i].pts, want[i], 1e-6) << "packet " << i;
}
}  // namespace

TEST(MovRead, DecoderConfigurationGoesBeforeTheFirstPacketOnce) {
    Movie m;
    m.tracks = {video_track(3)};
    m.tracks[0].descriptions = {
        {"mp4v", visual_description(16, 16, 24, 0xFFFF, esds_atom(0x20, 0x11, 0, "VOL!"))}};
    m.media = video_media(3);
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    DemuxStream *v = o.demuxer->video;
    Packet p;
    ASSERT_TRUE(next_packet(v, &p));
    EXPECT_EQ(p.data, "VOL!aaaa");
    EXPECT_EQ(p.pos, 28);  // the sample's own position
    ASSERT_TRUE(next_packet(v, &p));
    EXPECT_EQ(p.data, "bbbb");

    // Not again after a seek back to the start.
    EXPECT_EQ(demuxer_seek(o.demuxer, 0, 0, SEEK_ABSOLUTE), 1);
    ASSERT_TRUE(next_packet(v, &p));
    EXPECT_EQ(p.data, "aaaa");
}

TEST(MovRead, AvcFirstPacketIsThePlainSample) {
    Movie m;
    m.tracks = {video_track(2)};
    m.tracks[0].descriptions = {{"avc1", visual_description(16, 16, 24, 0xFFFF, atom("avcC", "CFG"))}};
    m.media = video_media(2);
    m.moov_first = true;
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Packet> packets = all_packets(o.demuxer->video);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].data, "aaaa");
    EXPECT_EQ(packets[1].data, "bbbb");
    expect_pts(packets, {0.0, 0.04});
}

TEST(MovRead, EditsChooseSamplesAndShiftTheirTimes) {
    // Samples 0-2, then 6-7 placed right behind them on the movie timeline: the sample at an
    // edit's end is not its own.
    Movie m;
    m.tracks = {video_track(10)};
    m.tracks[0].edits = {{120, 0}, {80, 6}};
    m.media = video_media(10);
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Packet> packets = all_packets(o.demuxer->video);
    std::string order;
    for (const Packet &p : packets) order += p.data[0];
    EXPECT_EQ(order, "abcgh");
    expect_pts(packets, {0.0, 0.04, 0.08, 0.12, 0.16});
}

TEST(MovRead, EmptyFirstEditDelaysTheStart) {
    Movie m;
    m.tracks = {video_track(5)};
    m.tracks[0].edits = {{500, -1}, {200, 0}};
    m.media = video_media(5);
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_FLOAT_EQ(o.demuxer->video_headers[0]->start_delay, 0.5f);
    std::vector<Packet> packets = all_packets(o.demuxer->video);
    expect_pts(packets, {0.0, 0.04, 0.08, 0.12, 0.16});
    EXPECT_EQ(packets[0].data, "aaaa");
}

// The packets of the sync table's samples are marked key frames, in whatever order the table
// lists them; without a table every packet is.
TEST(MovRead, SyncSamplesMarkKeyFrames) {
    const struct {
        const char *name;
        std::vector<uint32_t> stss;
        std::string keys;
    } cases[] = {
        {"in order", {1, 6}, "k....k...."},
        {"out of order", {6, 1, 9}, "k....k..k."},
        {"no sync table", {}, "kkkkkkkkkk"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Movie m;
        m.tracks = {video_track(10)};
        m.tracks[0].stss = c.stss;
        m.media = video_media(10);
        Opened o(movie_file(m));
        ASSERT_NE(o.demuxer, nullptr);
        std::string keys;
        for (const Packet &p : all_packets(o.demuxer->video)) keys += p.flags & DEMUX_PACKET_KEY ? 'k' : '.';
        EXPECT_EQ(keys, c.keys);
    }
}

// An edit whose start falls after a key frame is read from that key frame, so that its first
// picture can be decoded; the samples before its start show at its start, and the times of the
// rest do not move. 25 frames per second, key frames at samples 0 and 5 unless said otherwise.
TEST(MovRead, EditsStartReadingAtTheirKeyFrame) {
    struct Case {
        const char *name;
        std::vector<Edit> edits;
        std::vector<uint32_t> stss;
        const char *order;
        std::vector<double> pts;
    };
    const Case cases[] = {
        {"start two samples after the key frame",
         {{400, 2}},
         {1, 6},
         "abcdefghij",
         {0, 0, 0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28}},
        {"start on a key frame", {{400, 5}}, {1, 6}, "fghij", {0, 0.04, 0.08, 0.12, 0.16}},
        {"no sync table: every sample is a key frame",
         {{400, 2}},
         {},
         "cdefghij",
         {0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28}},
        {"no key frame before the start",
         {{400, 2}},
         {4},
         "cdefghij",
         {0, 0.04, 0.08, 0.12, 0.16, 0.2, 0.24, 0.28}},
        {"a second edit elsewhere reads from its own key frame",
         {{120, 0}, {80, 7}},
         {1, 6},
         "abcfghi",
         {0, 0.04, 0.08, 0.12, 0.12, 0.12, 0.16}},
        {"a second edit going straight on needs no key frame",
         {{120, 0}, {80, 3}},
         {1, 6},
         "abcde",
         {0, 0.04, 0.08, 0.12, 0.16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie m;
        m.tracks = {video_track(10)};
        m.tracks[0].edits = c.edits;
        m.tracks[0].stss = c.stss;
        m.media = video_media(10);
        Opened o(movie_file(m));
        ASSERT_NE(o.demuxer, nullptr);
        std::vector<Packet> packets = all_packets(o.demuxer->video);
        std::string order;
        for (const Packet &p : packets) order += p.data[0];
        EXPECT_EQ(order, c.order);
        expect_pts(packets, c.pts);
    }
}

TEST(MovSeek, LandsOnTheNearestSyncSampleAndTheSoundFollows) {
    // 14 s of 25 frames per second with sync samples every 4 s; 20 s of sound in 0.1 s samples.
    Movie m;
    Track video = video_track(350, 25, 1);
    video.stss = {1, 101, 201, 301};
    Track sound = video_track(200, 100, 1, 350);
    sound.handler = "soun";
    sound.media_header = "smhd";
    sound.descriptions = {{"mp4a", sound_description(0, 2, 16, 44100)}};
    sound.stts = {{200, 10}};
    m.tracks = {video, sound};
    m.media = std::string(550, 'x');
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    Demuxer *d = o.demuxer;

    const struct {
        float target;
        int flags;
        double video;
        double sound;
    } cases[] = {
        {9, SEEK_ABSOLUTE, 8, 8},
        {10, SEEK_ABSOLUTE, 12, 12},
        {11, SEEK_ABSOLUTE, 12, 12},
        {0, SEEK_ABSOLUTE, 0, 0},
        {3, SEEK_ABSOLUTE, 4, 4},
        {0.5f, SEEK_FACTOR | SEEK_ABSOLUTE, 8, 8},
        // Among the pictures after the last sync sample: from it; past the last picture the
        // sound goes on from the target.
        {13, SEEK_ABSOLUTE, 12, 12},
        {15, SEEK_ABSOLUTE, -1, 15},
    };
    auto *sound_header = static_cast<AudioStreamHeader *>(d->audio->header);
    ASSERT_NE(sound_header, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        demuxer_seek(d, c.target, 0, c.flags);
        EXPECT_NEAR(d->video->pts, c.video, 1e-5);
        EXPECT_EQ(d->video->eof, c.video < 0);
        EXPECT_NEAR(d->audio->pts, c.sound, 1e-5);
        Packet p;
        if (c.video >= 0) {
            ASSERT_TRUE(next_packet(d->video, &p));
            EXPECT_NEAR(p.pts, c.video, 1e-5);
        }
        // The sound is read from a second before, for its decoder, which discards that second.
        ASSERT_TRUE(next_packet(d->audio, &p));
        EXPECT_NEAR(p.pts, std::max(c.sound - 1, 0.0), 1e-5);
        EXPECT_NEAR(p.pts + sound_header->discard_seconds, c.sound, 1e-5);
    }

    // A relative position is refused: the player counts its steps itself.
    demuxer_seek(d, 4, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(demuxer_seek(d, 3, 0, 0), 0);
    EXPECT_NEAR(d->video->pts, 4.0, 1e-5);

    // Beyond the end of both tracks.
    demuxer_seek(d, 30, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(d->video->eof, 1);
    EXPECT_EQ(d->audio->eof, 1);
    EXPECT_EQ(d->audio->pts, -1);
}

TEST(MovRead, ChunkPacketsOfSixteenBitStereo) {
    Movie m;
    Track sound = pcm_track("twos", 2, 16, 44100, 13230, 4410, 2);
    sound.chunk_offsets = {0, 17640, 35280};
    m.tracks = {sound};
    m.media = std::string(52920, 'x');
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Packet> packets = all_packets(o.demuxer->audio);
    ASSERT_EQ(packets.size(), 3u);
    for (const Packet &p : packets) EXPECT_EQ(p.size, 4410 * 2 * 2);
    expect_pts(packets, {0.0, 0.1, 0.2});
    EXPECT_EQ(packets[1].pos, packets[0].pos + 17640);

    // A chunk-packet track starts at the chunk that holds the target, and what comes before the
    // target in it is discarded.
    demuxer_seek(o.demuxer, 0.15f, 0, SEEK_ABSOLUTE);
    EXPECT_NEAR(o.demuxer->audio->pts, 0.15, 1e-6);
    EXPECT_NEAR(static_cast<AudioStreamHeader *>(o.demuxer->audio->header)->discard_seconds, 0.05, 1e-6);
    Packet p;
    ASSERT_TRUE(next_packet(o.demuxer->audio, &p));
    EXPECT_NEAR(p.pts, 0.1, 1e-6);
    // Past the last chunk's sound the track ends.
    demuxer_seek(o.demuxer, 0.31f, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(o.demuxer->audio->eof, 1);
}

// Sound read a chunk at a time follows each edit in turn: the chunks that hold the edit's
// stretch of the sound, with the parts of them that are played listed for the engine.
TEST(MovRead, ChunkPacketsFollowEveryEdit) {
    Movie m;
    Track sound = pcm_track("twos", 1, 8, 1000, 1000, 100, 1);
    for (uint32_t c = 0; c < 10; c++) sound.chunk_offsets.push_back(c * 100);
    // 150 ms from 250 ms on, then 120 ms from 30 ms on.
    sound.edits = {{150, 250}, {120, 30}};
    m.tracks = {sound};
    for (int c = 0; c < 10; c++) m.media += std::string(100, static_cast<char>('0' + c));
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    auto *header = static_cast<AudioStreamHeader *>(o.demuxer->audio->header);
    ASSERT_NE(header, nullptr);
    EXPECT_NEAR(header->discard_seconds, 0.05, 1e-9);
    auto expect_spans = [&](const std::vector<std::pair<double, double>> &want) {
        ASSERT_EQ(header->played_spans.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) {
            EXPECT_NEAR(header->played_spans[i].from, want[i].first, 1e-9) << "span " << i;
            EXPECT_NEAR(header->played_spans[i].to, want[i].second, 1e-9) << "span " << i;
        }
    };

    std::vector<Packet> packets = all_packets(o.demuxer->audio);
    std::string order;
    for (const Packet &p : packets) order += p.data[0];
    EXPECT_EQ(order, "2301");
    expect_pts(packets, {0.0, 0.05, 0.15, 0.22});
    // From the end of the discard: the first edit's 150 ms, then, past the 30 ms of the third
    // chunk before it, the second edit's 120 ms.
    expect_spans({{0.0, 0.15}, {0.18, 0.30}});

    // A seek into the second edit reads from its chunk that holds the target.
    ASSERT_EQ(demuxer_seek(o.demuxer, 0.2f, 0, SEEK_ABSOLUTE), 1);
    EXPECT_NEAR(o.demuxer->audio->pts, 0.2, 1e-6);
    EXPECT_NEAR(header->discard_seconds, 0.08, 1e-6);
    EXPECT_TRUE(header->played_spans.empty());
    packets = all_packets(o.demuxer->audio);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].data[0], '0');
    EXPECT_EQ(packets[1].data[0], '1');
    expect_spans({{0.0, 0.07}});
}

TEST(MovRead, ChunkPacketLengths) {
    const struct {
        const char *format;
        std::string body;
        uint32_t uniform;
        int length;  // of a chunk of 100 samples
    } cases[] = {
        {"twos", sound_description(0, 1, 16, 8000), 2, 200},
        {"sowt", sound_description(0, 2, 16, 8000), 4, 400},
        {"raw ", sound_description(0, 2, 8, 8000), 1, 200},
        {"ima4", sound_description(1, 2, 16, 8000, "", {64, 34, 68, 2}), 1, 100 / 64 * 68},
        // Larger uniform sizes are bytes per sample already (MP4-style tables).
        {"raw ", sound_description(0, 2, 8, 8000), 2, 200},
        {"in24", sound_description(1, 2, 24, 8000, "", {1, 3, 6, 3}), 6, 600},
        {"ulaw", sound_description(0, 2, 16, 8000), 2, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " uniform " + std::to_string(c.uniform));
        Movie m;
        Track sound;
        sound.handler = "soun";
        sound.media_header = "smhd";
        sound.time_scale = 8000;
        sound.descriptions = {{c.format, c.body}};
        sound.stts = {{100, 1}};
        sound.stsc = {{1, 100, 1}};
        sound.uniform_size = c.uniform;
        sound.sample_count = 100;
        sound.chunk_offsets = {0};
        m.tracks = {sound};
        m.media = std::string(1000, 'x');
        Opened o(movie_file(m));
        ASSERT_NE(o.demuxer, nullptr);
        std::vector<Packet> packets = all_packets(o.demuxer->audio);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].size, c.length);
    }
}

TEST(MovRead, ChunkPacketsWithoutAConstantDurationHaveNoTimes) {
    Movie m;
    Track sound;
    sound.handler = "soun";
    sound.media_header = "smhd";
    sound.time_scale = 8000;
    sound.descriptions = {{"twos", sound_description(0, 1, 16, 8000)}};
    sound.stts = {{50, 1}, {25, 2}, {25, 1}};
    sound.stsc = {{1, 50, 1}};
    sound.uniform_size = 2;
    sound.sample_count = 100;
    sound.chunk_offsets = {0, 100};
    m.tracks = {sound};
    m.media = std::string(200, 'x');
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(mp4_movie(o.demuxer)->tracks[0]->constant_duration, 0);
    std::vector<Packet> packets = all_packets(o.demuxer->audio);
    expect_pts(packets, {0.0, 0.0});

    demuxer_seek(o.demuxer, 0, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(o.demuxer->audio->pts, 0.0);
    EXPECT_EQ(o.demuxer->audio->eof, 0);
    demuxer_seek(o.demuxer, 0.5f, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(o.demuxer->audio->pts, -1.0);
    EXPECT_EQ(o.demuxer->audio->eof, 1);
}

// Sound stored before every picture waits in its queue while only the pictures are read: the
// queue fills up to its limits, by count, by bytes, or by the bytes of a queue spanning less than
// two seconds, and never past them, which would end the pictures; the rest of the sound is read
// where its table points.
TEST(MovRead, ASoundQueueFillsToItsLimitsAndThePicturesRunOn) {
    const struct {
        int sounds;
        int sound_size;
        uint32_t rate;  // sound packets a second
        int queued_packets;
    } cases[] = {
        {demux_max_queued_packets + 100, 1, 100, demux_max_queued_packets},
        // 47 of these make the byte limit exactly, over more than two seconds.
        {50, demux_max_queued_bytes / 47, 10, 47},
        // Half a second of them.
        {50, demux_max_queued_bytes / 47, 100, 50},
    };
    static_assert(demux_max_queued_bytes % 47 == 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sounds);
        const uint32_t sound_bytes = static_cast<uint32_t>(c.sounds * c.sound_size);
        Movie m;
        Track sound = video_track(c.sounds, c.rate, c.sound_size);
        sound.handler = "soun";
        sound.media_header = "smhd";
        sound.descriptions = {{"mp4a", sound_description(0, 2, 16, 44100)}};
        m.tracks = {video_track(5, 25, 4, sound_bytes), sound};
        m.media = std::string(sound_bytes, 'x') + video_media(5);
        Opened o(movie_file(m));
        ASSERT_NE(o.demuxer, nullptr);
        ASSERT_NE(o.demuxer->audio->header, nullptr);
        EXPECT_EQ(all_packets(o.demuxer->video).size(), 5u);
        EXPECT_EQ(o.demuxer->audio->queued_packets, c.queued_packets);
        EXPECT_EQ(o.demuxer->audio->queued_bytes, c.queued_packets * c.sound_size);
        EXPECT_EQ(all_packets(o.demuxer->audio).size(), static_cast<size_t>(c.sounds));
    }
}

TEST(MovRead, SubtitleSamplesRideAlongWithTheTimeReached) {
    // Samples at 0 s (empty), 1 s and 5 s, the second one longer than a text subtitle may be.
    Movie m;
    Track video = video_track(200, 25, 1);
    Track text;
    text.handler = "sbtl";
    text.media_header = "nmhd";
    text.time_scale = 1000;
    text.descriptions = {{"tx3g", zeros(40)}};
    text.stts = {{1, 1000}, {1, 4000}, {1, 1000}};
    text.stsc = {{1, 1, 1}};
    text.sizes = {2, 2002, 7};
    text.chunk_offsets = {200, 202, 2204};
    m.tracks = {video, text};
    m.media = std::string(200, 'v') + be16(0) + be16(2000) + std::string(2000, 't') + be16(5) + "World";
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    Demuxer *d = o.demuxer;
    ASSERT_EQ(d->sub->track_id, 1);

    SubtitleRecord shown;
    current_subtitle = &shown;
    Packet p;
    ASSERT_TRUE(next_packet(d->video, &p));  // 0 s: before the first sample's time is passed
    EXPECT_EQ(current_subtitle, nullptr);
    EXPECT_EQ(d->sub->queued_packets, 0);

    auto read_until = [&](double t) {
        while (next_packet(d->video, &p) && p.pts < t) {
        }
    };
    read_until(0.5);
    EXPECT_EQ(d->sub->queued_packets, 1);
    read_until(3.0);
    EXPECT_EQ(d->sub->queued_packets, 2);
    read_until(4.9);
    EXPECT_EQ(d->sub->queued_packets, 2);
    read_until(6.0);
    std::vector<Packet> subs;
    while (d->sub->first) {
        next_packet(d->sub, &p);
        subs.push_back(p);
    }
    ASSERT_EQ(subs.size(), 3u);
    expect_pts(subs, {0.0, 1.0, 5.0});
    EXPECT_EQ(subs[0].size, 0);
    EXPECT_EQ(subs[1].size, 1024);
    EXPECT_EQ(subs[1].data, std::string(1024, 't'));
    EXPECT_EQ(subs[2].data, "World");
    EXPECT_EQ(subs[2].pos, subs[1].pos + 2002);

    // Reading the subtitle stream itself gives its whole samples (with ride-alongs between).
    std::vector<Packet> whole = all_packets(d->sub);
    ASSERT_GE(whole.size(), 3u);
    EXPECT_EQ(whole[0].size, 2);
    EXPECT_EQ(whole[1].size, 2002);
}

TEST(MovControl, LengthAndPercentPosition) {
    Movie m;
    m.tracks = {video_track(2500, 25, 1)};
    m.media = std::string(2500, 'x');
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_DOUBLE_EQ(demuxer_time_length(o.demuxer), 100.0);
    Packet p;
    for (int i = 0; i < 1250; i++) ASSERT_TRUE(next_packet(o.demuxer->video, &p));
    int percent = -1;
    EXPECT_EQ(mp4_control(o.demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(mp4_control(o.demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &percent), DEMUXER_CTRL_NOTIMPL);

    // Without a duration there is nothing to tell.
    m.tracks[0].duration = 0;
    Opened n(movie_file(m));
    ASSERT_NE(n.demuxer, nullptr);
    double length = -1;
    EXPECT_EQ(mp4_control(n.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_DONTKNOW);
}

TEST(MovRead, ZeroTimeScalesNeverDivide) {
    Movie m;
    m.tracks = {video_track(3, 0)};
    m.tracks[0].edits = {{1000, -1}, {1000, 0}};
    m.time_scale = 0;
    m.media = video_media(3);
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(o.demuxer->video_headers[0]->start_delay, 0.0f);
    EXPECT_EQ(o.demuxer->video_headers[0]->frame_duration, 0.0f);
    std::vector<Packet> packets = all_packets(o.demuxer->video);
    for (const Packet &p : packets) EXPECT_EQ(p.pts, 0.0);
    double length = -1;
    EXPECT_EQ(mp4_control(o.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_DONTKNOW);
    demuxer_seek(o.demuxer, 1, 0, SEEK_ABSOLUTE);
    EXPECT_EQ(o.demuxer->video->pts, 0.0);
}

TEST(MovOpen, MpegTrackIsDemuxedByAnInnerDemuxer) {
    TestFmt inner("lavf", DEMUXER_TYPE_LAVF, true);
    inner.tracks = {{'v', 0, fourcc("mpg1")}};
    const DemuxerDesc *list[] = {&demux_desc_mov, &inner.desc, nullptr};
    demuxer_set_probe_list(list);

    Movie m;
    m.tracks = {video_track(2)};
    m.tracks[0].handler = "MPEG";
    m.tracks[0].media_header = "gmhd";
    m.media = video_media(2);
    ByteStream *s = file_stream(movie_file(m));
    Demuxer *combined = demuxer_open(s, DEMUXER_TYPE_MOV, -1, -1, -2, nullptr);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->type, DEMUXER_TYPE_COMBINED);
    EXPECT_EQ(inner.opens, 1);

    // The inner demuxer reads the movie's track through a stream over it.
    ByteStream *track_stream = combined->stream;
    Demuxer *movie = static_cast<DemuxStream *>(track_stream->priv)->demuxer;
    EXPECT_EQ(movie->video->track_id, 0);
    EXPECT_EQ(stream_get_byte(track_stream), 'a');

    // Freeing the combination frees the inner demuxer, the movie and the stream over its track
    // (the leak checker judges); the caller's input stays the caller's.
    demuxer_free(combined);
    EXPECT_EQ(inner.closes, 1);
    stream_destroy(s);
    demuxer_set_probe_list(nullptr);
}
}  // namespace movtest
