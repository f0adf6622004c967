// The playback loop on the manual clock: whole files with the fake decoders and outputs, and
// commands sent at exact playback times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "output/video_output.h"
#include "tests/support/media.h"
#include "tests/support/player_fixture.h"

namespace {
void send(const char *text) {
    PlayerCommand *command = cmd_parse(text);
    ASSERT_NE(command, nullptr) << text;
    ASSERT_EQ(cmdq_push(command), 1);
}

struct Outcome {
    double end_time;     // virtual seconds when the run ended
    size_t frames;       // drawn by the output
    int decodes;         // frames handed to the decoder, dropped ones included
    int dropped;         // decodes that were not drawn
    size_t audio_bytes;  // taken by the audio output
    int pauses, resumes, resets;
    int last_uninit_immediate;
    int seeks;  // reached the demuxer
    float last_seek_position;
    int last_seek_flags;
    std::vector<uint32_t> video_requests;  // reset, pause and resume
    int commands_left;
    // Time stamp of each picture drawn minus the audio played by then; the outputs' latency
    // and the engine's audio delay keep it positive.
    double lead_min = 1e9, lead_max = -1e9;
    // The position published for the player screen at each half second of the run.
    std::vector<double> positions;
    // The time stamp of the last picture drawn.
    double last_picture = -1;
};

// Only the video packets for which keep(pts) holds stay in the script.
void keep_video(TestFmt &format, bool (*keep)(double pts)) {
    std::erase_if(format.packets, [keep](const TestFmtPacket &p) { return p.kind == 'v' && !keep(p.pts); });
}

struct Scenario {
    const char *name;
    double seconds;
    bool video;
    bool audio;
    int audio_tail;
    std::function<void(TestFmt &)> setup;
    std::vector<std::pair<double, const char *>> commands;
    std::function<void(const Outcome &)> check;
};

class PlayLoopTest : public PlayerTest {
  protected:
    std::vector<std::pair<double, double>> heard;

    Outcome play(const Scenario &s) {
        script(format, s.seconds, s.video, s.audio, 4096, s.audio_tail);
        if (s.setup) s.setup(format);
        for (const auto &[at, text] : s.commands) clock->at(at, [text] { send(text); });
        std::vector<double> positions;
        for (int half = 1; half <= static_cast<int>(s.seconds * 2) + 2; ++half)
            clock->at(half * 0.5, [&positions] { positions.push_back(play_position_published.load()); });
        // Each picture drawn, with the audio heard by then.
        heard.clear();
        fake_video_output_state().pts_source = [this] {
            double pts = player_ctx.video_header->pts;
            heard.emplace_back(pts, static_cast<double>(fake_audio_output_state().queue.played_bytes) /
                                        audio_bytes_per_second);
            return pts;
        };
        std::string path = make_file("movie.tfm");
        player_thread_main(path.c_str(), 1);

        Outcome out{};
        out.end_time = clock->seconds();
        FakeVideoOutput &vo = fake_video_output_state();
        FakeAudioOutput &ao = fake_audio_output_state();
        out.frames = vo.frames.size();
        out.positions = positions;
        if (!heard.empty()) out.last_picture = heard.back().first;
        for (auto [pts, heard_s] : heard) {
            out.lead_min = std::min(out.lead_min, pts - heard_s);
            out.lead_max = std::max(out.lead_max, pts - heard_s);
        }
        out.decodes = fakevd_state().decodes;
        out.dropped = out.decodes - static_cast<int>(out.frames);
        out.audio_bytes = ao.captured.size();
        out.pauses = ao.pause_calls;
        out.resumes = ao.resume_calls;
        out.resets = ao.reset_calls;
        out.last_uninit_immediate = ao.last_uninit_immediate;
        out.seeks = format.seeks;
        out.last_seek_position = format.last_seek_position;
        out.last_seek_flags = format.last_seek_flags;
        for (uint32_t request : vo.requests)
            if (request == VOCTRL_RESET || request == VOCTRL_PAUSE || request == VOCTRL_RESUME)
                out.video_requests.push_back(request);
        int left = 0;
        while (PlayerCommand *command = cmdq_get(0)) {
            cmd_free(command);
            left++;
        }
        out.commands_left = left;
        return out;
    }
};

// The position moves on by about half a second every half second: it neither stands still nor
// steps back where the pictures end and the sound goes on.
void expect_clock_runs_on(const std::vector<double> &positions, size_t count) {
    ASSERT_GE(positions.size(), count);
    for (size_t i = 1; i < count; i++) {
        EXPECT_GT(positions[i] - positions[i - 1], 0.4) << "half second " << i;
        EXPECT_LT(positions[i] - positions[i - 1], 0.65) << "half second " << i;
    }
}

constexpr size_t bytes_of(double seconds) {
    return static_cast<size_t>(PlayerTest::audio_bytes(seconds));
}

TEST_F(PlayLoopTest, ScenariosOnTheManualClock) {
    const Scenario scenarios[] = {
        {"audio only",
         2.0,
         false,
         true,
         0,
         nullptr,
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.audio_bytes, bytes_of(2.0));
             EXPECT_EQ(o.decodes, 0);
             EXPECT_EQ(o.last_uninit_immediate, 0);
             // The file ends once the last block is queued: what is queued still plays.
             EXPECT_GT(o.end_time, 1.7);
             EXPECT_LT(o.end_time, 2.0);
         }},
        // A decoder that stops giving sound without taking anything from its stream (a frame it
        // can never place) would be asked for ever; its track ends.
        {"audio from a decoder that stops reading",
         2.0,
         false,
         true,
         0,
         [](TestFmt &) {
             fakead_state().from_packets = false;
             fakead_state().total_bytes = static_cast<int64_t>(PlayerTest::audio_bytes(0.5));
             fakead_state().end_answer = -1;
         },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.audio_bytes, bytes_of(0.5));
             EXPECT_LT(o.end_time, 1.0);
         }},
        {"video only",
         2.0,
         true,
         false,
         0,
         nullptr,
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.frames, 50u);
             EXPECT_EQ(o.dropped, 0);
             // Paced by the clock: the last frame is due 49 frame times after the first.
             EXPECT_NEAR(o.end_time, 1.96, 0.01);
         }},
        {"a picture held back at the end is shown",
         2.0,
         true,
         false,
         0,
         [](TestFmt &) { fakevd_state().held_at_end = 1; },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.decodes, 50);
             EXPECT_EQ(o.frames, 51u);
             EXPECT_EQ(fakevd_state().held_at_end, 0);
         }},
        {"audio and video",
         2.0,
         true,
         true,
         0,
         nullptr,
         {},
         [](const Outcome &o) {
             // The sound still to come when the pictures end is played too.
             EXPECT_EQ(o.audio_bytes, bytes_of(2.0));
             EXPECT_EQ(o.decodes, 50);
             // None, at the start either.
             EXPECT_EQ(o.dropped, 0);
             EXPECT_GE(o.lead_min, 0.0);
             EXPECT_LE(o.lead_max, 0.3);
             EXPECT_EQ(o.last_uninit_immediate, 0);
         }},
        {"late video is dropped",
         2.0,
         true,
         true,
         0,
         [](TestFmt &) { fakevd_state().decode_cost_us = 60000; },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.decodes, 50);
             EXPECT_GT(o.dropped, 10);
             // Dropping keeps the pictures with the sound: behind it by no more than the drop
             // threshold (0.1 s) and a picture or so.
             EXPECT_GE(o.lead_min, -0.15);
             EXPECT_LE(o.lead_max, 0.3);
             EXPECT_GE(o.audio_bytes, bytes_of(1.9));
         }},
        {"pause then pause",
         2.0,
         true,
         true,
         0,
         nullptr,
         {{0.5, "pause"}, {1.5, "pause"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.pauses, 1);
             EXPECT_EQ(o.resumes, 1);
             EXPECT_EQ(o.decodes, 50);
             EXPECT_EQ(o.commands_left, 0);
             EXPECT_GE(o.audio_bytes, bytes_of(1.9));
             // The end of the sound (2 s, less what the device holds at the end), a second later.
             EXPECT_NEAR(o.end_time, 1.94 + 1.0, 0.03);
             EXPECT_EQ(o.video_requests, (std::vector<uint32_t>{VOCTRL_PAUSE, VOCTRL_RESUME}));
         }},
        {"pause then seek",
         2.0,
         true,
         true,
         0,
         nullptr,
         {{0.5, "pause"}, {1.0, "seek 1.5 2"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.pauses, 1);
             EXPECT_EQ(o.resumes, 1);
             EXPECT_EQ(o.seeks, 1);
             EXPECT_EQ(o.last_seek_flags, SEEK_ABSOLUTE);
             EXPECT_FLOAT_EQ(o.last_seek_position, 1.5f);
             EXPECT_EQ(o.resets, 1);
             EXPECT_EQ(o.video_requests, (std::vector<uint32_t>{VOCTRL_PAUSE, VOCTRL_RESUME, VOCTRL_RESET}));
         }},
        {"quit while paused",
         2.0,
         true,
         true,
         0,
         nullptr,
         {{0.5, "pause"}, {1.0, "quit"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.pauses, 1);
             EXPECT_EQ(o.resumes, 1);
             EXPECT_LT(o.decodes, 50);
             EXPECT_EQ(o.last_uninit_immediate, 1);
             EXPECT_EQ(o.commands_left, 0);
         }},
        {"two seeks in consecutive passes",
         4.0,
         true,
         true,
         0,
         nullptr,
         {{0.5, "seek 1"}, {0.5, "seek 1"}},
         [](const Outcome &o) {
             // Queued together, they are still two seeks of one second, not one of two: each
             // counts from the picture at hand (the one decoded for its turn may be a frame or
             // two ahead of the clock), the second from where the first landed.
             EXPECT_EQ(o.seeks, 2);
             EXPECT_GT(o.last_seek_position, 2.45f);
             EXPECT_LT(o.last_seek_position, 2.75f);
             EXPECT_EQ(o.last_seek_flags, SEEK_ABSOLUTE);
         }},
        {"seek 50 1",
         2.0,
         true,
         true,
         0,
         nullptr,
         {{0.5, "seek 50 1"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.seeks, 1);
             EXPECT_FLOAT_EQ(o.last_seek_position, 0.5f);
             EXPECT_EQ(o.last_seek_flags, SEEK_ABSOLUTE | SEEK_FACTOR);
         }},
        {"a demuxer that cannot seek",
         2.0,
         true,
         true,
         0,
         [](TestFmt &f) { f.seekable = false; },
         {{0.5, "seek 50 1"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.seeks, 0);
             EXPECT_EQ(o.resets, 0);
             EXPECT_EQ(o.decodes, 50);
             EXPECT_GE(o.audio_bytes, bytes_of(1.9));
         }},
        // Sound that goes on after the last picture plays to its end under that picture, in
        // time, and the position follows the sound.
        {"sound after the last picture",
         3.0,
         true,
         true,
         0,
         [](TestFmt &f) { keep_video(f, [](double pts) { return pts < 1.0; }); },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.decodes, 25);
             EXPECT_GE(o.frames, 15u);
             EXPECT_NEAR(o.last_picture, 0.96, 0.001);
             EXPECT_EQ(o.audio_bytes, bytes_of(3.0));
             EXPECT_GT(o.end_time, 2.5);
             EXPECT_EQ(o.last_uninit_immediate, 0);
             ASSERT_GE(o.positions.size(), 5u);
             // At 2.5 s of the run: what has been heard, on the pictures' clock.
             EXPECT_GT(o.positions[4], 1.9);
             EXPECT_LE(o.positions[4], 2.5 + 0.3);
             expect_clock_runs_on(o.positions, 5);
         }},
        // The frame-drop of the start must not take a file's only picture.
        {"one picture and three seconds of sound",
         3.0,
         true,
         true,
         0,
         [](TestFmt &f) { keep_video(f, [](double pts) { return pts == 0; }); },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.decodes, 1);
             EXPECT_EQ(o.frames, 1u);
             EXPECT_EQ(o.audio_bytes, bytes_of(3.0));
             EXPECT_GT(o.end_time, 2.5);
             expect_clock_runs_on(o.positions, 5);
         }},
        {"quit after the last picture",
         3.0,
         true,
         true,
         0,
         [](TestFmt &f) { keep_video(f, [](double pts) { return pts < 1.0; }); },
         {{2.0, "quit"}},
         [](const Outcome &o) {
             EXPECT_LT(o.end_time, 2.05);
             EXPECT_LT(o.audio_bytes, bytes_of(2.5));
             EXPECT_EQ(o.last_uninit_immediate, 1);
             EXPECT_EQ(o.commands_left, 0);
         }},
        // The pictures come back with a seek into them, and the sound still plays to its end.
        {"seek back after the last picture",
         3.0,
         true,
         true,
         0,
         [](TestFmt &f) { keep_video(f, [](double pts) { return pts < 1.0; }); },
         {{2.0, "seek 0.5 2"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.seeks, 1);
             EXPECT_GE(o.decodes, 25 + 12);
             EXPECT_NEAR(o.last_picture, 0.96, 0.001);
             EXPECT_GE(o.audio_bytes, bytes_of(2.5));
             // The rest of the sound from 0.5 s on, the last block queued before its end.
             EXPECT_GT(o.end_time, 4.2);
         }},
        // After the last picture the sound is where the file stands: a relative seek counts
        // from the sound being heard (about 2 s), not from the last picture (0.96 s).
        {"relative seek after the last picture",
         3.0,
         true,
         true,
         0,
         [](TestFmt &f) { keep_video(f, [](double pts) { return pts < 1.0; }); },
         {{2.0, "seek -1 0"}},
         [](const Outcome &o) {
             EXPECT_EQ(o.seeks, 1);
             EXPECT_EQ(o.last_seek_flags, SEEK_ABSOLUTE);
             EXPECT_GT(o.last_seek_position, 0.5f);
             EXPECT_LE(o.last_seek_position, 1.05f);
         }},
        // Pictures that lie before an edit's start are decoded, for the ones after them, and not
        // shown.
        {"pictures decoded only",
         2.0,
         true,
         false,
         0,
         [](TestFmt &f) {
             int marked = 0;
             for (TestFmtPacket &p : f.packets)
                 if (p.kind == 'v' && marked++ < 5) p.flags = DEMUX_PACKET_DECODE_ONLY;
         },
         {},
         [](const Outcome &o) {
             EXPECT_EQ(o.decodes, 50);
             EXPECT_EQ(o.frames, 45u);
         }},
        {"a leftover below one chunk at the end of audio",
         1.0,
         false,
         true,
         500,
         nullptr,
         {},
         [](const Outcome &o) {
             // The output takes whole chunks only; the file still ends.
             EXPECT_EQ(o.audio_bytes, bytes_of(1.0));
             EXPECT_EQ(o.last_uninit_immediate, 0);
         }},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        auto started = std::chrono::steady_clock::now();
        Outcome outcome = play(s);
        double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        s.check(outcome);
        EXPECT_LT(real, 2.0) << "the manual clock does not wait";
        EXPECT_EQ(player_running.load(), 0);
    }
}

// The output's slots with the fake's behaviour, noting the position published each time the
// loop asks for room once the output was reset (a seek).
std::vector<double> positions_after_reset;
bool output_was_reset = false;
void noting_reset() {
    output_was_reset = true;
    fake_audio_output.reset();
}
int noting_get_space() {
    if (output_was_reset) positions_after_reset.push_back(play_position_published.load());
    return fake_audio_output.get_space();
}

// Sound of a rate the output does not take plays at the speed its rate gives: 384 kHz on an output
// that opens at 192 kHz, at half the speed. Times that step back 300 ms at 1 s drop that much of
// the track, which the output plays in 600 ms.
TEST_F(PlayLoopTest, AnOverlapDropsItsTrackTimeAtThePlaybackSpeed) {
    constexpr int track_bytes_per_second = 384000 * 2 * 2;
    constexpr int packet = 16384, packets = 188;  // 2 s
    Scenario s{"an overlap at half the speed",
               2.0,
               false,
               true,
               0,
               [](TestFmt &f) {
                   fakead_state().sample_rate = 384000;
                   fakead_state().from_packets = true;
                   fake_audio_output_state().opened_rate = 192000;
                   f.packets.clear();
                   for (int i = 0; i < packets; i++) {
                       const double at = static_cast<double>(i) * packet / track_bytes_per_second;
                       f.packets.push_back({'a', 1, at >= 1.0 ? at - 0.3 : at, packet});
                   }
               },
               {},
               nullptr};
    const Outcome o = play(s);
    EXPECT_EQ(fake_audio_output_state().init_rate, 384000);
    const double dropped = static_cast<double>(packets * packet) - static_cast<double>(o.audio_bytes);
    EXPECT_NEAR(dropped, 0.3 * track_bytes_per_second, 0.1 * track_bytes_per_second);
}

// While a seek lands, until a picture or a sound of the new place is read, the position shows
// where it lands, never the start: sound alone, and pictures in every container, whether its
// seek sets the stream's time or leaves it for the first packet (the script's, Matroska's).
TEST_F(PlayLoopTest, WhileASeekLandsThePositionShowsTheLanding) {
    struct Case {
        const char *name;
        const char *file;  // generated media played with the real demuxers and decoders, or the script
        bool video;
        const char *seek;
        double landing;
    } cases[] = {
        {"sound alone", nullptr, false, "seek 3 2", 3.0},
        {"pictures and sound", nullptr, true, "seek 3 2", 3.0},
        {"Matroska", "seek_gop.mkv", true, "seek 4 2", 4.0},
        {"AVI", "seek_gop.avi", true, "seek 4 2", 4.0},
        {"MP4", "seek_gop.mp4", true, "seek 4 2", 4.0},
        {"QuickTime", "seek_gop.mov", true, "seek 4 2", 4.0},
        {"ASF", "seek_gop.wmv", true, "seek 4 2", 4.0},
        {"FLV", "seek_gop.flv", true, "seek 4 2", 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AudioOutputDriver noting = fake_audio_output;
        noting.reset = noting_reset;
        noting.get_space = noting_get_space;
        play_audio_driver = &noting;
        positions_after_reset.clear();
        output_was_reset = false;
        const char *seek = c.seek;
        clock->at(1.0, [seek] { send(seek); });
        clock->at(1.5, [] { send("quit"); });
        std::string path;
        if (c.file) {
            // The real containers and decoders in place of the script's.
            formats.reset();
            fakes.reset();
            path = test_media_path(c.file);
        } else {
            script(format, 4.0, c.video, true);
            path = make_file("movie.tfm");
        }
        player_thread_main(path.c_str(), 1);
        play_audio_driver = &fake_audio_output;
        ASSERT_FALSE(positions_after_reset.empty());
        EXPECT_LE(positions_after_reset.front(), c.landing + 0.1);
        for (double position : positions_after_reset) EXPECT_GE(position, c.landing - 0.05);
    }
}
}  // namespace

namespace {
TEST(PlayLoop, FrameTimingWaitsAndHoldsBack) {
    // A frame held back keeps its own time to frame, which the next pass smooths from; this pass
    // waits for it no longer than half the longest wait.
    struct Case {
        const char *name;
        float delay, time_to_frame;
        double lead;
        int autosync;
        float speed;
        float expected;
        bool held;
        float wait;
    } cases[] = {
        {"0.5 s delay, 0.2 s to the frame: a 0.125 s wait", 0.5f, 0, 0.3, 0, 1, 0.2f, true, 0.125f},
        {"0.5 s delay, 0.1 s to the frame", 0.5f, 0, 0.4, 0, 1, 0.1f, false, 0.1f},
        {"short delay, below its threshold", 0.05f, 0, 0.0, 0, 1, 0.05f, false, 0.05f},
        {"short delay, above its threshold", 0.05f, 0, -0.02, 0, 1, 0.07f, true, 0.05f},
        {"short delay, a picture of a fifth of a second ahead", 0.05f, 0, -0.15, 0, 1, 0.2f, true, 0.05f},
        {"middle delay, above 0.6 of it", 0.2f, 0, 0.05, 0, 1, 0.15f, true, 0.1f},
        {"autosync smooths the delay", 0.5f, 0.1f, 0.3, 30, 1, 0.5f / 30 - 0.4f / 30 + 0.4f - 0.3f, false,
         0.5f / 30 - 0.4f / 30 + 0.4f - 0.3f},
        {"autosync smooths from a held frame's own time", 0.05f, 0.15f, -0.1, 30, 1,
         0.05f / 30 - 0.05f / 30 + 0.05f + 0.1f, true, 0.05f},
        {"the lead counts at the speed", 0.5f, 0, 0.6, 0, 2, 0.2f, true, 0.125f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameTiming timing = play_time_frame(c.delay, c.time_to_frame, c.lead, c.autosync, c.speed);
        EXPECT_NEAR(timing.time_to_frame, c.expected, 1e-5);
        EXPECT_EQ(timing.held, c.held);
        EXPECT_NEAR(timing.wait, c.wait, 1e-5);
    }
}

TEST(PlayLoop, EachFurtherDropNeedsOneMoreFrameOfLag) {
    struct Case {
        double av;
        int drops_in_a_row;
        int pause_state;
        bool late;
    } cases[] = {
        {-0.11, 0, 1, true},  {-0.09, 0, 1, false}, {-0.13, 1, 1, false}, {-0.15, 1, 1, true},
        {-0.17, 2, 1, false}, {-0.19, 2, 1, true},  {-1.0, 0, 2, false},  {-1.0, 0, 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.av << " after " << c.drops_in_a_row << " drops");
        EXPECT_EQ(play_frame_is_late(c.av, c.drops_in_a_row, 0.04f, c.pause_state), c.late);
    }
}

TEST(PlayLoop, ExecutorSetsTheSeekAndThePauseState) {
    struct Case {
        const char *text;
        bool video;
        double video_pts;
        float target_before;
        int mode_before;
        int handled;
        float target;
        int mode;
        int pause_state;
    } cases[] = {
        {"seek 50 1", true, 0, 0, 0, 1, 0.5f, 3, 5},   {"seek 50 1", false, 0, 0, 0, 1, 0.5f, 3, 1},
        {"seek 90 2", true, 10, 0, 0, 1, 90.0f, 1, 5}, {"seek 5 2", true, 10, 0, 0, 1, 5.0f, 1, 4},
        {"seek 10", true, 0, 2.0f, 1, 1, 12.0f, 1, 5}, {"seek -10 0", true, 0, 0, 3, 1, -10.0f, 3, 4},
        {"pause", true, 0, 0, 0, 1, 0, 0, 2},          {"quit", true, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PlayerContext context;
        VideoStreamHeader header;
        header.pts = c.video_pts;
        context.video_header = c.video ? &header : nullptr;
        seek_target = c.target_before;
        seek_mode = c.mode_before;
        PlayerCommand *command = cmd_parse(c.text);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(play_execute_command(&context, command), c.handled);
        cmd_free(command);
        EXPECT_FLOAT_EQ(seek_target, c.target);
        EXPECT_EQ(seek_mode, c.mode);
        EXPECT_EQ(context.pause_state, c.pause_state);
    }
    seek_target = 0;
    seek_mode = 0;
}

float quarter_second() {
    return 0.25f;
}

TEST(PlayLoop, PositionIsPublishedByThePlayerAndCopiedWhileRunning) {
    AudioOutputDriver output{};
    output.get_delay = quarter_second;
    DemuxStream ds;
    ds.pts = 10;
    ds.bytes_since_pts = 44100;
    ds.current_length = 1000;
    ds.read_pos = 200;  // 800 bytes of the packet not yet read
    AudioStreamHeader header;
    header.input_buffer_fill = 100;
    header.output_bps = 176400;
    header.decode_buffer_fill = 17640;  // 0.1 s
    header.output_buffer_fill = 35280;  // 0.2 s at the output's rate
    AudioOutputParams saved = ao_params;
    ao_params.bps = 176400;
    player_ctx = PlayerContext{};
    player_ctx.audio_header = &header;
    player_ctx.audio_ds = &ds;
    player_ctx.audio_output = &output;
    player_state_reset();

    struct Case {
        const char *name;
        double pts;
        int input_bps;
        double expected;
    } cases[] = {
        {"from the demux stream", no_pts_value, 4320, 10 + 43200.0 / 4320 - 0.1 - 0.2 - 0.25},
        {"without an input rate", no_pts_value, 0, 10 - 0.1 - 0.2 - 0.25},
        {"from the decoder's time stamp", 5.0, 4320, 5 + 176400.0 / 176400 - 0.1 - 0.2 - 0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        header.pts = c.pts;
        header.pts_bytes = 176400;
        header.input_bps = c.input_bps;
        play_publish_position();
        EXPECT_NEAR(play_position_published.load(), c.expected, 1e-6);
        play_position.store(-1.0);
        player_running.store(0);
        play_update_position();
        EXPECT_EQ(play_position.load(), -1.0) << "nothing changes between files";
        player_running.store(1);
        play_update_position();
        EXPECT_NEAR(play_position.load(), c.expected, 1e-6);
    }

    // The stream kept the times of the packets it gave: the bytes the decoder holds undecoded
    // count back to the packet its reading stands in, not at the input's rate (a variable-rate MP3
    // whose first frame's rate is seven times the rest's would put the position a second ahead).
    header.pts = no_pts_value;
    header.input_bps = 28000;
    ds.bytes_taken = 50000;  // the reading stands at 50000 - 800 - 100 = 49100
    ds.packet_starts = {{48000, 9.0}, {49000, 9.5}, {49500, 9.75}};
    play_publish_position();
    EXPECT_NEAR(play_position_published.load(), 9.5 + 100.0 / 28000 - 0.1 - 0.2 - 0.25, 1e-6);
    ds.packet_starts = {{49100, 9.6}};
    play_publish_position();
    EXPECT_NEAR(play_position_published.load(), 9.6 - 0.1 - 0.2 - 0.25, 1e-6) << "at a packet's start";
    ds.packet_starts.clear();

    VideoStreamHeader video;
    video.pts = 42.5;
    player_ctx.video_header = &video;
    play_publish_position();
    play_update_position();
    EXPECT_EQ(play_position.load(), 42.5);

    // Times that count a start the length leaves out (ASF's preroll, which its open gives as the
    // origin) show on the length's clock.
    Demuxer demuxer;
    demuxer.position_origin = 3.0;
    player_ctx.demuxer = &demuxer;
    play_publish_position();
    EXPECT_EQ(play_position_published.load(), 39.5);
    video.pts = 1.0;
    play_publish_position();
    EXPECT_EQ(play_position_published.load(), 0.0);
    player_ctx.video_header = nullptr;
    header.pts = 5.0;
    play_publish_position();
    EXPECT_NEAR(play_position_published.load(), 5 + 1.0 - 0.1 - 0.2 - 0.25 - 3.0, 1e-6);
    player_ctx.demuxer = nullptr;
    player_ctx.video_header = &video;
    video.pts = 42.5;
    play_publish_position();

    player_ctx = PlayerContext{};
    play_publish_position();
    EXPECT_EQ(play_position_published.load(), 42.5) << "without a track nothing changes";
    ao_params = saved;
    player_state_reset();
}
}  // namespace
