// Sample tables against the file: coded sound with one sample size is read a frame at a time,
// counts that promise more samples than the file holds are cut to what it holds, and a track
// whose samples cannot be read says why.

#include <gtest/gtest.h>

#include "demux/mov.h"
#include "tests/demux/mov_test_support.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace movtest {

namespace {
// An AAC track of `count` frames of `size` bytes in one chunk, the sizes given once.
Track aac_track(uint32_t count, uint32_t size) {
    Track t;
    t.handler = "soun";
    t.media_header = "smhd";
    t.time_scale = 22050;
    t.descriptions = {{"mp4a", sound_description(0, 1, 16, 22050, esds_atom(0x40, 0x15, 64000, "\x2B\x8A"))}};
    t.stts = {{count, 1024}};
    t.stsc = {{1, count, 1}};
    t.uniform_size = size;
    t.sample_count = count;
    t.chunk_offsets = {0};
    return t;
}

// A video track of `count` samples of `size` bytes, one per chunk.
Track sized_video_track(uint32_t count, uint32_t size) {
    Track t;
    t.descriptions = {{"avc1", visual_description(16, 16, 24, 0xFFFF)}};
    t.stts = {{count, 1}};
    t.stsc = {{1, 1, 1}};
    for (uint32_t i = 0; i < count; i++) {
        t.sizes.push_back(size);
        t.chunk_offsets.push_back(i * size);
    }
    return t;
}

// The offset of the first atom of `type` after `from`, found by its name; npos when none.
size_t find_atom(const std::string &file, const char *type, size_t from = 0) {
    size_t at = file.find(type, from);
    return at == std::string::npos || at < 4 ? std::string::npos : at - 4;
}

uint32_t get_be32(const std::string &file, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    return v;
}
void put_be32(std::string &file, size_t at, uint32_t value) {
    std::string bytes = be32(value);
    file.replace(at, 4, bytes);
}

struct TrackCounts {
    bool opened = false;
    size_t video = 0, audio = 0;
};
// At most a few more packets than the file holds are read: the tables' promises are not.
TrackCounts count_packets(const std::string &bytes) {
    constexpr size_t limit = 100000;
    Opened o(bytes);
    if (!o.demuxer) return {};
    return {true, all_packets(o.demuxer->video, limit).size(), all_packets(o.demuxer->audio, limit).size()};
}
}  // namespace

TEST(MovTables, CodedSoundWithOneSampleSizeIsReadAFrameAtATime) {
    Movie m;
    m.tracks = {aac_track(8, 10)};
    for (int i = 0; i < 8; i++) m.media += std::string(10, static_cast<char>('a' + i));
    Opened o(movie_file(m));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Packet> packets = all_packets(o.demuxer->audio);
    ASSERT_EQ(packets.size(), 8u);
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        // The first carries the decoder configuration in front.
        EXPECT_EQ(packets[i].data.substr(packets[i].data.size() - 10),
                  std::string(10, static_cast<char>('a' + i)));
        EXPECT_NEAR(packets[i].pts, static_cast<double>(i) * 1024 / 22050, 1e-6);
    }
    // Seeking goes by frames too: reading starts up to a second before the frame that holds the
    // target, and the decoded sound before the target is discarded.
    demuxer_seek(o.demuxer, 0.2f, 0, SEEK_ABSOLUTE);
    EXPECT_NEAR(o.demuxer->audio->pts, 0.2, 1e-6);
    EXPECT_NEAR(static_cast<AudioStreamHeader *>(o.demuxer->audio->header)->discard_seconds, 0.2, 1e-6);
}

TEST(MovTables, LibfdkHeAacFileGivesOnePacketPerFrame) {
    REQUIRE_SHARED_MEDIA(path, "aac_he/aac_he_sr22k_br64k_1c_16b_libfdk_aac.m4a");
    Opened o(read_file(path));
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Packet> packets = all_packets(o.demuxer->audio);
    ASSERT_EQ(packets.size(), 8u);
    // 743 bytes each, as the sizes table gives them once for all.
    for (const Packet &p : packets) EXPECT_EQ(p.size, 743);
}

TEST(MovTables, CountsBeyondTheFileAreCutToIt) {
    const uint32_t huge = 0x7FFFFFFF;
    struct Case {
        const char *name;
        Movie movie;
        size_t cut;  // bytes taken off the end of the file
        size_t video, audio;
    };
    auto movie = [](Track video, Track sound, bool moov_first = false) {
        Movie m;
        m.tracks = {video, sound};
        m.media = std::string(20 * 16 + 8 * 10, 'x');
        m.moov_first = moov_first;
        // The sound after the pictures.
        m.tracks[1].chunk_offsets = {20 * 16};
        return m;
    };
    Track video = sized_video_track(20, 16), sound = aac_track(8, 10);
    Track many_per_chunk = video;
    many_per_chunk.stsc = {{1, huge, 1}};
    Track long_time_run = video;
    long_time_run.stts = {{huge, 1}};
    Track uniform_video = video;
    uniform_video.sizes.clear();
    uniform_video.uniform_size = 16;
    uniform_video.sample_count = 20;
    uniform_video.stsc = {{1, huge, 1}};
    Track sound_many = sound;
    sound_many.stsc = {{1, huge, 1}};
    sound_many.stts = {{huge, 1024}};
    const Case cases[] = {
        {"as made", movie(video, sound), 0, 20, 8},
        {"samples per chunk", movie(many_per_chunk, sound), 0, 20, 8},
        {"time run count", movie(long_time_run, sound), 0, 20, 8},
        {"one size for all", movie(uniform_video, sound_many), 0, 20, 8},
        // The movie atom first and the media cut after ten pictures.
        {"cut media", movie(video, sound, true), 10 * 16 + 8 * 10 - 4, 11, 0},
        // Nothing but the movie atom: no sample is in the file.
        {"header only", movie(video, sound, true), 20 * 16 + 8 * 10, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = movie_file(c.movie);
        bytes.resize(bytes.size() - c.cut);
        TrackCounts counts = count_packets(bytes);
        EXPECT_TRUE(counts.opened);
        EXPECT_EQ(counts.video, c.video);
        EXPECT_EQ(counts.audio, c.audio);
    }
}

TEST(MovTables, OneChangedFieldInAMadeFileEndsWithItsSamples) {
    std::string path = test_media_path("mov_h264_faststart.mp4");
    std::string made = read_file(path);
    ASSERT_FALSE(made.empty());
    TrackCounts want = count_packets(made);
    ASSERT_GT(want.video, 0u);
    ASSERT_GT(want.audio, 0u);

    // Each table of each track in turn: the first run's count (samples per chunk, or samples).
    struct Field {
        const char *type;
        size_t offset;  // of the field behind the atom's start
    };
    for (Field field : {Field{"stsc", 20}, Field{"stts", 16}}) {
        for (size_t at = find_atom(made, field.type); at != std::string::npos;
             at = find_atom(made, field.type, at + 8)) {
            SCOPED_TRACE(std::string(field.type) + " at " + std::to_string(at));
            ASSERT_GT(get_be32(made, at + 12), 0u);
            std::string changed = made;
            put_be32(changed, at + field.offset, 0x7FFFFFFF);
            TrackCounts got = count_packets(changed);
            EXPECT_TRUE(got.opened);
            EXPECT_LE(got.video, want.video);
            EXPECT_LE(got.audio, want.audio);
        }
    }
}

// A track whose samples cannot be read keeps its header with the reason, which the player says
// in place of a decoder's refusal; the other track is still chosen and read.
TEST(MovTables, TracksThatCannotBeReadSayWhy) {
    struct Case {
        const char *name;
        Track video, sound;
        size_t cut;  // bytes taken off the end of the file
        const char *video_damage, *sound_damage;
        size_t video_packets, sound_packets;  // of the tracks that can be read
    };
    const Track video = sized_video_track(20, 16), sound = aac_track(8, 10);
    Track no_chunks = video;
    no_chunks.chunk_offsets.clear();
    // One size for all samples, and a size for each as well: one of the two fields is damaged.
    Track both_sizes = sound;
    both_sizes.no_stsz = true;
    both_sizes.extra_stbl = full_atom("stsz", be32(1) + be32(8) + std::string(8 * 4, '\x0A'));
    const char *no_tables = "the pictures' sample tables cannot be read";
    const Case cases[] = {
        {"as made", video, sound, 0, "", "", 20, 8},
        {"no chunk offsets", no_chunks, sound, 0, no_tables, "", 0, 8},
        {"sizes both ways", video, both_sizes, 0, "", "the sound's sample sizes cannot be read", 20, 0},
        {"media cut off", video, sound, 20 * 16 + 8 * 10,
         "the pictures' samples lie past the end of the file",
         "the sound's samples lie past the end of the file", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Movie m;
        m.tracks = {c.video, c.sound};
        m.media = std::string(20 * 16 + 8 * 10, 'x');
        m.tracks[1].chunk_offsets = {20 * 16};
        m.moov_first = true;
        std::string bytes = movie_file(m);
        bytes.resize(bytes.size() - c.cut);
        Opened o(bytes);
        ASSERT_NE(o.demuxer, nullptr);
        ASSERT_NE(o.demuxer->video_headers[0], nullptr);
        ASSERT_NE(o.demuxer->audio_headers[1], nullptr);
        EXPECT_EQ(o.demuxer->video_headers[0]->damage, c.video_damage);
        EXPECT_EQ(o.demuxer->audio_headers[1]->damage, c.sound_damage);
        EXPECT_EQ(o.demuxer->video->track_id, 0);
        EXPECT_EQ(o.demuxer->audio->track_id, 1);
        if (!*c.video_damage) {
            EXPECT_EQ(all_packets(o.demuxer->video, 100).size(), c.video_packets);
        }
        if (!*c.sound_damage) {
            EXPECT_EQ(all_packets(o.demuxer->audio, 100).size(), c.sound_packets);
        }
    }
}
}  // namespace movtest
