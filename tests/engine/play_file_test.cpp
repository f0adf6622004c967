// Set-up and teardown of one file: what is opened, in which order it is released, and the
// files that end without playing.

#include "engine/play_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "output/screen_state.h"
#include "stream/cache.h"
#include "stream/stream.h"
#include "subtitles/current_subtitle.h"
#include "tests/support/player_fixture.h"

namespace {
using Trace = std::vector<std::string>;

// Adds nothing to PlayerTest and serves to group these tests. Those that loop over cases call
// TearDown and SetUp themselves to give each case a fresh player.
class PlayFileTest : public PlayerTest {};

// Compares the whole trace, so a missing, repeated or misplaced release fails. Decoders go before
// the demuxer, the demuxer before its stream, and the outputs last. A track that the file lacks
// leaves no entry. Only the quit case expects immediate=1 for the audio output.
TEST_F(PlayFileTest, TeardownReleasesInOrderAndStopsTheAudioAtOnceOnlyAfterQuit) {
    struct Case {
        const char *name;
        bool video, audio;
        double quit_at;  // 0: none
        Trace expected;
    } cases[] = {
        {"end of file",
         true,
         true,
         0,
         {"start hook", "uninit audio decoder", "uninit video decoder", "free demuxer", "destroy stream",
          "uninit video output", "uninit audio output immediate=0", "end hook"}},
        {"quit",
         true,
         true,
         0.5,
         {"start hook", "uninit audio decoder", "uninit video decoder", "free demuxer", "destroy stream",
          "uninit video output", "uninit audio output immediate=1", "end hook"}},
        {"audio only",
         false,
         true,
         0,
         {"start hook", "uninit audio decoder", "free demuxer", "destroy stream",
          "uninit audio output immediate=0", "end hook"}},
        {"video only",
         true,
         false,
         0,
         {"start hook", "uninit video decoder", "free demuxer", "destroy stream", "uninit video output",
          "end hook"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp before the body, so each case first undoes the
        // previous one. The framework's own final TearDown then matches the last SetUp made here.
        TearDown();
        SetUp();
        script(format, 1.0, c.video, c.audio);
        // Falls halfway through the one-second file, so the quit arrives during playback and not
        // at its natural end.
        if (c.quit_at > 0) clock->at(c.quit_at, [] { player_send_quit(); });
        std::string path = make_file("a.tfm");
        player_thread_main(path.c_str(), 1);
        // The path is known only after make_file, so the first trace entry is added here and not
        // in the table.
        Trace expected = {"play " + path};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(trace(), expected);
        // The input bit stays set after the run: tearing down a file does not release the input.
        EXPECT_EQ(player_init_flags, PLAYER_INIT_INPUT);
        EXPECT_EQ(quit_requested.load(), 1) << "the teardown stops a cache filler";
    }
}

// The traces show how far each set-up got, since only what was opened is released. A missing file
// releases nothing, a rejected format releases the stream, and a file without tracks releases the
// demuxer too.
TEST_F(PlayFileTest, FilesThatCannotPlayEndAndTheRunStillEnds) {
    struct Case {
        const char *name;
        const char *file;
        // A null entry becomes an empty function, which the loop tests before calling.
        std::function<void(TestFmt &)> setup;
        Trace expected;  // after "play PATH", before "end hook"
    } cases[] = {
        {"missing file", nullptr, nullptr, {}},
        {"no format takes it", "a.tfm", [](TestFmt &f) { f.check_answer = 0; }, {"destroy stream"}},
        {"a playlist is not played",
         "a.tfm",
         [](TestFmt &f) { f.check_answer = DEMUXER_TYPE_PLAYLIST; },
         {"destroy stream"}},
        {"no track", "a.tfm", [](TestFmt &f) { f.tracks.clear(); }, {"free demuxer", "destroy stream"}},
        {"video without a decoder",
         "a.tfm",
         [](TestFmt &) { fakevd_state().init_result = 0; },
         {"uninit video output", "free demuxer", "destroy stream"}},
        {"video whose chain cannot be configured",
         "a.tfm",
         [](TestFmt &) {
             // Puts the configuration off until after the decoder's init and then makes it fail.
             // By then the start hook has run, which is why this row alone expects it.
             fakevd_state().config_at_init = false;
             fake_video_output_state().config_result = 1;
         },
         {"start hook", "uninit video decoder", "free demuxer", "destroy stream", "uninit video output"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        script(format, 1.0, true, false);
        // Runs after script(), so that a case's changes are not overwritten by the standard
        // set-up.
        if (c.setup) c.setup(format);
        std::string path = c.file ? make_file(c.file) : root + "/missing.tfm";
        player_thread_main(path.c_str(), 3);
        Trace expected = {"play " + path};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back("end hook");
        EXPECT_EQ(trace(), expected);
        // The 3 is the value handed to player_thread_main. It must come back exactly once, even
        // when nothing was opened.
        EXPECT_EQ(ui->dismissed(), std::vector<uint64_t>{3}) << "the end hook runs whatever happened";
        EXPECT_EQ(frames_drawn(), 0u);
        EXPECT_EQ(player_running.load(), 0);
    }
}

// Both commands are queued before the open begins. Opening the missing file must use up the first
// and leave "seek 5" alone, whether the first was a quit or a pause.
TEST_F(PlayFileTest, AbandonedOpenTakesTheCommandThatInterruptedIt) {
    struct Case {
        const char *queued;
        bool stop_at_once;  // a taken "quit" tears down at once
    } cases[] = {{"quit", true}, {"pause", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        TearDown();
        SetUp();
        ASSERT_EQ(cmdq_push(cmd_parse(c.queued)), 1);
        ASSERT_EQ(cmdq_push(cmd_parse("seek 5")), 1);
        // Called directly instead of through player_thread_main, so that the queue can be examined
        // straight after this one file.
        play_file((root + "/missing.tfm").c_str());
        PlayerCommand *left = cmdq_get(0);
        ASSERT_NE(left, nullptr);
        EXPECT_STREQ(left->name, "seek") << "only the oldest command is taken";
        cmd_free(left);
        EXPECT_EQ(cmdq_get(0), nullptr);
    }
}

// The names place ".ts" at the end, before another extension, inside a longer word and in a
// folder. Only the first of these lets a track with frame rate zero play as video.
TEST_F(PlayFileTest, FrameRateZeroPlaysAsAudioUnlessTheNameEndsInTs) {
    struct Case {
        const char *file;
        bool video_plays;
    } cases[] = {{"clip.tfm", false},
                 {"clip.ts", true},
                 {"clip.ts.tfm", false},
                 {"holiday.tshirt.tfm", false},
                 {"my.ts.folder/clip.tfm", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        SetUp();
        script(format, 1.0, true, true);
        format.tracks[0].frame_rate = 0;
        // Stays at -1 unless the hook finds a video header, so the value also tells whether there
        // was one.
        float frame_duration = -1;
        int video_track = 0;
        // Copies the values while the file plays, because the context has been torn down by the
        // time player_thread_main returns.
        ui->on_note_playback_start = [&] {
            if (player_ctx.video_header) frame_duration = player_ctx.video_header->frame_duration;
            video_track = player_ctx.video_ds->track_id;
        };
        std::string path = make_file(c.file);
        player_thread_main(path.c_str(), 1);
        if (c.video_plays) {
            // With no usable rate in the file, each picture is given a thirtieth of a second.
            EXPECT_FLOAT_EQ(frame_duration, 1.0f / 30);
            EXPECT_GT(frames_drawn(), 0u);
        } else {
            EXPECT_EQ(frame_duration, -1) << "no video header";
            // Starts at 0 above, so -2 can only have been read from the player's own context.
            EXPECT_EQ(video_track, -2);
            EXPECT_TRUE(fake_video_output_state().preinit_subdevices.empty()) << "no video output opened";
        }
        EXPECT_EQ(ui->note_playback_start_calls(), 1);
    }
}

// The player screen's length: the format's answer, else the file's bytes over the byte rates,
// taken once the decoders are set up, so that a sound decoder's own rate counts (ADTS files),
// and again when a sound track found while reading brings the only rate.
TEST_F(PlayFileTest, LengthIsTakenOnceTheDecodersReportTheirRates) {
    struct Case {
        const char *name;
        int length_answer;
        int track_bps;
        int decoder_bps;
        bool audio_found_late;
        int expected;
    } cases[] = {
        {"the format's answer", DEMUXER_CTRL_OK, 0, 16000, false, 7},
        {"the track's rate", DEMUXER_CTRL_NOTIMPL, 8000, 16000, false, 8},
        {"the rate the decoder reports", DEMUXER_CTRL_NOTIMPL, 0, 16000, false, 4},
        {"no rate at all", DEMUXER_CTRL_NOTIMPL, 0, 0, false, 0},
        {"sound found while reading", DEMUXER_CTRL_NOTIMPL, 0, 16000, true, 4},
    };
    // Chosen to divide evenly: 64000 bytes at 8000 bytes a second last 8 seconds, and at 16000
    // they last 4.
    constexpr int file_size = 64000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The late-sound case also gets a video track, so that the file has something to play
        // before its sound turns up.
        script(format, 1.0, c.audio_found_late, true);
        format.tracks.back().input_bps = c.track_bps;
        format.audio_found_late = c.audio_found_late;
        format.length_answer = c.length_answer;
        // The expected 7 shows that the fraction is cut off and not rounded.
        format.length = 7.5;
        fakead_state().input_bps = c.decoder_bps;
        int shown = -1;
        // Reads the length as the start notice sees it. In the late-sound case, the reading at 0.5
        // s replaces this one.
        ui->on_note_playback_start = [&] { shown = play_duration.load(); };
        // The length once the sound plays.
        if (c.audio_found_late) clock->at(0.5, [&] { shown = play_duration.load(); });
        std::string path = make_file("a.tfm");
        // Three bytes fewer are appended because make_file's own content is counted as three,
        // which brings the file to file_size.
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(file_size - 3, '\0');
        player_thread_main(path.c_str(), 1);
        EXPECT_EQ(shown, c.expected);
        // A sound track found late must set up its decoder once as well, not a second time to
        // learn the rate.
        EXPECT_EQ(fakead_state().inits, 1);
    }
}

// A size of -1 means none has been chosen and the file is read directly. With 64 the stream must
// have a cache. Playback has to start in both cases.
TEST_F(PlayFileTest, ReadsThroughTheCacheOnceTheNetworkChoseASize) {
    for (int kb : {-1, 64}) {
        SCOPED_TRACE(kb);
        TearDown();
        SetUp();
        cache_size_kb.store(kb);
        script(format, 0.5, false, true);
        bool cached = false;
        // Looked up during playback, since the stream is gone once the run ends.
        ui->on_note_playback_start = [&] { cached = player_ctx.stream && player_ctx.stream->cache; };
        std::string path = make_file("a.tfm");
        player_thread_main(path.c_str(), 1);
        EXPECT_EQ(cached, kb > 0);
        EXPECT_EQ(ui->note_playback_start_calls(), 1);
    }
}

// Subtitle readers that find `count` files next to the movie.
struct FakeSubtitles {
    // The state is static because the services are plain functions with no object to carry it.
    static inline int count = 0;
    static inline int loaded = 0;
    static inline int freed = 0;
    static inline int marks = 0;
    static inline std::vector<int> keys;

    static char **find(const char *, const char *) {
        // One zeroed slot more than count leaves a null pointer after the last name to end the
        // list.
        auto **names = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
        for (int i = 0; i < count; i++) {
            names[i] = static_cast<char *>(std::malloc(32));
            std::snprintf(names[i], 32, "sub%d.srt", i);
        }
        return names;
    }
    static SubtitleData *load(const char *, float) {
        loaded++;
        // The player gets an int disguised as subtitle data. That works because the functions here
        // never read it as a SubtitleData, and data_free casts it back before deleting it.
        return reinterpret_cast<SubtitleData *>(new int(loaded));
    }
    static void data_free(SubtitleData *data) {
        freed++;
        delete reinterpret_cast<int *>(data);
    }
    static void find_current(SubtitleData *, int key) { keys.push_back(key); }
    static int time_based(const SubtitleData *) { return 1; }
    static void mark(int) { marks++; }
};

// Offers 130 files, two more than the limit. The equal load and free counts show that the 128
// accepted ones are all released.
TEST_F(PlayFileTest, LoadsAtMostOneHundredTwentyEightSubtitleFiles) {
    FakeSubtitles::count = 130;
    // Filled by position, so the order here must follow the order of the members in the services
    // struct.
    play_subtitle_services = {FakeSubtitles::find,       FakeSubtitles::load,
                              FakeSubtitles::data_free,  FakeSubtitles::find_current,
                              FakeSubtitles::time_based, FakeSubtitles::mark};
    script(format, 0.5, true, false);
    SubtitleData *in_use = nullptr;
    // Captured during playback, because the teardown sets the global back to null, as checked
    // below.
    ui->on_note_playback_start = [&] { in_use = current_subtitle_data; };
    std::string path = make_file("a.tfm");
    player_thread_main(path.c_str(), 1);
    EXPECT_EQ(FakeSubtitles::loaded, 128);
    EXPECT_EQ(FakeSubtitles::freed, 128);
    ASSERT_NE(in_use, nullptr);
    EXPECT_EQ(FakeSubtitles::marks, 1);
    EXPECT_EQ(current_subtitle_data, nullptr);
    // Looked up in hundredths of a second as the pictures go by.
    ASSERT_FALSE(FakeSubtitles::keys.empty());
    // The file lasts 0.5 s and its last lookup is at 0.48 s, which makes the key 48.
    EXPECT_EQ(FakeSubtitles::keys.back(), 48);
}

// Builds the player's state by hand, without playing, so that each call to play_uninit can be
// checked on its own.
TEST_F(PlayFileTest, UninitReleasesOnlyThePartsAsked) {
    ByteStream *stream = testfmt_stream();
    script(format, 0.5, false, true);
    Demuxer *demuxer = testfmt_open(format, stream);
    ASSERT_NE(demuxer, nullptr);
    // While the demuxer is open it holds the stream, so the context's own pointer starts out null.
    // Releasing the demuxer must fill it in, or the later stream release would have nothing to
    // destroy.
    player_ctx.stream = nullptr;
    player_ctx.demuxer = demuxer;
    // The bits record what is currently held, and play_uninit releases a part only if its bit is
    // set.
    player_init_flags = PLAYER_INIT_STREAM | PLAYER_INIT_DEMUXER | PLAYER_INIT_INPUT;
    // Cleared so that the 1 expected below can only come from play_uninit.
    quit_requested.store(0);

    play_uninit(PLAYER_INIT_DEMUXER);
    EXPECT_EQ(player_ctx.stream, stream) << "the demuxer hands its stream back";
    EXPECT_EQ(player_ctx.demuxer, nullptr);
    EXPECT_EQ(player_init_flags, PLAYER_INIT_STREAM | PLAYER_INIT_INPUT);
    EXPECT_EQ(quit_requested.load(), 1);

    play_uninit(PLAYER_INIT_DEMUXER);  // released already: nothing happens
    play_uninit(PLAYER_INIT_ALL);
    EXPECT_EQ(player_ctx.stream, nullptr);
    // PLAYER_INIT_ALL leaves the input bit standing, so "all" covers the parts of a file but not
    // the input.
    EXPECT_EQ(player_init_flags, PLAYER_INIT_INPUT);
    // One entry for each release, although the demuxer was asked for twice and then again as part
    // of all.
    EXPECT_EQ(trace(), (Trace{"free demuxer", "destroy stream"}));
}

// The two half-second files repeat, so several files start within one run, yet the start notice
// must come once. The cases differ in the screen's direction when the run ends: portrait needs one
// turn of 90, landscape none.
TEST_F(PlayFileTest, StartHookStepsOncePerRunAndTheEndHookTurnsTheScreenBack) {
    struct Case {
        const char *name;
        int landscape_at_end;
        std::vector<int> rotations;
    } cases[] = {{"portrait at the end", 0, {90}}, {"landscape at the end", 1, {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        script(format, 0.5, true, false);
        std::string a = make_file("a.tfm");
        std::string b = make_file("b.tfm");
        playlist_add_item("a", a.c_str());
        playlist_add_item("b", b.c_str());
        flag_repeat.store(1);
        int landscape_at_start = -1;
        size_t cleared_at_start = 0;
        ui->on_note_playback_start = [&] {
            // Both values are read inside the notice, before the later steps of the start hook can
            // change them.
            cleared_at_start = ui->cleared_prefix();
            landscape_at_start = screen_landscape.load();
        };
        player_trace.store(nullptr);
        // While the second file plays, the screen is drawn on and turned.
        clock->at(0.7, [&] {
            // Overwrites the area that the start hook cleared. Without this, the check after the
            // run would pass even if the end hook cleared nothing.
            ui->refill_canary();
            screen_landscape.store(1);
        });
        // Two files of 0.5 s end at 1.0 s, so this point lies in the repeat of the first one.
        clock->at(1.1, [&] {
            screen_landscape.store(c.landscape_at_end);
            req_stop.store(1);
            player_send_quit();
        });
        player_thread_main(a.c_str(), 9);
        EXPECT_EQ(ui->note_playback_start_calls(), 1);
        EXPECT_EQ(cleared_at_start, 307200u);
        EXPECT_EQ(landscape_at_start, 1) << "set to portrait after the notice";
        EXPECT_EQ(ui->cleared_prefix(), 307200u);
        // The clearing must stop exactly at the 307200 boundary and leave what lies behind it
        // untouched.
        EXPECT_TRUE(ui->rest_is_canary(307200));
        EXPECT_EQ(ui->rotations(), c.rotations);
        // Whatever direction the run ended in, the landscape flag must be back at zero.
        EXPECT_EQ(screen_landscape.load(), 0);
        EXPECT_EQ(ui->dismissed(), std::vector<uint64_t>{9});
        EXPECT_EQ(playback_session_started, 0);
    }
}
}  // namespace
