// Matroska blocks: lacing, block times, key-frame waits, the reorder queue, RealMedia repacking,
// LZO frames, clusters of unknown size, and damaged data, which reading goes past.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demux/ebml.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/mkv_rewrite.h"

namespace {
const MkvTestTrack avc = {1, 1, "V_MPEG4/ISO/AVC", "", mkv_video(64, 64)};

std::string file(const std::vector<MkvTestTrack> &tracks, const std::string &clusters) {
    return mkv_file(mkv_info(1000000) + mkv_tracks(tracks) + clusters);
}

std::vector<int> lengths(const std::vector<MkvTestPacket> &packets) {
    std::vector<int> out;
    for (const MkvTestPacket &packet : packets) out.push_back(packet.length);
    return out;
}

std::vector<double> times(const std::vector<MkvTestPacket> &packets) {
    std::vector<double> out;
    for (const MkvTestPacket &packet : packets) out.push_back(packet.pts);
    return out;
}

std::string block_bytes(uint8_t flags, const std::string &rest) {
    return std::string("\x82\x00\x00", 3) + static_cast<char>(flags) + rest;  // track 2, time 0
}

// The frames compressed by the algorithm: 0 zlib, 2 LZO1X.
std::string compression_encoding(uint64_t algorithm) {
    return ebml_element(
        MKV_ID_CONTENT_ENCODINGS,
        ebml_element(MKV_ID_CONTENT_ENCODING,
                     ebml_uint(MKV_ID_ENCODING_ORDER, 0) + ebml_uint(MKV_ID_ENCODING_SCOPE, 1) +
                         ebml_element(MKV_ID_CONTENT_COMPRESSION, ebml_uint(MKV_ID_COMP_ALGO, algorithm))));
}
}  // namespace

TEST(MkvBlocks, LacingSplitsFrames) {
    struct Case {
        const char *name;
        std::string payload;
        std::vector<int> sizes;
    } cases[] = {
        {"xiph",
         block_bytes(0x82, std::string("\x02\xFF\x0A\x64", 4) + std::string(500, 'x')),
         {265, 100, 135}},
        {"ebml one size", block_bytes(0x86, std::string("\x01\x8A", 2) + std::string(30, 'x')), {10, 20}},
        {"ebml difference",
         block_bytes(0x86, std::string("\x02\x8A\xC4", 3) + std::string(40, 'x')),
         {10, 15, 15}},
        {"fixed", block_bytes(0x84, std::string("\x02", 1) + std::string(100, 'x')), {33, 33, 33}},
        {"none", block_bytes(0x80, std::string(7, 'x')), {7}},
    };
    for (const Case &c : cases) {
        MkvOpen open(file({mkv_mp3_track}, mkv_cluster(0, ebml_element(MKV_ID_SIMPLE_BLOCK, c.payload))));
        ASSERT_TRUE(open.demuxer);
        auto packets = open.read_all();
        EXPECT_EQ(lengths(packets), c.sizes) << c.name;
    }
    // Frames of one block after the first: the track's frame duration apart, or no time at all.
    std::string frames = mkv_simple_block(2, 1000, true, {"a", "bb", "ccc"}, MKV_LACE_XIPH);
    MkvTestTrack timed = mkv_mp3_track;
    timed.extra += ebml_uint(MKV_ID_DEFAULT_DURATION, 26000000);  // 26 ms
    MkvOpen with(file({timed}, mkv_cluster(0, frames)));
    EXPECT_EQ(times(with.read_all()), (std::vector<double>{1.0f, 1.0f + 0.026f, 1.0f + 2 * 0.026f}));
    MkvOpen without(file({mkv_mp3_track}, mkv_cluster(0, frames)));
    EXPECT_EQ(times(without.read_all()), (std::vector<double>{1.0f, 0.0, 0.0}));
}

TEST(MkvBlocks, MalformedBlocksAreDropped) {
    const std::string good = mkv_simple_block(2, 0, true, {"good"});
    struct Case {
        const char *name;
        std::string payload;
    } cases[] = {
        {"xiph sizes beyond the block", block_bytes(0x82, std::string("\x01\xFF\xFF\x10", 4) + "tiny")},
        {"xiph size bytes run out", block_bytes(0x82, std::string("\x02\xFF\xFF", 3))},
        {"ebml first size beyond the block", block_bytes(0x86, std::string("\x01\xC0", 2) + "tiny")},
        {"ebml negative size", block_bytes(0x86, std::string("\x02\x82\x80", 3) + std::string(40, 'x'))},
        {"ebml difference cut short", block_bytes(0x86, std::string("\x02\x82\x40", 3))},
        {"no count byte", block_bytes(0x82, "")},
        {"head shorter than its fields", std::string("\x82\x00", 2)},
        {"track number runs out", std::string("\x40", 1)},
    };
    for (const Case &c : cases) {
        MkvOpen open(
            file({mkv_mp3_track}, mkv_cluster(0, ebml_element(MKV_ID_SIMPLE_BLOCK, c.payload) + good)));
        ASSERT_TRUE(open.demuxer);
        auto packets = open.read_all();
        ASSERT_EQ(packets.size(), 1u) << c.name;
        EXPECT_EQ(packets[0].data, "good") << c.name;
        EXPECT_EQ(demuxer_refusal().rfind("damaged data from byte ", 0), 0u) << c.name;
    }
}

TEST(MkvBlocks, BlockTimesCountFromTheFirstCluster) {
    // The first cluster sets the origin; a block before it is clamped to 0.
    std::string clusters =
        mkv_cluster(1000, mkv_simple_block(2, -500, true, {"early"}) + mkv_simple_block(2, 10, true, {"a"})) +
        mkv_cluster(5000, mkv_simple_block(2, -20, true, {"b"}));
    MkvOpen open(file({mkv_mp3_track}, clusters));
    ASSERT_TRUE(open.demuxer);
    EXPECT_EQ(open.mkv()->first_timecode, 1000u);
    EXPECT_EQ(times(open.read_all()), (std::vector<double>{0.0, 0.01f, 3.98f}));
}

TEST(MkvBlocks, UnknownTrackIsDroppedAndReadingGoesOn) {
    MkvOpen open(file({mkv_mp3_track}, mkv_cluster(0, mkv_simple_block(9, 0, true, {"other"}) +
                                                          mkv_simple_block(2, 0, true, {"mine"}))));
    auto packets = open.read_all();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data, "mine");
}

TEST(MkvBlocks, KeyFrameWaitsAfterASeek) {
    // Both waits set: the first audio key frame is taken while the video waits; the audio after
    // it is dropped until the video has taken its key frame; video before the skip-to time is
    // dropped even when it is a key frame. Sound of a codec whose frames may not start cleanly
    // (here one no table knows) waits for its key flag; MP3 starts at any block.
    const MkvTestTrack tta = {2, 2, "A_TTA1", "", mkv_audio(44100, 2)};
    std::string blocks =
        mkv_simple_block(2, 0, false, {"a-nokey"}) + mkv_simple_block(2, 10, true, {"a-key"}) +
        mkv_simple_block(2, 20, true, {"a-dropped"}) + mkv_simple_block(1, 30, true, {"v-early"}) +
        mkv_simple_block(1, 60, false, {"v-nokey"}) + mkv_simple_block(1, 80, true, {"v-key"}) +
        mkv_simple_block(2, 90, true, {"a-after"}) + mkv_simple_block(1, 100, false, {"v-after"}) +
        mkv_block_group(2, 110, {"a-group"}, -10);
    std::vector<std::string> taken;
    for (const MkvTestTrack &sound : {tta, mkv_mp3_track}) {
        MkvOpen open(file({mkv_vfw_track, sound}, mkv_cluster(0, blocks)));
        ASSERT_TRUE(open.demuxer);
        MkvDemuxer *mkv = open.mkv();
        mkv->video_waits_for_key = 1;
        mkv->audio_waits_for_key = 1;
        mkv->skip_to_time = 50;
        taken.clear();
        for (const MkvTestPacket &packet : open.read_all()) taken.push_back(packet.data);
        EXPECT_EQ(taken, (std::vector<std::string>{sound.codec_id == tta.codec_id ? "a-key" : "a-nokey",
                                                   "v-key", "a-after", "v-after", "a-group"}))
            << sound.codec_id;
    }

    // In block groups a key frame is a block without references (audio: without a backward one).
    std::string groups = mkv_block_group(2, 0, {"a-ref"}, -10) + mkv_block_group(2, 10, {"a-free"}, 0, 20) +
                         mkv_block_group(1, 20, {"v-forward"}, 0, 40) + mkv_block_group(1, 30, {"v-free"});
    MkvOpen grouped(file({mkv_vfw_track, tta}, mkv_cluster(0, groups)));
    grouped.mkv()->video_waits_for_key = 1;
    grouped.mkv()->audio_waits_for_key = 1;
    taken.clear();
    for (const MkvTestPacket &packet : grouped.read_all()) taken.push_back(packet.data);
    EXPECT_EQ(taken, (std::vector<std::string>{"a-free", "v-free"}));
}

TEST(MkvBlocks, ReorderQueueHandsOverInDecodingOrder) {
    // Key frame at 0, a P frame at 120 ms, two B frames at 40 and 80 ms, then a P frame at 240.
    std::string groups = mkv_block_group(1, 0, {"I"}) + mkv_block_group(1, 120, {"P1"}, -120) +
                         mkv_block_group(1, 40, {"B1"}, -40, 80) + mkv_block_group(1, 80, {"B2"}, -80, 40) +
                         mkv_block_group(1, 240, {"P2"}, -120);
    MkvOpen open(file({avc}, mkv_cluster(0, groups)));
    ASSERT_TRUE(open.demuxer);
    std::vector<MkvTestPacket> handed;
    std::vector<size_t> after_fill;
    while (mkv_fill(open.demuxer, open.demuxer->video)) {
        auto more = open.take_queued();
        handed.insert(handed.end(), more.begin(), more.end());
        after_fill.push_back(handed.size());
    }
    // The key frame leaves when P1 arrives, P1 B1 B2 when P2 arrives, P2 at the end of the data.
    EXPECT_EQ(after_fill, (std::vector<size_t>{0, 1, 1, 1, 4, 5}));
    std::vector<std::string> order;
    for (const MkvTestPacket &packet : handed) order.push_back(packet.data);
    EXPECT_EQ(order, (std::vector<std::string>{"I", "P1", "B1", "B2", "P2"}));
    EXPECT_EQ(times(handed), (std::vector<double>{0.0, 0.04f, 0.08f, 0.12f, 0.24f}));
    // Only the block without references is marked as a key frame.
    EXPECT_EQ(handed[0].flags, DEMUX_PACKET_KEY);
    for (size_t i = 1; i < handed.size(); i++) EXPECT_EQ(handed[i].flags, 0) << i;
}

TEST(MkvBlocks, ReorderQueueIsFlushedAtItsCap) {
    // Frames that all refer forward never meet the flush condition; the queue still empties.
    std::string groups;
    for (int i = 0; i < 300; i++) groups += mkv_block_group(1, static_cast<int16_t>(1000 - i), {"f"}, -1, 1);
    MkvOpen open(file({avc}, mkv_cluster(0, groups)));
    size_t fills = 0, first_handed = 0;
    while (mkv_fill(open.demuxer, open.demuxer->video)) {
        fills++;
        if (!first_handed && open.demuxer->video->first) first_handed = fills;
    }
    EXPECT_EQ(first_handed, 256u);
    EXPECT_EQ(open.demuxer->video->queued_packets, 300);
}

TEST(MkvBlocks, RealVideoFramesAreRepacked) {
    std::string frame(101, '\0');
    for (size_t i = 1; i < frame.size(); i++) frame[i] = static_cast<char>(i);
    MkvTestTrack rv = {1, 1, "V_REAL/RV10", std::string(34, '\0'), mkv_video(64, 64)};
    std::string short_frame(
        "\x05"
        "abc",
        4);  // claims 6 slices in 4 bytes: dropped
    MkvOpen open(file({rv}, mkv_cluster(2000, mkv_simple_block(1, 0, true, {short_frame}) +
                                                  mkv_simple_block(1, 500, true, {frame}))));
    ASSERT_TRUE(open.demuxer);
    auto packets = open.read_all();
    ASSERT_EQ(packets.size(), 1u);
    const std::string &data = packets[0].data;
    ASSERT_EQ(data.size(), 116u);
    uint32_t words[4];
    std::memcpy(words, data.data(), 16);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 500u);  // the block's time in milliseconds
    EXPECT_EQ(words[2], 92u);
    EXPECT_EQ(words[3], 108u);
    EXPECT_EQ(data.substr(16, 92), frame.substr(9));
    EXPECT_EQ(data.substr(108), frame.substr(1, 8));
    EXPECT_EQ(packets[0].flags, DEMUX_PACKET_KEY);
}

TEST(MkvBlocks, RealAudioRowsAreDeinterleaved) {
    // cook with 2 rows of 8 bytes in sub-packets of 4: rows go to 0/8 and 4/12.
    std::string p(78, '\0');
    p[5] = 5;                         // version 5
    p[23] = 2;                        // flavour
    p[27] = 100;                      // coded frame size
    p[41] = 2, p[43] = 8, p[45] = 4;  // rows, frame size, sub-packet size
    MkvTestTrack cook = {2, 2, "A_REAL/COOK", p, mkv_audio(8000, 1)};
    MkvOpen open(file({cook}, mkv_cluster(0, mkv_simple_block(2, 100, true, {"AAAAaaaa"}) +
                                                 mkv_simple_block(2, 200, true, {"BBBBbbbb"}))));
    ASSERT_TRUE(open.demuxer);
    auto packets = open.read_all();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].data + packets[1].data + packets[2].data + packets[3].data, "AAAABBBBaaaabbbb");
    EXPECT_EQ(times(packets), (std::vector<double>{0.1f, 0.0, 0.2f, 0.0}));
    EXPECT_EQ(packets[0].flags, DEMUX_PACKET_KEY);
    EXPECT_EQ(packets[1].flags, 0);
}

TEST(MkvBlocks, LzoFramesAreUnpacked) {
    // Five literals, then a 32-byte copy from five back, then the end marker: 37 bytes out of 12,
    // more than three times the input, so the room doubles once.
    const std::string packed(
        "\x16"
        "ABCDE"
        "\x3E\x10\x00"
        "\x11\x00\x00",
        12);
    std::string expected;
    while (expected.size() < 37) expected += "ABCDE";
    expected.resize(37);
    // One that unpacks beyond the cap (a copy of some 17 million bytes) and one that is not LZO.
    std::string bomb(
        "\x16"
        "ABCDE"
        "\x20",
        7);
    bomb += std::string(66000, '\0') + "\x01" + std::string("\x10\x00\x11\x00\x00", 5);
    MkvTestTrack track = mkv_mp3_track;
    track.extra = compression_encoding(2);
    MkvOpen open(file(
        {track}, mkv_cluster(0, mkv_simple_block(2, 0, true, {bomb, "\x01\x02", packed}, MKV_LACE_EBML))));
    ASSERT_TRUE(open.demuxer);
    auto packets = open.read_all();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].data, expected);
}

TEST(MkvBlocks, ClustersOfUnknownSizeEndAtTheNextTopLevelElement) {
    std::string live = ebml_unknown_element(MKV_ID_CLUSTER, ebml_uint(MKV_ID_TIMECODE, 0) +
                                                                mkv_simple_block(2, 0, true, {"a"}) +
                                                                mkv_simple_block(2, 10, true, {"b"}));
    std::string known = mkv_cluster(100, mkv_simple_block(2, 0, true, {"c"}));
    // A group of unknown size inside a cluster of unknown size, ended by the Cues.
    std::string live_group = ebml_unknown_element(
        MKV_ID_CLUSTER,
        ebml_uint(MKV_ID_TIMECODE, 200) +
            ebml_unknown_element(
                MKV_ID_BLOCK_GROUP,
                ebml_element(MKV_ID_BLOCK, mkv_block_payload(2, 0, 0, MKV_LACE_NONE, {"d"}))) +
            mkv_simple_block(2, 5, true, {"e"}));
    MkvOpen open(file({mkv_mp3_track}, live + known + live_group + mkv_cues({{0, 2, 0}})));
    ASSERT_TRUE(open.demuxer);
    auto packets = open.read_all();
    std::vector<std::string> data;
    for (const MkvTestPacket &packet : packets) data.push_back(packet.data);
    EXPECT_EQ(data, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(times(packets), (std::vector<double>{0.0, 0.01f, 0.1f, 0.2f, 0.205f}));
}

// Damage ends no file: reading goes on at the next cluster whose time does not go back, and the
// damage is said once; only the end of the data ends the file.
TEST(MkvBlocks, DamagedDataIsSkippedToTheNextCluster) {
    const std::string block = mkv_simple_block(2, 0, true, {"first"});
    const std::string next = mkv_cluster(1000, mkv_simple_block(2, 0, true, {"next"}));
    const std::string said_skipped = "damaged data from byte ";
    struct Case {
        const char *name;
        std::string clusters;
        std::vector<std::string> data;
        std::string said;  // how the line begins; empty: nothing said
    } cases[] = {
        // The second block runs past its cluster's size.
        {"block past its cluster",
         ebml_id(MKV_ID_CLUSTER) + ebml_size(3 + block.size() + 4) + ebml_uint(MKV_ID_TIMECODE, 0) + block +
             block + next,
         {"first", "next"},
         said_skipped},
        // A SimpleBlock claiming three gigabytes, and one claiming more than the file holds.
        {"huge block",
         mkv_cluster(0, block + ebml_id(MKV_ID_SIMPLE_BLOCK) + ebml_size(3000000000u) + "abc") + next,
         {"first", "next"},
         said_skipped},
        {"block past the end",
         mkv_cluster(0, block + ebml_id(MKV_ID_SIMPLE_BLOCK) + ebml_size(100000) + "abc") + next,
         {"first", "next"},
         said_skipped},
        // A group whose child runs past the group.
        {"group child past its group",
         mkv_cluster(0, block + ebml_id(MKV_ID_BLOCK_GROUP) + ebml_size(4) +
                            ebml_element(MKV_ID_BLOCK, std::string(20, 'x'))) +
             next,
         {"first", "next"},
         said_skipped},
        // A block whose size reads 0: its bytes are read as the next element.
        {"block size 0",
         mkv_cluster(0, block + ebml_id(MKV_ID_SIMPLE_BLOCK) + ebml_size(0) +
                            mkv_block_payload(2, 10, 0x80, MKV_LACE_NONE, {std::string(40, '\0')})) +
             next,
         {"first", "next"},
         said_skipped},
        // An element ID whose first byte was lost.
        {"element ID",
         mkv_cluster(0, block + std::string(1, '\0') + block) + next,
         {"first", "next"},
         said_skipped},
        // A damaged Cluster ID: that cluster is skipped whole.
        {"cluster ID",
         mkv_cluster(0, block) + std::string("\x0F") + mkv_cluster(500, block).substr(1) + next,
         {"first", "next"},
         said_skipped},
        // A Cluster ID among the damaged bytes whose time goes back is no cluster to go on at.
        {"earlier cluster",
         mkv_cluster(2000, block) + std::string(1, '\0') + ebml_id(MKV_ID_CLUSTER) + ebml_size(20) +
             ebml_uint(MKV_ID_TIMECODE, 1000) + mkv_cluster(3000, mkv_simple_block(2, 0, true, {"later"})),
         {"first", "later"},
         said_skipped},
        // No cluster after the damage: the file ends at the end of the data.
        {"nothing after",
         mkv_cluster(0, block + std::string(1, '\0') + block),
         {"first"},
         "the data cannot be read from byte "},
        // Elements that belong between clusters are passed without a word.
        {"tags between clusters",
         mkv_cluster(0, block) + ebml_element(MKV_ID_TAGS, std::string(30, 'x')) +
             ebml_element(ebml_id_void, "") + next + mkv_cues({{0, 2, 0}}),
         {"first", "next"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        demuxer_refuse("");
        MkvOpen open(file({mkv_mp3_track}, c.clusters));
        ASSERT_TRUE(open.demuxer);
        std::vector<std::string> data;
        for (const MkvTestPacket &packet : open.read_all()) data.push_back(packet.data);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(mkv_fill(open.demuxer, open.demuxer->audio), 0);  // stays ended
        if (c.said.empty())
            EXPECT_EQ(demuxer_refusal(), "");
        else
            EXPECT_EQ(demuxer_refusal().rfind(c.said, 0), 0u) << demuxer_refusal();
    }
    // Several places are counted in one line.
    demuxer_refuse("");
    const std::string damaged = mkv_cluster(0, block + std::string(1, '\0'));
    MkvOpen open(file({mkv_mp3_track}, damaged + mkv_cluster(1000, block + std::string(1, '\0')) + next));
    ASSERT_TRUE(open.demuxer);
    EXPECT_EQ(open.read_all().size(), 3u);
    EXPECT_EQ(demuxer_refusal().rfind("damaged data was skipped in 2 places, the first from byte ", 0), 0u)
        << demuxer_refusal();
}

TEST(MkvBlocks, ByteRateIsMeasuredForQdesignTracks) {
    MkvTestTrack qdm2 = {2, 2, "A_QUICKTIME/QDM2", "cfg", mkv_audio(44100, 2)};
    MkvOpen by_duration(
        file({qdm2}, mkv_cluster(0, mkv_block_group(2, 0, {std::string(500, 'x')}, 0, 0, 100))));
    by_duration.read_all();
    EXPECT_EQ(by_duration.demuxer->audio_headers[2]->input_bps, 5000);
    MkvOpen by_time(
        file({qdm2}, mkv_cluster(0, mkv_simple_block(2, 500, true, {std::string(300, 'x')}) +
                                        mkv_simple_block(2, 1000, true, {std::string(400, 'x')}))));
    by_time.read_all();
    EXPECT_EQ(by_time.demuxer->audio_headers[2]->input_bps, 800);  // 400 bytes over 0.5 s
    EXPECT_EQ(by_time.mkv()->tracks[0]->byte_rate_pending, 0);
}

// A track whose every frame is a zlib bomb (the cap inflated for each, then more to come) is refused after a
// few frames: the reading inflates no more of it, and the track is said to be damaged instead of being left
// to a decoder that finds nothing. The other track plays.
TEST(MkvBlocks, ATrackOfZlibBombsIsRefusedAfterBoundedWork) {
    const std::string source = read_file(test_media_path("e2e_mpeg4_mp3.mkv"));
    MkvOpen open(mkv_with_compressed_track(source, 2, MKV_COMPRESS_ZLIB_BOMB));
    ASSERT_TRUE(open.demuxer);
    const AudioStreamHeader *audio = open.demuxer->audio_headers[2];
    ASSERT_TRUE(audio);
    const std::vector<MkvTestPacket> packets = open.read_all();
    EXPECT_TRUE(of_kind(packets, 'a').empty());
    EXPECT_EQ(of_kind(packets, 'v').size(), 50u);
    EXPECT_EQ(audio->damage, "the sound track 2 (A_MPEG/L3) has frames that unpack to more than 16 MB");
    // Refused frames are no damage of their own to say.
    EXPECT_EQ(open.mkv()->damage_count, 0);
    EXPECT_TRUE(open.mkv()->lost_tracks.empty());
    const MkvTrack *track = open.mkv()->tracks[1];
    ASSERT_EQ(track->number, 2u);
    // Four frames' worth of the cap, of some eighty frames.
    EXPECT_LE(track->unpacked_in_vain, 4 * mkv_unpack_cap);
}

// Zlib bombs in a track whose frames otherwise unpack: each is lost alone and said as damage,
// those before the first good frame once it comes. Bombs, or damaged frames that inflate much
// before they fail, that keep coming after a good frame cost no more work than bombs before one
// would: the track is refused after four frames' worth of the cap, and said to be damaged (a
// decoder that has not opened finds nothing to open on).
TEST(MkvBlocks, ZlibBombsAmongGoodFramesAreSaidAndCostBoundedWork) {
    MkvTestTrack track = mkv_mp3_track;
    track.extra = compression_encoding(0);
    const std::string frame = mkv_test_zlib(std::string(400, 'f'), 9);
    const std::string bomb = mkv_test_zlib(std::string(mkv_test_bomb_size, '\0'), 9);
    // Nearly the cap of zeros whose check sum is wrong: found damaged once all is inflated.
    std::string damaged = mkv_test_zlib(std::string(mkv_unpack_cap - (1u << 20), '\0'), 9);
    damaged.back() = static_cast<char>(damaged.back() ^ 1);
    const std::string refused = "the sound track 2 (A_MPEG/L3) has frames that unpack to more than 16 MB";
    struct Case {
        const char *name;
        std::string frames;  // 'f' a good frame, 'b' a bomb, 'd' a damaged frame of 15 MB
        std::vector<int> kept;
        const char *said;
        std::string damage;
    } cases[] = {
        {"a bomb between good frames", "fbf", {400, 400}, "damaged data from byte ", ""},
        {"bombs before the first good frame", "bbff", {400, 400}, "damaged data from byte ", ""},
        {"bombs after a good frame",
         "f" + std::string(120, 'b'),
         {400},
         "damaged data was skipped in 3 places, the first from byte ",
         refused},
        {"damaged frames after a good frame",
         "f" + std::string(120, 'd'),
         {400},
         "damaged data was skipped in 4 places, the first from byte ",
         "the sound track 2 (A_MPEG/L3) has damaged frames that unpack to more than 64 MB in all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        demuxer_refuse("");
        std::string blocks;
        int16_t time = 0;
        for (char kind : c.frames) {
            blocks += mkv_simple_block(2, time, true, {kind == 'f' ? frame : kind == 'b' ? bomb : damaged});
            time = static_cast<int16_t>(time + 26);
        }
        MkvOpen open(file({track}, mkv_cluster(0, blocks)));
        ASSERT_TRUE(open.demuxer);
        EXPECT_EQ(lengths(open.read_all()), c.kept);
        EXPECT_EQ(demuxer_refusal().rfind(c.said, 0), 0u) << demuxer_refusal();
        EXPECT_EQ(open.demuxer->audio_headers[2]->damage, c.damage);
        // Four frames' worth of the cap, and the frame that passed it.
        EXPECT_LE(open.mkv()->tracks[0]->unpacked_in_vain, 5 * mkv_unpack_cap);
    }
}

// The first room a zlib frame inflates into is held to the cap as its growth is, however large
// the packed frame: a stored frame of 6 MB (whose first room would be three times that) unpacks
// in one room of at most the cap.
namespace {
// A frame of a track whose frames are zlib-compressed, restored.
struct ZlibRestore {
    MkvRestore answer;
    std::string frame;
    std::vector<uint8_t> room;
};
ZlibRestore restore_zlib_frame(const std::string &packed) {
    MkvTrack track;
    track.encodings.push_back(MkvEncoding{});
    track.encodings.back().scope = MKV_SCOPE_FRAMES;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(packed.data());
    size_t length = packed.size();
    ZlibRestore result;
    result.answer = mkv_decode_content(&track, MKV_SCOPE_FRAMES, &data, &length, &result.room);
    if (result.answer == MKV_RESTORED) result.frame.assign(reinterpret_cast<const char *>(data), length);
    return result;
}
}  // namespace

TEST(MkvEncoding, AZlibFramesFirstRoomIsHeldToTheCap) {
    const std::string frame(6u << 20, 'x');
    const std::string stored = mkv_test_zlib(frame, 0);
    ASSERT_GT(stored.size() * 3, mkv_unpack_cap);
    const ZlibRestore restored = restore_zlib_frame(stored);
    ASSERT_EQ(restored.answer, MKV_RESTORED);
    EXPECT_EQ(restored.frame, frame);
    EXPECT_LE(restored.room.capacity(), mkv_unpack_cap);
}

// A small frame that inflates to any size up to the cap itself is restored; one byte past it is
// not. The room doubles from three times the packed size, so sizes between the last doubling
// under the cap and the cap must still fit.
TEST(MkvEncoding, AZlibFrameUpToTheCapIsRestored) {
    constexpr size_t cap = mkv_unpack_cap;
    struct Case {
        size_t unpacked;
        MkvRestore answer;
    } cases[] = {{12u << 20, MKV_RESTORED}, {cap, MKV_RESTORED}, {cap + 1, MKV_RESTORE_PAST_CAP}};
    for (const Case &c : cases) {
        const ZlibRestore restored = restore_zlib_frame(mkv_test_zlib(std::string(c.unpacked, 'z'), 9));
        EXPECT_EQ(restored.answer, c.answer) << c.unpacked;
        if (c.answer == MKV_RESTORED) {
            EXPECT_EQ(restored.frame.size(), c.unpacked);
        }
    }
}
