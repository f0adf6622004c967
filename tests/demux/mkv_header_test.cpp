// Matroska open: refusals, the elements in front of the first cluster, track choice, and the
// bounds that keep a damaged header from reading past its elements.

#include <gtest/gtest.h>

#include <string>

#include "demux/ebml.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "stream/stream.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/scripted_stream.h"

namespace {
const MkvTestTrack avc_320x240 = {1, 1, "V_MPEG4/ISO/AVC", "", mkv_video(320, 240)};

std::string seek_entry(uint32_t id, uint64_t position) {
    return ebml_element(MKV_ID_SEEK,
                        ebml_uint(MKV_ID_SEEK_ID, id) + ebml_uint(MKV_ID_SEEK_POSITION, position));
}
std::string seek_head(const std::string &entries) {
    return ebml_element(MKV_ID_SEEK_HEAD, entries);
}
std::string one_cluster() {
    return mkv_cluster(0, mkv_simple_block(1, 0, true, {"frame"}));
}
}  // namespace

TEST(MkvHeader, TakesMatroskaAndWebmAndRefusesOtherDocumentsAndNewerReadVersions) {
    const std::string segment =
        ebml_unknown_element(MKV_ID_SEGMENT, mkv_info(1000000) + mkv_tracks({avc_320x240}) + one_cluster());
    struct Case {
        std::string bytes;
        int answer;
    } cases[] = {
        {ebml_header("matroska", 2) + segment, DEMUXER_TYPE_MATROSKA},
        {ebml_header("matroska", 1) + segment, DEMUXER_TYPE_MATROSKA},
        {ebml_header("matroska", 3) + segment, 0},
        {ebml_header("webm", 2) + segment, DEMUXER_TYPE_MATROSKA},
        {ebml_header("webm", 3) + segment, 0},
        {ebml_header("matroska3d", 2) + segment, 0},
        {ebml_header("matroska", 2) + ebml_element(0xBF, "abcd") + segment, 0},  // no Segment next
        {ebml_header("matroska", 2) +
             ebml_unknown_element(MKV_ID_SEGMENT, mkv_tracks({avc_320x240}) + ebml_id(MKV_ID_CLUSTER) +
                                                      ebml_size(3) + ebml_id(MKV_ID_TIMECODE) + ebml_size(0)),
         0},  // the first cluster's Timecode cannot be read
    };
    for (const Case &c : cases) {
        MkvOpen open(c.bytes);
        EXPECT_EQ(open.answer, c.answer) << testing::PrintToString(c.bytes.substr(0, 48));
    }
}

TEST(MkvHeader, ReadsEachElementOnceAndStopsAtTheFirstCluster) {
    // SeekHead → Cues, which the top-level walk also meets before the cluster.
    const std::string info = mkv_info(100000, 20000);  // ticks of 0.1 ms
    const std::string tracks = mkv_tracks({avc_320x240, mkv_mp3_track});
    const std::string cues = mkv_cues({{0, 1, 0}, {300000, 1, 0}});
    std::string head = seek_head(seek_entry(0x1C53BB6B, 0));
    // The seek head's own size does not change when its position value does (both fit a byte).
    uint64_t cues_at = head.size() + info.size() + tracks.size();
    head = seek_head(seek_entry(0x1C53BB6B, cues_at));
    const std::string cluster = mkv_cluster(25, mkv_simple_block(1, 0, true, {"frame"}));
    std::string payload = head + info + tracks + cues;
    MkvOpen open(mkv_file(payload + cluster));
    ASSERT_TRUE(open.demuxer);
    MkvDemuxer *mkv = open.mkv();
    EXPECT_EQ(mkv->cues.size(), 2u);
    EXPECT_EQ(mkv->tracks.size(), 2u);
    EXPECT_EQ(mkv->timecode_scale, 100000u);
    EXPECT_FLOAT_EQ(mkv->duration, 2.0f);
    EXPECT_EQ(mkv->first_timecode, 2u);  // 25 × 0.1 ms, truncated
    EXPECT_EQ(mkv->first_timecode_known, 1);
    // The stream is back at the cluster's ID for the block reader.
    EXPECT_EQ(stream_position(open.stream), mkv->segment_start + static_cast<int64_t>(payload.size()));
    EXPECT_EQ(open.demuxer->seekable, 1);
}

TEST(MkvHeader, UnknownTopLevelElementEndsTheHeader) {
    // A CRC-32 element in front of Tracks: the header ends there and no track exists.
    MkvOpen open(mkv_file(mkv_info(1000000) + ebml_element(0xBF, "\x01\x02\x03\x04") +
                          mkv_tracks({avc_320x240}) + one_cluster()));
    ASSERT_TRUE(open.demuxer);
    EXPECT_TRUE(open.mkv()->tracks.empty());
    EXPECT_EQ(open.demuxer->video->track_id, -2);
    EXPECT_EQ(open.demuxer->video->header, nullptr);
}

TEST(MkvHeader, DefaultFlagChoosesTheTrack) {
    auto video = [](uint64_t number, int default_flag) {
        return MkvTestTrack{number, 1, "V_MPEG4/ISO/AVC", "", mkv_video(64, 64), default_flag};
    };
    struct Case {
        std::vector<MkvTestTrack> tracks;
        int chosen;
    } cases[] = {
        {{video(1, 0), video(2, 1)}, 2},
        {{video(1, 0), video(2, 0)}, 1},     // none has the flag: the first one
        {{video(1, -1), video(2, 1)}, 1},    // the flag is set until the element says otherwise
        {{video(300, 1), video(2, 1)}, -2},  // the chosen track has no header slot
    };
    for (const Case &c : cases) {
        MkvOpen open(mkv_file(mkv_tracks(c.tracks) + one_cluster()));
        ASSERT_TRUE(open.demuxer);
        EXPECT_EQ(open.demuxer->video->track_id, c.chosen);
        if (c.chosen > 0) {
            EXPECT_EQ(open.demuxer->video->header, open.demuxer->video_headers[c.chosen]);
        }
    }
    // Audio that the engine does not want stays unchosen.
    MkvOpen none(mkv_file(mkv_tracks({avc_320x240, mkv_mp3_track}) + one_cluster()), -2, -1);
    EXPECT_EQ(none.demuxer->audio->track_id, -2);
    EXPECT_EQ(none.demuxer->audio->header, nullptr);
}

TEST(MkvHeader, DamageInsideATrackEntryStaysInIt) {
    const std::string bad_number = ebml_element(
        MKV_ID_TRACK_ENTRY, ebml_id(MKV_ID_TRACK_NUMBER) + ebml_size(0) + ebml_uint(MKV_ID_TRACK_TYPE, 2));
    // CodecPrivate claiming more than its TrackEntry holds, and one claiming 2 GB.
    const std::string overrun =
        ebml_element(MKV_ID_TRACK_ENTRY, ebml_uint(MKV_ID_TRACK_NUMBER, 3) + ebml_id(MKV_ID_CODEC_PRIVATE) +
                                             ebml_size(100) + std::string(10, 'p'));
    const std::string huge =
        ebml_element(MKV_ID_TRACK_ENTRY, ebml_uint(MKV_ID_TRACK_NUMBER, 3) + ebml_id(MKV_ID_CODEC_PRIVATE) +
                                             ebml_size(0x7FFFFFFF, 5));
    // A TrackNumber that cannot be read loses its entry's track, said as damage; a CodecPrivate
    // ends with its entry. Either way the entries and elements behind it are read.
    struct Case {
        std::string broken;
        bool damage;
        std::string private_data;  // of the broken entry's track, when it is kept
    } cases[] = {
        {bad_number, true, ""},
        {overrun, false, std::string(10, 'p')},
        {huge, false, ""},
    };
    const std::string cues = mkv_cues({{0, 1, 0}});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.broken));
        std::string tracks = ebml_element(
            MKV_ID_TRACKS, mkv_track_entry(avc_320x240) + c.broken + mkv_track_entry(mkv_mp3_track));
        MkvOpen open(mkv_file(tracks + cues + one_cluster()));
        ASSERT_TRUE(open.demuxer);
        const std::vector<MkvTrack *> &read = open.mkv()->tracks;
        ASSERT_EQ(read.size(), c.damage ? 2u : 3u);
        EXPECT_EQ(read.front()->number, 1u);
        EXPECT_EQ(read.back()->codec_id, "A_MPEG/L3");
        if (!c.damage) {
            EXPECT_EQ(std::string(read[1]->private_data.begin(), read[1]->private_data.end()),
                      c.private_data);
        }
        EXPECT_EQ(open.mkv()->damage_count, c.damage ? 1 : 0);
        EXPECT_EQ(open.mkv()->cues.size(), 1u);
        EXPECT_EQ(open.demuxer->video->track_id, 1);
        EXPECT_EQ(open.demuxer->audio->track_id, 2);
        EXPECT_EQ(open.demuxer->seekable, 1);
    }
}

TEST(MkvHeader, SeekHeadChainIsFollowedToADepthLimit) {
    // Seek heads each pointing at the next, the last one at the Cues, all inside a Void so that
    // only the first seek head leads to them. A short chain reaches the Cues, a long one stops.
    auto head = [](uint32_t id, uint64_t position) {
        return seek_head(ebml_element(
            MKV_ID_SEEK, ebml_uint(MKV_ID_SEEK_ID, id) + ebml_uint(MKV_ID_SEEK_POSITION, position, 4)));
    };
    const size_t head_size = head(0x114D9B74, 0).size();
    const uint64_t chain_at = head_size + 4;  // behind the first head and the Void's ID and size
    for (int count : {3, 40}) {
        std::string chain;
        for (int i = 0; i < count; i++)
            chain += head(i == count - 1 ? 0x1C53BB6B : 0x114D9B74, chain_at + (i + 1) * head_size);
        chain += mkv_cues({{0, 1, 0}});
        std::string payload = head(0x114D9B74, chain_at) + ebml_id(ebml_id_void) +
                              ebml_size(chain.size(), 3) + chain + mkv_tracks({avc_320x240}) + one_cluster();
        MkvOpen open(mkv_file(payload));
        ASSERT_TRUE(open.demuxer);
        EXPECT_EQ(open.mkv()->cues.size(), count == 3 ? 1u : 0u) << count;
        EXPECT_LE(open.mkv()->read_seek_heads.size(), 10u);
        EXPECT_EQ(open.mkv()->tracks.size(), 1u);
    }

    // A seek head pointing at itself is read once.
    std::string self = seek_head(seek_entry(0x114D9B74, 0));
    MkvOpen loop(mkv_file(self + mkv_tracks({avc_320x240}) + one_cluster()));
    ASSERT_TRUE(loop.demuxer);
    EXPECT_EQ(loop.mkv()->read_seek_heads.size(), 1u);
    EXPECT_EQ(loop.mkv()->tracks.size(), 1u);
}

TEST(MkvHeader, AttachmentsAreRead) {
    auto file = [](const std::string &name, const std::string &data) {
        return ebml_element(MKV_ID_ATTACHED_FILE, ebml_string(MKV_ID_FILE_NAME, name) +
                                                      ebml_string(MKV_ID_FILE_MIME_TYPE, "font/ttf") +
                                                      ebml_uint(MKV_ID_FILE_UID, 7) +
                                                      ebml_element(MKV_ID_FILE_DATA, data));
    };
    MkvOpen open(mkv_file(ebml_element(MKV_ID_ATTACHMENTS, file("a.ttf", "abc") + file("b.ttf", "")) +
                          mkv_tracks({avc_320x240}) + one_cluster()));
    ASSERT_TRUE(open.demuxer);
    auto &attachments = open.mkv()->attachments;
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].file_name, "a.ttf");
    EXPECT_EQ(attachments[0].mime_type, "font/ttf");
    EXPECT_EQ(attachments[0].uid, 7u);
    EXPECT_EQ(std::string(attachments[0].data.begin(), attachments[0].data.end()), "abc");
    EXPECT_EQ(open.mkv()->tracks.size(), 1u);
}

TEST(MkvHeader, ForwardOnlyInputGoesOnInsideTheFirstCluster) {
    // The first cluster's ID straddles a refill of a pipe, so the stream cannot go back to it:
    // its blocks still all come through, for both kinds of cluster size.
    const std::string blocks = mkv_simple_block(2, 0, true, {"one"}) + mkv_simple_block(2, 10, true, {"two"});
    for (bool unknown_size : {false, true}) {
        std::string head =
            ebml_header() + ebml_id(MKV_ID_SEGMENT) + ebml_unknown_size() + mkv_tracks({mkv_mp3_track});
        std::string cluster =
            unknown_size ? ebml_unknown_element(MKV_ID_CLUSTER, ebml_uint(MKV_ID_TIMECODE, 0) + blocks)
                         : mkv_cluster(0, blocks);
        std::string tail = mkv_cluster(100, mkv_simple_block(2, 0, true, {"three"}));
        size_t pad = STREAM_REFILL_SIZE - 2 - head.size() - 3;  // the Void's ID and two-byte size
        std::string bytes =
            head + ebml_id(ebml_id_void) + ebml_size(pad, 2) + std::string(pad, '\0') + cluster + tail;
        ASSERT_EQ(bytes.find(ebml_id(MKV_ID_CLUSTER)), static_cast<size_t>(STREAM_REFILL_SIZE - 2));

        ScriptedStreamSetup pipe;
        pipe.type = STREAM_TYPE_STREAM;
        pipe.flags = 0;
        pipe.seek_hook = false;
        StreamPtr stream(scripted_stream_create(bytes, pipe));
        Demuxer *demuxer = demuxer_new(stream.get(), DEMUXER_TYPE_MATROSKA, -1, -1, -2, nullptr);
        ASSERT_EQ(mkv_check(demuxer), DEMUXER_TYPE_MATROSKA);
        std::vector<std::string> data;
        while (mkv_fill(demuxer, demuxer->audio)) {
            uint8_t *packet;
            for (int length; (length = dstream_get_sub_packet(demuxer->audio, &packet)) >= 0;)
                data.emplace_back(reinterpret_cast<char *>(packet), static_cast<size_t>(length));
        }
        EXPECT_EQ(data, (std::vector<std::string>{"one", "two", "three"})) << unknown_size;
        demuxer_free(demuxer);
    }
}
