// Matroska files made by ffmpeg, and files laced from their frames, against what the FFmpeg
// libraries read from them; seeking in a real file; third-party damaged files; and truncated
// and corrupted copies, which must never crash.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "demux/demuxer.h"
#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "stream/stream.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/damaged_input.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/lavf_reference.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"

namespace {
ReferenceFile reference(const std::string &path) {
    ReferenceFile file;
    EXPECT_TRUE(lavf_read_reference(path, &file)) << path;
    return file;
}

std::vector<ReferencePacket> reference_of(const ReferenceFile &file, char kind) {
    std::vector<ReferencePacket> out;
    for (const ReferencePacket &packet : file.packets)
        if (packet.kind == kind) out.push_back(packet);
    return out;
}

// Our packets of one kind against the libraries': the same payloads in the same order, and
// times counted from the first cluster (negative ones clamped to 0; 0 means none). Native video
// is handed over in decoding order with the presentation times sorted, so its times are compared
// with the sorted reference times.
void expect_same_packets(const std::vector<MkvTestPacket> &ours, std::vector<ReferencePacket> theirs,
                         double first_timecode, bool sorted_times, const std::string &what) {
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    std::vector<double> times;
    for (const ReferencePacket &packet : theirs) times.push_back(std::max(packet.pts - first_timecode, 0.0));
    if (sorted_times) std::sort(times.begin(), times.end());
    for (size_t i = 0; i < ours.size(); i++) {
        ASSERT_EQ(ours[i].data.size(), theirs[i].data.size()) << what << " packet " << i;
        ASSERT_TRUE(ours[i].data == theirs[i].data) << what << " packet " << i;
        EXPECT_NEAR(ours[i].pts, times[i], 0.0015) << what << " packet " << i;
    }
}

// Where an element's ID first stands in the bytes, from `from` on.
size_t find_id(const std::string &bytes, uint32_t id, size_t from = 0) {
    const size_t at = bytes.find(ebml_id(id), from);
    EXPECT_NE(at, std::string::npos) << std::hex << id;
    return at == std::string::npos ? 0 : at;
}

double first_timecode_s(MkvOpen &open) {
    return static_cast<double>(open.mkv()->first_timecode) / 1000.0;
}
}  // namespace

TEST(MkvMedia, FfmpegFilesMatchTheLibraries) {
    for (const char *name : {"mkv_h264_aac.mkv", "mkv_mpeg4_mp3.mkv", "mkv_vorbis_chapters_srt.mkv"}) {
        std::string path = test_media_path(name);
        ReferenceFile ref = reference(path);
        MkvOpen open(read_whole_file(path));
        ASSERT_TRUE(open.demuxer) << name;
        EXPECT_EQ(open.demuxer->seekable, 1) << name;
        auto packets = open.read_all();
        double origin = first_timecode_s(open);
        expect_same_packets(of_kind(packets, 'v'), reference_of(ref, 'v'), origin, true,
                            std::string(name) + " video");
        expect_same_packets(of_kind(packets, 'a'), reference_of(ref, 'a'), origin, false,
                            std::string(name) + " audio");
    }
    // The header side: codec data and chapters.
    ReferenceFile ref = reference(test_media_path("mkv_h264_aac.mkv"));
    MkvOpen aac(read_whole_file(test_media_path("mkv_h264_aac.mkv")));
    auto *audio = static_cast<AudioStreamHeader *>(aac.demuxer->audio->header);
    auto *video = static_cast<VideoStreamHeader *>(aac.demuxer->video->header);
    EXPECT_EQ(std::string(audio->codec_data.begin(), audio->codec_data.end()), ref.audio.extradata);
    EXPECT_EQ(std::string(video->bitmap_header.begin() + 40, video->bitmap_header.end()),
              ref.video.extradata);
    MkvOpen chapters(read_whole_file(test_media_path("mkv_vorbis_chapters_srt.mkv")));
    ASSERT_EQ(chapters.demuxer->chapters.size(), 2u);
    EXPECT_EQ(chapters.demuxer->chapters[0].name, "Intro");
    EXPECT_EQ(chapters.demuxer->chapters[1].name, "(unnamed)");
    EXPECT_EQ(chapters.demuxer->chapters[1].end_ms, 3000);
    EXPECT_TRUE(chapters.demuxer->sub_headers[3]);
}

TEST(MkvMedia, LacedFilesMatchTheLibraries) {
    // The frames of an ffmpeg file written again with every kind of lacing for the audio and
    // block groups with references for the video's inter frames.
    ReferenceFile source = reference(test_media_path("mkv_mpeg4_mp3.mkv"));
    ASSERT_TRUE(source.video.present && source.audio.present);
    const uint64_t audio_duration_ns =
        1152ull * 1000000000ull / static_cast<uint64_t>(source.audio.sample_rate);
    MkvTestTrack video = {
        1, 1, "V_MPEG4/ISO/ASP", source.video.extradata,
        mkv_video(source.video.width, source.video.height) + ebml_uint(MKV_ID_DEFAULT_DURATION, 40000000)};
    MkvTestTrack audio = {2, 2, "A_MPEG/L3", "",
                          mkv_audio(source.audio.sample_rate, source.audio.channels) +
                              ebml_uint(MKV_ID_DEFAULT_DURATION, audio_duration_ns)};
    int laced_blocks[4] = {};
    std::string blocks;
    std::vector<std::string> pending;
    int16_t pending_time = 0;
    int which = 0;
    auto flush_audio = [&] {
        if (pending.empty()) return;
        MkvLacing lacing = which % 3 == 0 ? MKV_LACE_XIPH : which % 3 == 1 ? MKV_LACE_EBML : MKV_LACE_FIXED;
        bool equal = std::all_of(pending.begin(), pending.end(),
                                 [&](const std::string &f) { return f.size() == pending[0].size(); });
        if (lacing == MKV_LACE_FIXED && !equal) lacing = MKV_LACE_XIPH;
        if (pending.size() == 1) lacing = MKV_LACE_NONE;
        blocks += mkv_simple_block(2, pending_time, true, pending, lacing);
        laced_blocks[lacing]++;
        which++;
        pending.clear();
    };
    for (const ReferencePacket &packet : source.packets) {
        auto ms = static_cast<int16_t>(std::lround(packet.pts * 1000));
        if (packet.kind == 'a') {
            bool fits = pending.empty() || pending.back().size() == packet.data.size() || which % 3 != 2;
            if (pending.size() == 8 || !fits) flush_audio();
            if (pending.empty()) pending_time = ms;
            pending.push_back(packet.data);
            continue;
        }
        flush_audio();
        if (packet.key)
            blocks += mkv_simple_block(1, ms, true, {packet.data});
        else
            blocks += mkv_block_group(1, ms, {packet.data}, -40);
    }
    flush_audio();
    EXPECT_GT(laced_blocks[MKV_LACE_XIPH], 5);
    EXPECT_GT(laced_blocks[MKV_LACE_EBML], 5);
    EXPECT_GT(laced_blocks[MKV_LACE_FIXED], 0);

    std::string bytes = mkv_file(mkv_info(1000000) + mkv_tracks({video, audio}) + mkv_cluster(0, blocks));
    std::string path = ::testing::TempDir() + "/mkv_laced.mkv";
    std::ofstream(path, std::ios::binary) << bytes;
    ReferenceFile ref = reference(path);
    MkvOpen open(bytes);
    ASSERT_TRUE(open.demuxer);
    auto packets = open.read_all();
    expect_same_packets(of_kind(packets, 'v'), reference_of(ref, 'v'), 0, true, "laced video");
    expect_same_packets(of_kind(packets, 'a'), reference_of(ref, 'a'), 0, false, "laced audio");
    std::remove(path.c_str());
}

// One byte of header damage in an ffmpeg file. A size that reaches past its parent ends at the
// parent, one that reaches over the next element of the Segment ends there, and both tracks give
// every packet the libraries read from the same damaged bytes; a track of a known codec without
// the private data it needs is left out and named.
TEST(MkvMedia, HeaderDamageLosesNothingTheLibrariesRead) {
    struct Case {
        const char *what;
        const char *file;
        void (*damage)(std::string &bytes);
        const char *lost;  // the line's words for the track left out; null when both play
    } cases[] = {
        {"SeekHead size one too large", "mkv_h264_aac.mkv",
         [](std::string &b) { b[find_id(b, MKV_ID_SEEK_HEAD) + 4]++; }, nullptr},
        {"SeekHead size 0xFE", "mkv_h264_aac.mkv",
         [](std::string &b) { b[find_id(b, MKV_ID_SEEK_HEAD) + 4] = '\xFE'; }, nullptr},
        {"Tracks size reaching into the first cluster", "mkv_h264_aac.mkv",
         [](std::string &b) {
             // The last Tracks ID in front of the cluster: the seek head holds one as a value.
             const size_t at = b.rfind(ebml_id(MKV_ID_TRACKS), find_id(b, MKV_ID_CLUSTER)) + 4;
             ASSERT_EQ(static_cast<uint8_t>(b[at]) & 0xC0, 0x40);  // a two-byte size
             const size_t size = (static_cast<uint8_t>(b[at]) & 0x3F) << 8 | static_cast<uint8_t>(b[at + 1]);
             const size_t reach = find_id(b, MKV_ID_CLUSTER) + 20 - (at + 2);
             ASSERT_GT(reach, size);
             ASSERT_LT(reach, 0x3FFFu);
             b[at] = static_cast<char>(0x40 | reach >> 8);
             b[at + 1] = static_cast<char>(reach & 0xFF);
         },
         nullptr},
        {"the sound's CodecPrivate size one too large", "mkv_h264_aac.mkv",
         [](std::string &b) {
             const size_t cluster = find_id(b, MKV_ID_CLUSTER);
             const size_t at = b.rfind(ebml_id(MKV_ID_CODEC_PRIVATE), cluster);
             ASSERT_GT(at, b.rfind("A_AAC", cluster));  // the sound's, the last entry's last child
             b[at + 2]++;
         },
         nullptr},
        {"Vorbis without its CodecPrivate", "mkv_vorbis_chapters_srt.mkv",
         [](std::string &b) {
             // Renamed to an ID a track entry does not know, which is passed over.
             b[find_id(b, MKV_ID_CODEC_PRIVATE, b.find("A_VORBIS")) + 1]++;
         },
         "the sound track 2 (A_VORBIS) lacks the codec private data it needs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = read_whole_file(test_media_path(c.file));
        c.damage(bytes);
        const std::string path = ::testing::TempDir() + "/mkv_header_damage.mkv";
        std::ofstream(path, std::ios::binary) << bytes;
        ReferenceFile ref = reference(path);
        std::remove(path.c_str());
        MkvOpen open(bytes);
        ASSERT_TRUE(open.demuxer);
        auto packets = open.read_all();
        const double origin = first_timecode_s(open);
        expect_same_packets(of_kind(packets, 'v'), reference_of(ref, 'v'), origin, true, "video");
        if (!c.lost) {
            expect_same_packets(of_kind(packets, 'a'), reference_of(ref, 'a'), origin, false, "audio");
            EXPECT_TRUE(open.mkv()->lost_tracks.empty());
            continue;
        }
        EXPECT_TRUE(of_kind(packets, 'a').empty());
        EXPECT_NE(demuxer_refusal().find(c.lost), std::string::npos) << demuxer_refusal();
    }
}

TEST(MkvMedia, SeeksLandOnTheFirstKeyFrameAtOrAfterTheTarget) {
    std::string path = test_media_path("mkv_mpeg4_mp3.mkv");
    ReferenceFile ref = reference(path);
    MkvOpen open(read_whole_file(path));
    ASSERT_TRUE(open.demuxer);
    double origin = first_timecode_s(open);
    std::vector<double> key_times, cue_times;
    for (const ReferencePacket &packet : reference_of(ref, 'v'))
        if (packet.key) key_times.push_back(packet.pts - origin);
    for (const MkvCueEntry &cue : open.mkv()->cues)
        cue_times.push_back(static_cast<double>(cue.time) / 1000.0 - origin);
    ASSERT_GE(cue_times.size(), 5u);

    struct Case {
        float position;
        int flags;
    } cases[] = {{2.5f, SEEK_ABSOLUTE},  {4.2f, SEEK_ABSOLUTE}, {0.5f, SEEK_ABSOLUTE},
                 {-1.0f, SEEK_ABSOLUTE}, {1.2f, SEEK_ABSOLUTE}, {0.6f, SEEK_ABSOLUTE | SEEK_FACTOR}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " flags " + std::to_string(c.flags));
        // No picture on screen, the sound heard at the start: every target after it lies ahead.
        open.demuxer->heard_time = 0;
        ASSERT_EQ(demuxer_seek(open.demuxer, c.position, 0, c.flags), 1);
        double landed = dstream_peek_next_pts(open.demuxer->video);
        int length = 0;
        uint8_t *data = nullptr;
        length = dstream_get_packet(open.demuxer->video, &data);
        ASSERT_GT(length, 0);
        // The landing frame is a key frame and a cue point.
        auto near = [&](const std::vector<double> &list) {
            return std::any_of(list.begin(), list.end(),
                               [&](double t) { return std::fabs(t - landed) < 0.0015; });
        };
        EXPECT_TRUE(near(key_times)) << c.position << " landed at " << landed;
        EXPECT_TRUE(near(cue_times)) << c.position << " landed at " << landed;
        // Forward the video waits for the first key frame after the target; a target at the start
        // lands on the cue point there.
        if (!(c.flags & SEEK_FACTOR)) {
            const double target = std::max(c.position, 0.0f);
            double expected = target > 0
                                  ? *std::lower_bound(key_times.begin(), key_times.end(), target - 0.0005)
                                  : key_times.front();
            EXPECT_NEAR(landed, expected, 0.0015) << c.position;
        }
        // Read on a little, as playback would.
        for (int i = 0; i < 30; i++) dstream_get_packet(open.demuxer->video, &data);
    }
}

TEST(MkvMedia, DumpToolMatchesFfprobe) {
    // MPEG-4 without B-frames and MP3: the first cluster is at 0 and decoding order is
    // presentation order, so the lines compare one to one, key marks included.
    std::string path = test_media_path("mkv_mpeg4_mp3.mkv");
    auto ours = tool_dump_packets(path);
    auto theirs = ffprobe_packets(path);
    ASSERT_FALSE(theirs.empty());
    for (char kind : {'v', 'a'}) {
        std::vector<ListedPacket> a, b;
        for (const ListedPacket &p : ours)
            if (p.kind == kind) a.push_back(p);
        for (const ListedPacket &p : theirs)
            if (p.kind == kind) b.push_back(p);
        ASSERT_EQ(a.size(), b.size()) << kind;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].size, b[i].size) << kind << i;
            EXPECT_NEAR(a[i].pts, b[i].pts, 0.0005) << kind << i;
            EXPECT_EQ(a[i].key, b[i].key) << kind << i;
        }
    }
}

TEST(MkvMedia, ThirdPartyDamagedFilesOpenOrFailCleanly) {
    struct Case {
        const char *name;
        bool opens;
    } cases[] = {
        {"matroska/crc_element_has_invalid_hash.mkv", true},
        {"matroska/level_0_crc.mkv", false},  // a CRC element between the EBML header and the Segment
        {"matroska/no_DocType.mkv", false},
        {"matroska/unknown_sized_non_master_element.mkv", false},  // the DocType's size is unknown
    };
    for (const Case &c : cases) {
        REQUIRE_SHARED_MEDIA(path, c.name);
        MkvOpen open(read_whole_file(path));
        ASSERT_EQ(open.demuxer != nullptr, c.opens) << c.name;
        if (!open.demuxer) continue;
        auto packets = open.read_all();
        EXPECT_FALSE(of_kind(packets, 'v').empty()) << c.name;
        EXPECT_FALSE(of_kind(packets, 'a').empty()) << c.name;
        demuxer_seek(open.demuxer, 0.5f, 0, SEEK_ABSOLUTE | SEEK_FACTOR);
        open.read_all();
    }
}

TEST(MkvMedia, TruncatedAndCorruptedCopiesNeverCrash) {
    for (const char *name : {"mkv_h264_aac.mkv", "mkv_vorbis_chapters_srt.mkv"}) {
        std::string data = read_whole_file(test_media_path(name));
        ASSERT_GT(data.size(), 10000u) << name;
        DamageReport report = demux_damaged_copies(data, 150, 7);
        EXPECT_GT(report.opened, report.copies / 2) << name;
    }
}
