// Matroska seeking through the cue index, chapters, and the control requests.

#include <gtest/gtest.h>

#include <string>

#include "demux/mkv.h"
#include "demux/mkv_ids.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/scripted_stream.h"

namespace {

// Clusters at 0, 30, 60 and 90 s, each opening with a key frame of `track` (after the blocks
// `lead` gives) and holding the blocks `more` gives for it, with a cue for each; the Cues come
// first so that their positions are known before the clusters are laid out.
std::string cued_file(uint64_t track, const std::vector<MkvTestTrack> &tracks,
                      std::string (*more)(uint64_t cluster_ms), const std::string &extra_head = "",
                      double duration_ms = 100000, std::string (*lead)(uint64_t cluster_ms) = nullptr) {
    std::vector<std::string> clusters;
    for (uint64_t ms : {0, 30000, 60000, 90000})
        clusters.push_back(
            mkv_cluster(ms, (lead ? lead(ms) : "") +
                                mkv_simple_block(track, 0, true, {"cue@" + std::to_string(ms)}) + more(ms)));
    std::string head = mkv_info(1000000, duration_ms) + mkv_tracks(tracks) + extra_head;
    // Cue positions use four bytes each, so the Cues' size does not depend on them.
    auto cues = [&](uint64_t first) {
        std::string points;
        uint64_t at = first;
        for (size_t i = 0; i < clusters.size(); i++) {
            points += ebml_element(MKV_ID_CUE_POINT,
                                   ebml_uint(MKV_ID_CUE_TIME, i * 30000) +
                                       ebml_element(MKV_ID_CUE_TRACK_POSITIONS,
                                                    ebml_uint(MKV_ID_CUE_TRACK, track) +
                                                        ebml_uint(MKV_ID_CUE_CLUSTER_POSITION, at, 4)));
            at += clusters[i].size();
        }
        return ebml_element(MKV_ID_CUES, points);
    };
    std::string index = cues(0);
    index = cues(head.size() + index.size());
    std::string payload = head + index;
    for (const std::string &cluster : clusters) payload += cluster;
    return mkv_file(payload);
}

std::string audio_more(uint64_t) {
    return mkv_simple_block(2, 2000, true, {"audio+2s"});
}

std::string video_more(uint64_t ms) {
    return mkv_simple_block(1, 2000, false, {"p+2s@" + std::to_string(ms)}) +
           mkv_simple_block(1, 6000, true, {"key+6s@" + std::to_string(ms)}) +
           mkv_simple_block(1, 7000, false, {"p+7s@" + std::to_string(ms)});
}

// Seeks as the engine does and answers the first packet queued behind it.
std::string seek_and_take(MkvOpen &open, float position, int flags) {
    open.take_queued();
    EXPECT_EQ(demuxer_seek(open.demuxer, position, 0, flags), 1);
    auto packets = open.take_queued();
    return packets.empty() ? "" : packets[0].data;
}
}  // namespace

// Sound alone, either way: read from the last cue point a preroll before the target, the sound
// from the first block after the preroll's start, with what it holds before the target not played.
TEST(MkvSeek, TimeSeeksChooseTheCuePoint) {
    struct Case {
        float now;  // seconds
        float position;
        const char *landing;
        double discard;  // seconds of the first block not played
    } cases[] = {
        {0, 62.1f, "audio+2s", 0.1},
        {62, 90.1f, "cue@90000", 0.1},  // a cue within the preroll: read from the one before
        {62, 32.1f, "audio+2s", 0.1},
        {62, 0, "cue@0", 0},  // nothing left over from an earlier seek is skipped
        {62, 500, "", 0},     // past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " " << c.position);
        MkvOpen open(cued_file(2, {mkv_mp3_track}, audio_more));
        ASSERT_TRUE(open.demuxer);
        ASSERT_EQ(open.demuxer->seekable, 1);
        ASSERT_EQ(open.mkv()->cues.size(), 4u);
        open.demuxer->heard_time = c.now;
        open.mkv()->skip_to_time = 12345;
        EXPECT_EQ(seek_and_take(open, c.position, SEEK_ABSOLUTE), c.landing);
        EXPECT_EQ(open.mkv()->skip_to_time, 0);
        if (*c.landing) {
            EXPECT_NEAR(open.demuxer->audio_headers[2]->discard_seconds, c.discard, 0.002);
        }
    }
}

TEST(MkvSeek, VideoResumesAtTheFirstKeyFrameNotBeforeTheTarget) {
    MkvOpen open(cued_file(1, {mkv_vfw_track, mkv_mp3_track}, video_more));
    ASSERT_TRUE(open.demuxer);
    open.demuxer->heard_time = 0;  // played from the start, no picture on screen
    EXPECT_EQ(seek_and_take(open, 65, SEEK_ABSOLUTE), "key+6s@60000");
    // Reading goes on in order from there, with what the seek read ahead.
    open.take_queued();
    EXPECT_EQ(demuxer_seek(open.demuxer, 60, 0, SEEK_ABSOLUTE), 1);
    auto next = open.read_all();
    ASSERT_GE(next.size(), 2u);
    EXPECT_EQ(next[0].data, "cue@60000");
    EXPECT_EQ(next[1].data, "p+2s@60000");
}

TEST(MkvSeek, FractionSeekIsAShareOfTheLength) {
    MkvOpen open(cued_file(1, {mkv_vfw_track}, video_more));
    ASSERT_TRUE(open.demuxer);
    open.demuxer->heard_time = 0;  // played from the start, no picture on screen
    EXPECT_EQ(seek_and_take(open, 0.3f, SEEK_ABSOLUTE | SEEK_FACTOR), "cue@30000");
    EXPECT_EQ(seek_and_take(open, 0.65f, SEEK_ABSOLUTE | SEEK_FACTOR), "key+6s@60000");
    EXPECT_EQ(open.mkv()->skip_to_time, 0);  // the picture was taken
}

// A share of the bytes right after a seek by time whose sound was read from the cluster before
// its key frame: the sound of the share's cluster is not held to the earlier seek's time.
TEST(MkvSeek, AFractionSeekAfterATimeSeekTakesTheSoundOfItsCluster) {
    MkvOpen open(cued_file(
        1, {mkv_vfw_track, mkv_mp3_track},
        [](uint64_t ms) {
            return video_more(ms) + mkv_simple_block(2, 29900, true, {"a+29.9s@" + std::to_string(ms)});
        },
        "", -1, [](uint64_t ms) { return mkv_simple_block(2, 0, true, {"a@" + std::to_string(ms)}); }));
    ASSERT_TRUE(open.demuxer);
    open.take_queued();
    // The sound for the key frame at 60 s lies at the end of the cluster before.
    ASSERT_EQ(demuxer_seek(open.demuxer, 60, 0, SEEK_ABSOLUTE), 1);
    const auto landed = open.take_queued();
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(landed[0].data, "a+29.9s@30000");

    const auto &cues = open.mkv()->cues;
    const float just_after_first = static_cast<float>(cues[0].cluster_position + 1) / open.demuxer->data_end;
    ASSERT_EQ(demuxer_seek(open.demuxer, just_after_first, 0, SEEK_ABSOLUTE | SEEK_FACTOR), 1);
    const auto sound = of_kind(open.read_all(), 'a');
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(sound[0].data, "a@30000");
}

TEST(MkvSeek, FractionSeekWithoutALengthTakesTheCueAtOrAfterTheBytePosition) {
    MkvOpen open(cued_file(1, {mkv_vfw_track}, video_more, "", -1));
    ASSERT_TRUE(open.demuxer);
    const auto &cues = open.mkv()->cues;
    float just_after_second = static_cast<float>(cues[1].cluster_position + 1) / open.demuxer->data_end;
    EXPECT_EQ(seek_and_take(open, just_after_second, SEEK_ABSOLUTE | SEEK_FACTOR), "cue@60000");
    // None after: the nearest before, never back to the start.
    EXPECT_EQ(seek_and_take(open, 0.999f, SEEK_ABSOLUTE | SEEK_FACTOR), "cue@90000");
    // A fraction without the absolute bit is refused and changes nothing.
    int64_t before = stream_position(open.stream);
    EXPECT_EQ(demuxer_seek(open.demuxer, 0.5f, 0, SEEK_FACTOR), 0);
    EXPECT_TRUE(open.take_queued().empty());
    EXPECT_EQ(stream_position(open.stream), before);
}

// With no cue at or before an absolute target, the seek goes to the first cue (a file whose
// first key frame comes a little after its start): sound alone from there goes on from the target.
TEST(MkvSeek, ATargetBeforeTheFirstCueGoesToTheFirstCue) {
    MkvOpen open(cued_file(2, {mkv_mp3_track}, audio_more));
    ASSERT_TRUE(open.demuxer);
    for (MkvCueEntry &entry : open.mkv()->cues) entry.time += 5000;  // cues at 5, 35, 65 and 95 s
    open.demuxer->heard_time = 20;
    EXPECT_EQ(seek_and_take(open, 2, SEEK_ABSOLUTE), "audio+2s");
}

// Sound that goes on after the last picture: a target past the last cued picture lands the sound
// on the target, and a target before the first cue goes to the first cue.
TEST(MkvSeek, SoundLandsOnATargetPastThePictures) {
    MkvOpen open(cued_file(1, {mkv_vfw_track, mkv_mp3_track}, [](uint64_t ms) {
        return mkv_simple_block(2, 0, true, {"a@" + std::to_string(ms)}) +
               mkv_simple_block(2, 5000, true, {"a+5s@" + std::to_string(ms)}) +
               mkv_simple_block(2, 20000, true, {"a+20s@" + std::to_string(ms)});
    }));
    ASSERT_TRUE(open.demuxer);
    open.take_queued();
    ASSERT_EQ(demuxer_seek(open.demuxer, 96, 0, SEEK_ABSOLUTE), 1);
    // No picture at or after 96 s: the sound from the target on, nothing before it.
    std::vector<std::string> sound;
    for (const auto &packet : open.read_all())
        if (packet.data.rfind("a", 0) == 0) sound.push_back(packet.data);
    EXPECT_EQ(sound, (std::vector<std::string>{"a+20s@90000"}));
}

// A server that serves the first byte ranges a seek asks for and refuses the rest: a seek that
// read ahead and cannot go back to where reading stood does not answer that nothing changed
// while reading goes on from a later byte. It stays, and reading goes on as without it; or it
// lands where the stream was left, the pictures from a key frame on, in order.
TEST(MkvSeek, ASeekThatCannotGoBackStaysOrLandsWhereTheStreamStands) {
    const std::string file = cued_file(1, {mkv_vfw_track, mkv_mp3_track}, [](uint64_t ms) {
        return video_more(ms) + mkv_simple_block(2, 6500, true, {"a+6.5s@" + std::to_string(ms)});
    });
    auto data_of = [](const std::vector<MkvTestPacket> &packets) {
        std::vector<std::string> out;
        for (const MkvTestPacket &packet : packets) out.push_back(packet.data);
        return out;
    };
    const struct {
        int served;
        float position;
    } cases[] = {{0, 65}, {1, 65}, {2, 65}, {1, 35}, {2, 35}, {1, 95}, {2, 95}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.served << " served, seek to " << c.position);
        ScriptedStreamSetup server;
        server.type = STREAM_TYPE_STREAM;
        MkvOpen open(scripted_stream_create(file, server));
        ASSERT_TRUE(open.demuxer);
        ASSERT_EQ(open.demuxer->seekable, 1);
        // Reading stands inside the first cluster, as it would without the seek.
        open.take_queued();
        ASSERT_EQ(mkv_fill(open.demuxer, open.demuxer->video), 1);
        open.take_queued();
        MkvOpen plain(file);
        plain.take_queued();
        mkv_fill(plain.demuxer, plain.demuxer->video);
        plain.take_queued();
        const auto without = data_of(plain.read_all());

        scripted_source(open.stream)->seeks_served = c.served;
        const int moved = demuxer_seek(open.demuxer, c.position, 0, SEEK_ABSOLUTE);
        const auto after = open.read_all();
        if (!moved) {
            EXPECT_EQ(data_of(after), without);
            continue;
        }
        const auto pictures = of_kind(after, 'v');
        ASSERT_FALSE(pictures.empty());
        const std::string &first = pictures[0].data;
        EXPECT_TRUE(first.rfind("cue@", 0) == 0 || first.rfind("key", 0) == 0) << first;
        for (size_t i = 1; i < pictures.size(); i++) EXPECT_GT(pictures[i].pts, pictures[i - 1].pts);
    }
}

TEST(MkvSeek, FilesWithoutCuesOrALengthAreNotSeekable) {
    MkvOpen no_cues(
        mkv_file(mkv_tracks({mkv_mp3_track}) + mkv_cluster(0, mkv_simple_block(2, 0, true, {"a"}))));
    ASSERT_TRUE(no_cues.demuxer);
    EXPECT_EQ(no_cues.demuxer->seekable, 0);
    EXPECT_EQ(demuxer_seek(no_cues.demuxer, 10, 0, SEEK_ABSOLUTE), 0);
    // With cues but an input of unknown length.
    std::string bytes = cued_file(2, {mkv_mp3_track}, audio_more);
    ByteStream *pipe = stream_from_memory(bytes.data(), static_cast<int>(bytes.size()));
    pipe->end_pos = 0;
    Demuxer *demuxer = demuxer_new(pipe, DEMUXER_TYPE_MATROSKA, -1, -1, -2, nullptr);
    EXPECT_EQ(mkv_check(demuxer), DEMUXER_TYPE_MATROSKA);
    EXPECT_EQ(demuxer->seekable, 0);
    demuxer_free(demuxer);
    stream_destroy(pipe);
}

TEST(MkvSeek, ChaptersCountFromTheFirstCluster) {
    std::string chapters = mkv_chapters({{2000000000, 5000000000, "Start"}, {5000000000, 9000000000, ""}});
    // A second Chapters element is skipped: the chapters are read once.
    std::string again = mkv_chapters({{0, 1, "Again"}});
    MkvOpen open(mkv_file(mkv_tracks({mkv_mp3_track}) + chapters + again +
                          mkv_cluster(1500, mkv_simple_block(2, 0, true, {"a"}))));
    ASSERT_TRUE(open.demuxer);
    const auto &list = open.demuxer->chapters;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Start");
    EXPECT_EQ(list[0].start_ms, 500);
    EXPECT_EQ(list[0].end_ms, 3500);
    EXPECT_EQ(list[1].name, "(unnamed)");
    EXPECT_EQ(list[1].start_ms, 3500);
}

TEST(MkvControl, LengthAndPosition) {
    MkvOpen none(mkv_file(mkv_info(1000000) + mkv_tracks({mkv_mp3_track}) + mkv_cluster(0, "")));
    double length = -1;
    EXPECT_EQ(mkv_control(none.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_DONTKNOW);
    EXPECT_EQ(demuxer_time_length(none.demuxer), 0.0);
    MkvOpen open(mkv_file(mkv_info(1000000, 20000) + mkv_tracks({mkv_mp3_track}) + mkv_cluster(0, "")));
    EXPECT_EQ(mkv_control(open.demuxer, DEMUXER_CTRL_GET_TIME_LENGTH, &length), DEMUXER_CTRL_OK);
    EXPECT_EQ(length, 20.0);
    open.mkv()->last_pts = 5;
    int percent = -1;
    EXPECT_EQ(mkv_control(open.demuxer, DEMUXER_CTRL_GET_PERCENT_POS, &percent), DEMUXER_CTRL_OK);
    EXPECT_EQ(percent, 25);
    EXPECT_EQ(mkv_control(open.demuxer, DEMUXER_CTRL_SWITCH_VIDEO, &percent), DEMUXER_CTRL_NOTIMPL);
}

TEST(MkvControl, SwitchAudio) {
    // Audio tracks 2 and 3 have headers; 300 has no header slot.
    MkvTestTrack second = mkv_mp3_track, beyond = mkv_mp3_track;
    second.number = 3;
    beyond.number = 300;
    MkvOpen open(mkv_file(mkv_tracks({mkv_mp3_track, second, beyond}) + mkv_cluster(0, "")));
    ASSERT_TRUE(open.demuxer);
    EXPECT_EQ(open.mkv()->audio_track_count, 2);
    struct Case {
        int request;
        int answer;
        int track_id;
    } cases[] = {
        {-1, 1, 3},             // the next one
        {-1, 0, 2},             // wraps over the tracks with headers
        {1, 1, 3},  {2, 1, 3},  // the third audio track has no header: the current one stays
        {7, 1, 3},              // no such track
        {1, 1, 3},
    };
    for (const Case &c : cases) {
        int arg = c.request;
        EXPECT_EQ(mkv_control(open.demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &arg), DEMUXER_CTRL_OK);
        EXPECT_EQ(arg, c.answer) << c.request;
        EXPECT_EQ(open.demuxer->audio->track_id, c.track_id) << c.request;
    }
    MkvOpen silent(mkv_file(mkv_tracks({mkv_mp3_track}) + mkv_cluster(0, "")), -2);
    int arg = 0;
    EXPECT_EQ(mkv_control(silent.demuxer, DEMUXER_CTRL_SWITCH_AUDIO, &arg), DEMUXER_CTRL_OK);
    EXPECT_EQ(arg, -2);
}
