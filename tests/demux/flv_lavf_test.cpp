// FLV files through libavformat over our byte stream, compared with ffprobe on the same files.

#include "demux/flv_lavf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "base/byte_order.h"
#include "demux/demuxer.h"
#include "demux/flv_lavf_io.h"
#include "stream/stream.h"
#include "tests/support/damaged_input.h"
#include "tests/support/files.h"
#include "tests/support/flv_index.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface (its header comes with clang only).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *pointer);
}
#endif

namespace {
// How far the heap grew at most while watched, from every allocation and release the sanitizer's
// allocator reports.
std::atomic<bool> heap_watched{false};
std::atomic<int64_t> heap_growth{0}, heap_growth_peak{0};
#if defined(__SANITIZE_ADDRESS__)
void on_malloc(const volatile void *, size_t size) {
    if (!heap_watched) return;
    const int64_t now = heap_growth += static_cast<int64_t>(size);
    if (now > heap_growth_peak) heap_growth_peak = now;
}
void on_free(const volatile void *pointer) {
    if (heap_watched) heap_growth -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
}
#endif
// Starts watching; false where the allocator cannot be watched.
bool watch_heap() {
#if defined(__SANITIZE_ADDRESS__)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    heap_growth = 0;
    heap_growth_peak = 0;
    heap_watched = installed;
    return installed;
#else
    return false;
#endif
}
int64_t heap_peak_growth() {
    heap_watched = false;
    return heap_growth_peak;
}

constexpr uint32_t fourcc_of(const char *text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

struct Read {
    char kind;
    double pts;
    int size;
    int flags;
};

class FlvLavfTest : public ::testing::Test {
  protected:
    Demuxer *open_file(const std::string &name, const ScriptedStreamSetup &setup = {}) {
        data = read_whole_file(test_media_path(name));
        EXPECT_FALSE(data.empty()) << name;
        return open_data(data, setup);
    }
    Demuxer *open_data(const std::string &bytes, const ScriptedStreamSetup &setup = {}) {
        demuxer_free(demuxer);
        demuxer = nullptr;
        stream.reset(scripted_stream_create(bytes, setup));
        demuxer = demuxer_open(stream.get(), 0, -1, -1, -2, "clip");
        return demuxer;
    }
    void TearDown() override { demuxer_free(demuxer); }
    FlvPrivate *priv() { return static_cast<FlvPrivate *>(demuxer->format_data); }
    VideoStreamHeader *video() { return static_cast<VideoStreamHeader *>(demuxer->video->header); }
    AudioStreamHeader *audio() { return static_cast<AudioStreamHeader *>(demuxer->audio->header); }
    std::string info(const char *name) {
        for (const auto &[key, value] : demuxer->info)
            if (key == name) return value;
        return "<absent>";
    }
    // Every packet in file order, as the dump tool takes them.
    std::vector<Read> read_all() {
        std::vector<Read> out;
        DemuxStream *streams[2] = {demuxer->video, demuxer->audio};
        while (demuxer_fill(demuxer, demuxer->video)) {
            for (DemuxStream *ds : streams) {
                while (ds->first) {
                    dstream_next_packet(ds);
                    out.push_back({ds == demuxer->video ? 'v' : 'a', ds->current->pts, ds->current->length,
                                   ds->current->flags});
                }
            }
        }
        return out;
    }
    // The next video packet, reading past audio.
    DemuxPacket *next_video() {
        return dstream_next_packet(demuxer->video) ? demuxer->video->current : nullptr;
    }

    std::string data;
    StreamPtr stream;
    Demuxer *demuxer = nullptr;
};

// A stream over a memory buffer for the I/O callbacks.
StreamPtr io_stream(size_t size, bool length_known) {
    StreamPtr s(scripted_stream_create(patterned_bytes(size)));
    if (!length_known) s->end_pos = 0;
    return s;
}
}  // namespace

TEST(FlvLavfMedia, DumpMatchesFfprobe) {
    for (const char *name : {"flv_flv1_mp3.flv", "flv_h264_aac.flv"}) {
        SCOPED_TRACE(name);
        std::string path = test_media_path(name);
        std::vector<ListedPacket> ours = tool_dump_packets(path), theirs = ffprobe_packets(path);
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ours[i].kind, theirs[i].kind);
            EXPECT_EQ(ours[i].track, theirs[i].track);
            EXPECT_NEAR(ours[i].pts, theirs[i].pts, 1e-6);
            EXPECT_EQ(ours[i].size, theirs[i].size);
            EXPECT_EQ(ours[i].key, theirs[i].key);
        }
    }
}

TEST_F(FlvLavfTest, TracksCarryTheDecoderTags) {
    struct Case {
        const char *name;
        const char *video;
        uint32_t audio;
        float fps;
        float aspect;
        const char *title;
    };
    const Case cases[] = {
        {"flv_flv1_mp3.flv", "FLV1", 0x55, 25, 0.0f, "Clip"},
        {"flv_h264_aac.flv", "H264", 0xFF, 25, 320.0f / 240, "Clip"},  // square pixels given
        {"flv_long.flv", "FLV1", 0x55, 10, 0.0f, "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open_file(c.name), nullptr);
        EXPECT_EQ(demuxer->detected_type, DEMUXER_TYPE_LAVF_PREFERRED);
        ASSERT_NE(video(), nullptr);
        ASSERT_NE(audio(), nullptr);
        EXPECT_EQ(video()->format, fourcc_of(c.video));
        EXPECT_EQ(video()->frame_rate, c.fps);
        EXPECT_FLOAT_EQ(video()->frame_duration, 1 / c.fps);
        EXPECT_FLOAT_EQ(video()->aspect, c.aspect);
        EXPECT_EQ(video()->ds, demuxer->video);
        ASSERT_GE(video()->bitmap_header.size(), 40u);
        EXPECT_EQ(video()->bitmap_header[16] | video()->bitmap_header[17] << 8,
                  static_cast<int>(fourcc_of(c.video) & 0xFFFF));
        EXPECT_EQ(audio()->format, c.audio);
        ASSERT_GE(audio()->wave_format.size(), 18u);
        EXPECT_EQ(audio()->wave_format[0] | audio()->wave_format[1] << 8, static_cast<int>(c.audio));
        EXPECT_EQ(audio()->ds, demuxer->audio);
        EXPECT_EQ(info("name"), c.title);
    }
}

TEST_F(FlvLavfTest, OnlyFlvIsTaken) {
    struct Case {
        std::string data;
        const char *library_name;  // what the library calls it; null when nothing
    };
    std::string flv = read_whole_file(test_media_path("flv_flv1_mp3.flv"));
    const Case cases[] = {
        {flv.substr(0, 1500), nullptr},  // the probe needs 2048 bytes
        {read_whole_file(test_media_path("audio_tone.wav")), "wav"},
        {read_whole_file(test_media_path("audio_tone.mp3")), "mp3"},
        {flv, "flv"},
    };
    for (const Case &c : cases) {
        for (int type : {DEMUXER_TYPE_LAVF, DEMUXER_TYPE_LAVF_PREFERRED}) {
            StreamPtr s(scripted_stream_create(c.data));
            Demuxer *d = demuxer_new(s.get(), type, -1, -1, -2, nullptr);
            int answer = d->desc->check(d);
            auto *p = static_cast<FlvPrivate *>(d->format_data);
            bool flv_found = c.library_name && std::string(c.library_name) == "flv";
            EXPECT_EQ(answer, flv_found ? type : 0) << (c.library_name ? c.library_name : "short");
            if (c.library_name) {
                ASSERT_NE(p->input_format, nullptr);
                EXPECT_STREQ(p->input_format->name, c.library_name);
            }
            demuxer_free(d);
        }
    }
    EXPECT_EQ(open_data(flv.substr(0, 1500)), nullptr);
}

TEST_F(FlvLavfTest, LengthAndPercent) {
    ASSERT_NE(open_file("flv_long.flv"), nullptr);
    double expected =
        std::strtod(ffprobe_format_value(test_media_path("flv_long.flv"), "duration").c_str(), nullptr);
    double length = 0;
    EXPECT_EQ(flv_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
    EXPECT_NEAR(length, expected, 1e-6);
    EXPECT_NEAR(demuxer_time_length(demuxer), expected, 1e-6);
    demuxer_seek(demuxer, 0.5f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR);
    int percent = -1;
    EXPECT_EQ(flv_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
    EXPECT_EQ(percent, 50);
    EXPECT_EQ(flv_control(demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &percent), DEMUXER_CTRL_NOTIMPL);

    // Without a known duration neither answer is given and a fraction seek does nothing.
    priv()->context->duration = AV_NOPTS_VALUE;
    EXPECT_EQ(flv_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_DONTKNOW);
    EXPECT_EQ(flv_control(demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_DONTKNOW);
    int64_t before = priv()->last_pts;
    flv_seek(demuxer, 0.9f, 0.0f, SEEK_FACTOR);
    EXPECT_EQ(priv()->last_pts, before);
}

TEST_F(FlvLavfTest, LastPtsFollowsThePackets) {
    ASSERT_NE(open_file("flv_long.flv"), nullptr);
    for (int i = 0; i < 20; i++) {
        int64_t before = priv()->last_pts;
        ASSERT_EQ(flv_fill(demuxer, demuxer->video), 1);
        // Each fill queues one packet; the queues are emptied after each.
        const DemuxPacket *packet =
            demuxer->video->queued_packets ? demuxer->video->last : demuxer->audio->last;
        if (packet->pts != 0.0)
            EXPECT_EQ(priv()->last_pts, static_cast<int64_t>(packet->pts * 1000000.0));
        else
            EXPECT_EQ(priv()->last_pts, before);
        dstream_flush(demuxer->video);
        dstream_flush(demuxer->audio);
    }
}

TEST_F(FlvLavfTest, SeekBackFromSixtySeconds) {
    ASSERT_NE(open_file("flv_long.flv"), nullptr);
    demuxer->shown_time = 60;
    ASSERT_EQ(demuxer_seek(demuxer, 50.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(priv()->last_pts, 50000000);
    DemuxPacket *packet = next_video();
    ASSERT_NE(packet, nullptr);
    // Backward: the key frame at or before the target.
    EXPECT_NE(packet->flags, 0);
    EXPECT_LE(packet->pts, 50.0);
    EXPECT_GT(packet->pts, 45.0);

    demuxer_seek(demuxer, 20.0f, 0.0f, SEEK_ABSOLUTE);
    EXPECT_EQ(priv()->last_pts, 20000000);
    packet = next_video();
    ASSERT_NE(packet, nullptr);
    EXPECT_NEAR(packet->pts, 20.0, 2.0);
}

// Key frames at 0 and 2 s only: a seek to 6 s reads ahead to the end for a key frame after its
// target and finds none. What it holds meanwhile stays within its bound (not the rest of the
// file from the key frame at 2 s), and it lands on that key frame, going back through the stream.
TEST_F(FlvLavfTest, ASeekReadingAheadHoldsNoMoreThanItsBound) {
    ASSERT_NE(open_file("flv_two_keys.flv"), nullptr);
    constexpr int64_t bound = 256 * 1024, picture_max = 64 * 1024;
    priv()->read_ahead_max = bound;
    demuxer->shown_time = 1.0;
    ASSERT_EQ(demuxer_seek(demuxer, 6.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_GT(priv()->read_ahead_peak, bound / 2);
    EXPECT_LE(priv()->read_ahead_peak, bound + picture_max);
    DemuxPacket *packet = next_video();
    ASSERT_NE(packet, nullptr);
    EXPECT_NEAR(packet->pts, 2.023, 0.001);
    EXPECT_NE(packet->flags, 0);
}

// The same seek from a source that refuses every seek after the opening's (a server that got
// byte ranges wrong): the key frame at 2 s and where reading stood are both behind what was
// read ahead, so the seek is stranded. It lands where the stream stands, here its end: no
// picture follows, and the reason is given, not a picture of another place.
TEST_F(FlvLavfTest, ASeekThatCannotGoBackAfterReadingAheadLandsWhereTheStreamStands) {
    ASSERT_NE(open_file("flv_two_keys.flv"), nullptr);
    ScriptedStreamSetup refusing;
    refusing.seeks_served = static_cast<int>(scripted_source(stream.get())->seeks.size());
    ASSERT_NE(open_file("flv_two_keys.flv", refusing), nullptr);
    priv()->read_ahead_max = 256 * 1024;
    demuxer->shown_time = 1.0;
    EXPECT_EQ(demuxer_seek(demuxer, 6.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_GT(scripted_source(stream.get())->seeks.size(), static_cast<size_t>(refusing.seeks_served))
        << "the seek never asked to go back";
    EXPECT_EQ(next_video(), nullptr);
    EXPECT_EQ(demuxer_refusal().rfind("the stream cannot go back to byte ", 0), 0u) << demuxer_refusal();
}

// The slider to 90 % of a 40 min FLV. With the index of key frames ffmpeg writes into its
// metadata, the seek reads a few places the index gives and lands, reading and holding little;
// without one it reads on to its target, and what it holds meanwhile (the packets' records
// counted, which outweigh these small packets' data) stays within its bound.
TEST_F(FlvLavfTest, ASeekIntoALongFileReadsAndHoldsLittle) {
    struct Case {
        const char *name;
        int64_t bound;  // what a read-ahead holds at most; 0 leaves the default
        int64_t most_read;
        int64_t most_held;
    };
    const Case cases[] = {
        {"flv_long_indexed.flv", 0, 1 << 20, 2 << 20},
        // The library's own index of what it read takes up to 1 MB more.
        {"flv_long_unindexed.flv", 4 << 20, INT64_MAX, 7 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open_file(c.name), nullptr);
        if (c.bound) priv()->read_ahead_max = c.bound;
        double length = 0;
        ASSERT_EQ(flv_control(demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
        ASSERT_GT(length, 2000);
        demuxer->shown_time = 1.0;
        const ScriptedSource *source = scripted_source(stream.get());
        const int fills = source->fills;
        const bool watched = watch_heap();
        ASSERT_EQ(demuxer_seek(demuxer, 0.9f, 0.0f, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
        const int64_t held = heap_peak_growth();
        EXPECT_LE(int64_t{source->fills - fills} * source->chunk, c.most_read) << "bytes read";
        if (watched) {
            EXPECT_LE(held, c.most_held) << "bytes held";
        }
        // Forward: the key frame after the target (one every 10 s).
        DemuxPacket *packet = next_video();
        ASSERT_NE(packet, nullptr);
        EXPECT_NE(packet->flags, 0);
        EXPECT_GE(packet->pts, 0.9 * length);
        EXPECT_LT(packet->pts, 0.9 * length + 10);
    }
}

namespace {
// The FLV file with every tag's time later by `ms` milliseconds.
std::string flv_with_times_shifted(std::string flv, uint32_t ms) {
    auto *bytes = reinterpret_cast<uint8_t *>(flv.data());
    if (flv.size() < 9) return "";
    for (size_t at = read_be32(bytes + 5) + 4; at + 11 <= flv.size();) {
        const uint32_t size = read_be32(bytes + at) & 0xFFFFFF;
        const uint32_t time = (read_be32(bytes + at + 4) >> 8 | uint32_t{bytes[at + 7]} << 24) + ms;
        bytes[at + 4] = static_cast<uint8_t>(time >> 16);
        bytes[at + 5] = static_cast<uint8_t>(time >> 8);
        bytes[at + 6] = static_cast<uint8_t>(time);
        bytes[at + 7] = static_cast<uint8_t>(time >> 24);
        at += 11 + size + 4;
    }
    return flv;
}

// Where the first tag at or after byte `from` of the FLV file starts; its size when none does.
size_t flv_tag_at_or_after(const std::string &flv, size_t from) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(flv.data());
    if (flv.size() < 9) return flv.size();
    size_t at = read_be32(bytes + 5) + 4;
    while (at < from && at + 11 <= flv.size()) at += 11 + (read_be32(bytes + at) & 0xFFFFFF) + 4;
    return std::min(at, flv.size());
}
}  // namespace

// An index is a hint: one whose places hold another tag than the key frame's, or lie past the end
// of the file (all of them, or the later ones in a recording cut short), leads no seek astray.
// Each lands where it does without the index, forward from the start and back from 47 s, and the
// pictures then run to the end. Places past the end are not used even where the stream reaches
// them: in a file still being written they hold what was written after the open, here a minute
// more of the recording. (The library takes a byte past the size known at the open for the last
// byte known, so the minute begins there: the open finds its first byte.) Nor are they asked for.
TEST_F(FlvLavfTest, AnIndexThatDisagreesWithTheFileLandsAsNoIndex) {
    const std::string original = read_whole_file(test_media_path("flv_index_60s.flv"));
    ASSERT_FALSE(original.empty());
    const std::string unindexed = flv_with_index_places(original, FlvIndexPlaces::left_out);
    const size_t first_tag = 13;  // after the file header and the size of no tag before
    const std::string minute_on = flv_with_times_shifted(unindexed, 60000).substr(first_tag);
    ASSERT_NE(minute_on, "");
    struct Landed {
        double picture = -1, sound = -1;
        int pictures_after = 0;
    };
    // The first `at_open` bytes opened, pictures read up to `from` (shown there), the rest of the
    // bytes written, a seek to `target`, then every picture to the end.
    auto seek = [this](const std::string &bytes, size_t at_open, double from, float target) {
        Landed landed;
        EXPECT_NE(open_data(bytes.substr(0, at_open)), nullptr);
        if (!demuxer) return landed;
        for (DemuxPacket *packet = next_video(); packet && packet->pts < from; packet = next_video()) {
        }
        demuxer->shown_time = from;
        scripted_source(stream.get())->data = bytes;
        EXPECT_EQ(demuxer_seek(demuxer, target, 0.0f, SEEK_ABSOLUTE), 1);
        if (demuxer->audio->first) landed.sound = demuxer->audio->first->pts;
        DemuxPacket *packet = next_video();
        if (!packet) return landed;
        landed.picture = packet->pts;
        for (; packet; packet = next_video()) landed.pictures_after++;
        return landed;
    };
    const struct {
        double from;
        float target;
    } seeks[] = {{1, 10}, {47, 10.5f}, {1, 45}};
    const struct {
        FlvIndexPlaces places;
        bool grows;
    } indexes[] = {{FlvIndexPlaces::kept, false},
                   {FlvIndexPlaces::at_the_next_tag, false},
                   {FlvIndexPlaces::past_the_end, false},
                   {FlvIndexPlaces::past_the_end, true}};
    const size_t growing_at_open = original.size() + 1;
    for (const auto &s : seeks) {
        SCOPED_TRACE("from " + std::to_string(s.from) + " s to " + std::to_string(s.target) + " s");
        // Without an index, of the file as it is and of the file growing.
        const Landed plains[] = {seek(unindexed, unindexed.size(), s.from, s.target),
                                 seek(unindexed + minute_on, growing_at_open, s.from, s.target)};
        for (const Landed &plain : plains) ASSERT_NEAR(plain.picture, s.target, 1.1);
        for (const auto &index : indexes) {
            SCOPED_TRACE(std::to_string(static_cast<int>(index.places)) + (index.grows ? " growing" : ""));
            const std::string bytes = flv_with_index_places(original, index.places);
            ASSERT_NE(bytes, "");
            const Landed landed = index.grows ? seek(bytes + minute_on, growing_at_open, s.from, s.target)
                                              : seek(bytes, bytes.size(), s.from, s.target);
            const Landed &plain = plains[index.grows ? 1 : 0];
            EXPECT_EQ(landed.picture, plain.picture);
            EXPECT_EQ(landed.sound, plain.sound);
            EXPECT_EQ(landed.pictures_after, plain.pictures_after);
        }
        // A recording cut short keeps the index it was to have: places inside the file, the
        // later ones past its end, which are not asked for.
        SCOPED_TRACE("cut short");
        const size_t cut = flv_tag_at_or_after(original, original.size() * 2 / 3);
        const Landed plain = seek(unindexed.substr(0, cut), cut, s.from, s.target),
                     landed = seek(original.substr(0, cut), cut, s.from, s.target);
        for (const int64_t asked : scripted_source(stream.get())->seeks)
            EXPECT_LT(asked, cut) << "asked past the end";
        EXPECT_EQ(landed.picture, plain.picture);
        EXPECT_EQ(landed.sound, plain.sound);
        EXPECT_EQ(landed.pictures_after, plain.pictures_after);
    }
}

TEST_F(FlvLavfTest, PicturesLeftOutPastTheirEndStayOutUntilASeekMoves) {
    // Pictures for 10 s with a key frame every 2 s from 0.025 s, sound for 12 s.
    ASSERT_NE(open_file("seek_gop.flv"), nullptr);
    demuxer->shown_time = 1.0;
    ASSERT_EQ(demuxer_seek(demuxer, 11.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(demuxer->seek_state.drop_pictures_before, 11.0);
    ASSERT_NE(demuxer->audio->first, nullptr);
    EXPECT_NEAR(demuxer->audio->first->pts, 10.8, 0.03);

    // Forward from 9 s to 9.5 s: no key frame after the picture on screen, so no move. Reading
    // goes on after the key frame at 8.025 s, where the seek past the end read from, its
    // pictures still left out.
    demuxer->shown_time = 9.0;
    EXPECT_EQ(demuxer_seek(demuxer, 9.5f, 0.0f, SEEK_ABSOLUTE), 0);
    EXPECT_EQ(demuxer->seek_state.drop_pictures_before, 11.0);
    EXPECT_EQ(next_video(), nullptr);

    // Back to 3 s: the pictures come again, from the key frame before it.
    demuxer->shown_time = -1;
    ASSERT_EQ(demuxer_seek(demuxer, 3.0f, 0.0f, SEEK_ABSOLUTE), 1);
    EXPECT_EQ(demuxer->seek_state.drop_pictures_before, -HUGE_VAL);
    DemuxPacket *packet = next_video();
    ASSERT_NE(packet, nullptr);
    EXPECT_NEAR(packet->pts, 2.025, 0.001);
    EXPECT_NE(packet->flags, 0);
}

TEST_F(FlvLavfTest, ForwardOnlyStreamGivesTheSamePackets) {
    ASSERT_NE(open_file("flv_h264_aac.flv"), nullptr);
    std::vector<Read> seekable = read_all();
    ScriptedStreamSetup pipe;
    pipe.flags = 0;
    pipe.seek_hook = false;
    ASSERT_NE(open_file("flv_h264_aac.flv", pipe), nullptr);
    std::vector<Read> forward = read_all();
    ASSERT_EQ(forward.size(), seekable.size());
    for (size_t i = 0; i < forward.size(); i++) {
        EXPECT_EQ(forward[i].kind, seekable[i].kind);
        EXPECT_EQ(forward[i].pts, seekable[i].pts);
        EXPECT_EQ(forward[i].size, seekable[i].size);
    }
}

TEST(FlvLavfIo, SeekAnswers) {
    struct Case {
        int64_t offset;
        int whence;
        bool length_known;
        int64_t answer;
    };
    const Case cases[] = {
        {100, SEEK_SET, true, 100},      {100, SEEK_SET | AVSEEK_FORCE, true, 100},
        {50, SEEK_CUR, true, 50},        {-10, SEEK_END, true, 9990},
        {0, AVSEEK_SIZE, true, 10000},   {-1, SEEK_SET, true, -1},
        {INT64_MAX, SEEK_CUR, true, -1}, {0, 7, true, -1},
        {-10, SEEK_END, false, -1},      {0, AVSEEK_SIZE, false, -1},
        {100, SEEK_SET, false, 100},
    };
    for (const Case &c : cases) {
        StreamPtr s = io_stream(10000, c.length_known);
        EXPECT_EQ(mp_proto_seek(s.get(), c.offset, c.whence), c.answer) << c.offset << " " << c.whence;
        if (c.answer >= 0 && c.whence != AVSEEK_SIZE) {
            EXPECT_EQ(stream_position(s.get()), c.answer);
        }
    }
}

TEST(FlvLavfIo, ReadsUntilTheEndThenAfterASeekBack) {
    StreamPtr s = io_stream(10000, true);
    uint8_t buffer[4096];
    int total = 0, got;
    while ((got = mp_proto_read(s.get(), buffer, sizeof buffer)) > 0) total += got;
    EXPECT_EQ(total, 10000);
    EXPECT_EQ(got, AVERROR_EOF);
    EXPECT_EQ(mp_proto_read(s.get(), buffer, sizeof buffer), AVERROR_EOF);
    EXPECT_EQ(mp_proto_seek(s.get(), 9000, SEEK_SET), 9000);
    EXPECT_EQ(mp_proto_read(s.get(), buffer, sizeof buffer), 1000);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 1000), patterned_bytes(10000).substr(9000));
}

TEST(FlvLavfIo, ASeekPastTheEndLeavesReadingWhereItStood) {
    // The library, told that a seek failed, reads on from where it stood: so must the stream,
    // a file's (which a seek past the end leaves at its end) and a stream's in memory alike.
    const std::string bytes = patterned_bytes(100000, 5);
    const std::string path = ::testing::TempDir() + "/flv_io_" + std::to_string(getpid()) + ".bin";
    ASSERT_TRUE(write_file(path, bytes));
    for (const bool file : {true, false}) {
        SCOPED_TRACE(file ? "file" : "memory");
        StreamPtr s = file ? open_url(path) : StreamPtr(scripted_stream_create(bytes));
        ASSERT_NE(s, nullptr);
        uint8_t buffer[3000];
        ASSERT_EQ(mp_proto_read(s.get(), buffer, 1000), 1000);
        for (const int64_t past : {int64_t{100001}, int64_t{250000}}) {
            EXPECT_EQ(mp_proto_seek(s.get(), past, SEEK_SET), -1);
            EXPECT_EQ(stream_position(s.get()), 1000);
            EXPECT_FALSE(stream_at_end(s.get()));
        }
        std::string rest;
        for (int got; (got = mp_proto_read(s.get(), buffer, sizeof buffer)) > 0;)
            rest.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(got));
        EXPECT_TRUE(rest == bytes.substr(1000)) << rest.size() << " bytes read on";
    }
    std::remove(path.c_str());
}

TEST(FlvLavfMedia, DamagedCopiesDoNotCrash) {
    for (const char *name : {"flv_flv1_mp3.flv", "flv_h264_aac.flv"}) {
        std::string data = read_whole_file(test_media_path(name));
        ASSERT_FALSE(data.empty());
        EXPECT_GT(demux_damaged_copies(data, 12).opened, 0) << name;
    }
}
