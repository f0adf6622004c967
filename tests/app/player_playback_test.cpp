// Whole playbacks started from a screen with the real engine behind the player screen: the
// one-second texts, turning the picture, subtitles beside the movie on the labels, the visualiser
// taps of an audio file, the screen closing by itself at the end, and suspending while a file
// plays. The screen is written to PNG in portrait and landscape (app-snapshots/ in the test folder).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/player_bridges.h"
#include "app/player_controller.h"
#include "app/player_start.h"
#include "app/screen_view.h"
#include "app/settings_view_controller.h"
#include "app/tovimar_app.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/foundation/run_loop.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"
#include "subtitles/osd.h"
#include "tests/support/app_player_fixture.h"

namespace {

// Counts the hand-overs that clear the labels, then hands on to the player screen.
std::atomic<int> clear_calls{0};
void counting_show_lines(int count, char **lines) {
    if (count == 0 && !lines) clear_calls.fetch_add(1);
    player_show_subtitle_lines(count, lines);
}

cg::Canvas snapshot_canvas(ui::Simulator &sim, const std::string &name) {
    std::filesystem::create_directories("app-snapshots");
    std::string path = "app-snapshots/" + name;
    cg::Canvas canvas;
    EXPECT_TRUE(sim.snapshot(path)) << path;
    EXPECT_EQ(cg::readPNG(path, &canvas), 0) << path;
    return canvas;
}

// Pixels that are not black inside the rectangle of the screen.
int lit_pixels(const cg::Canvas &canvas, int x0, int y0, int x1, int y1) {
    int lit = 0;
    for (int y = y0; y < y1 && y < canvas.height; y++)
        for (int x = x0; x < x1 && x < canvas.width; x++)
            if ((canvas.at(x, y) & 0xFFFFFF) != 0) lit++;
    return lit;
}

// What the seek slider held when it was let go: the screen's timer sets it to the position
// afterwards.
struct SliderRelease : ns::Object {
    ui::UISlider *slider = nullptr;
    float value = -1;
    void valueChanged(ns::Object *) { value = slider->value(); }
};

class PlayerPlaybackTest : public AppPlayerTest {
  protected:
    bool start(const std::string &path) {
        if (!ui_start_playback(tab_bar_controller.get(), path, PLAYER_FILE_MP4_MARKERS)) return false;
        screen = player_controller;
        return screen && runUntil([] { return player_is_running() != 0; });
    }
    // The same with the Settings tab's TV-out switch on while the player screen is built.
    bool startOnTv(const std::string &path) {
        if (!settings_controller) return false;
        settings_controller->tvoutControl->setValue(1);
        bool started = start(path);
        settings_controller->tvoutControl->setValue(0);
        return started;
    }
    void TearDown() override {
        screen = nullptr;
        AppPlayerTest::TearDown();
    }
    ns::Ref<TovimarPlayerController> screen;
};

TEST_F(PlayerPlaybackTest, AviShowsItsTimesTurnsOnTapAndClosesWhenTheRunEnds) {
    std::string path = placeMedia("app_xvid_mp3_8s.avi", "film.avi");
    ASSERT_TRUE(start(path));
    EXPECT_EQ(screen->view()->superview(), app_window);
    ASSERT_TRUE(runUntil([&] { return screen->time->text() == "00:01"; }, 10)) << screen->time->text();
    EXPECT_EQ(screen->duration->text(), "/ 00:08");
    EXPECT_GT(screen->seekSlider->value(), 0.1f);
    EXPECT_EQ(screen->seekSlider->superview(), screen->topToolbar.get());
    ns::Ref<ns::NSTimer> timer = screen->timer;

    cg::Canvas portrait = snapshot_canvas(sim, "player-portrait.png");
    // The 176 x 144 picture stands unscaled in the middle of the screen; the bars above and below.
    EXPECT_GT(lit_pixels(portrait, 72, 168, 248, 312), 176 * 144 / 2);
    EXPECT_EQ(lit_pixels(portrait, 0, 160, 60, 300), 0);
    EXPECT_EQ(lit_pixels(portrait, 0, 330, 320, 380), 0);

    sim.tap({160, 200});
    EXPECT_EQ(screen_landscape.load(), 1);
    EXPECT_EQ(screen->viewShow, 0);
    // Turned, the picture stands on its side: 144 wide and 176 high in the middle.
    auto turned = [](const cg::Canvas &canvas) {
        return lit_pixels(canvas, 90, 314, 230, 326) > 140 * 12 / 2 &&
               lit_pixels(canvas, 74, 170, 86, 310) == 0;
    };
    ASSERT_TRUE(runUntil(
        [&] {
            sim.settle();
            return turned(ui::Display::shared().canvas());
        },
        5));
    cg::Canvas landscape = snapshot_canvas(sim, "player-landscape.png");
    EXPECT_TRUE(turned(landscape));
    EXPECT_FALSE(turned(portrait));

    ASSERT_TRUE(runUntil([] { return !player_controller; }, 30));
    EXPECT_EQ(player_dismissed_by_engine, 1);
    EXPECT_FALSE(screen->view()->superview());
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(screen_landscape.load(), 0);
    ASSERT_TRUE(runUntil([] { return !player_busy(); }, 5));
    EXPECT_EQ(player_current_path(), "");
}

TEST_F(PlayerPlaybackTest, SrtBesideTheMovieShowsEachLineInItsIntervalAndClearsOnceAfter) {
    std::string path = placeMedia("e2e_xvid_mp3.avi", "film.avi");
    write_file(root + "/film.srt",
               "1\r\n00:00:00,300 --> 00:00:01,200\r\nHello there\r\n\r\n"
               "2\r\n00:00:01,700 --> 00:00:02,400\r\nSecond one\r\non two lines\r\n\r\n");
    clear_calls = 0;
    ASSERT_TRUE(ui_start_playback(tab_bar_controller.get(), path, PLAYER_FILE_MP4_MARKERS));
    osd_bridge_install(counting_show_lines);
    screen = player_controller;
    ASSERT_TRUE(screen);

    struct Seen {
        std::string sub1, sub2, sub3;
        double at;
    };
    std::vector<Seen> seen;
    bool snapped = false;
    int lit_with_line = 0;
    runUntil(
        [&] {
            if (!player_controller) return true;
            Seen now{screen->sub1->text(), screen->sub2->text(), screen->sub3->text(),
                     play_position_published.load()};
            if (seen.empty() || now.sub1 != seen.back().sub1 || now.sub2 != seen.back().sub2 ||
                now.sub3 != seen.back().sub3)
                seen.push_back(now);
            if (!snapped && now.sub1 == "Hello there") {
                cg::Canvas canvas = snapshot_canvas(sim, "player-subtitle.png");
                lit_with_line = lit_pixels(canvas, 0, 294, 320, 324);
                snapped = true;
            }
            return false;
        },
        15);
    ASSERT_FALSE(player_controller);
    std::string states;
    for (const Seen &s : seen)
        states += "[" + s.sub1 + "|" + s.sub2 + "|" + s.sub3 + "@" + std::to_string(s.at) + "]";
    auto at = [&](const std::string &a, const std::string &b, const std::string &c) {
        return std::find_if(seen.begin(), seen.end(),
                            [&](const Seen &s) { return s.sub1 == a && s.sub2 == b && s.sub3 == c; });
    };
    auto hello = at("Hello there", "", "");
    auto second = at("", "Second one", "on two lines");
    ASSERT_NE(hello, seen.end()) << states;
    ASSERT_NE(second, seen.end()) << states;
    EXPECT_LT(hello, second) << states;
    // Each shows within its interval (the position lags the picture by at most a frame or so).
    EXPECT_GE(hello->at, 0.2) << states;
    EXPECT_LE(hello->at, 1.2) << states;
    EXPECT_GE(second->at, 1.6) << states;
    EXPECT_LE(second->at, 2.4) << states;
    // Cleared between the two and after the second.
    EXPECT_NE(at("", "", ""), seen.end()) << states;
    EXPECT_EQ(seen.back().sub2, "") << states;
    EXPECT_EQ(clear_calls.load(), 2) << states;
    EXPECT_TRUE(snapped);
    EXPECT_GT(lit_with_line, 100);
}

// With the TV output on the picture goes to the TV window while the phone keeps the controls and
// the subtitle labels; a drag of the seek thumb seeks to where it is let go. The sound plays only
// as the test lets it and the pictures keep its pace, so the position stands where the file
// starts until the drag moves it, however fast the machine.
TEST_F(PlayerPlaybackTest, WithTvOutputADragOnTheSeekSliderSeeksWhereItEnds) {
    ASSERT_TRUE(audio_queue_set_sink("manual"));
    std::string path = placeMedia("app_xvid_mp3_8s.avi", "film.avi");
    write_file(root + "/film.srt", "1\r\n00:00:00,000 --> 00:00:09,000\r\nOn the phone\r\n\r\n");
    ASSERT_TRUE(startOnTv(path));
    EXPECT_EQ(tv_out_mode.load(), 1);
    ASSERT_TRUE(ui::Display::shared().externalWindow());
    ASSERT_TRUE(runUntil([&] { return screen->seekSlider->superview() == screen->topToolbar.get(); }, 60));
    ASSERT_TRUE(runUntil([&] { return screen->sub1->text() == "On the phone"; }, 60));
    EXPECT_EQ(screen->sub1->window(), app_window);
    // No sound has played: the pictures wait for it within the first second.
    ASSERT_LT(play_position_published.load(), 1.0);

    // The thumb at the start (the slider lies at x 60..315 on the bar at y 20), dragged to 3/4.
    auto release = ns::make<SliderRelease>();
    release->slider = screen->seekSlider.get();
    screen->seekSlider->addTarget_action_forControlEvents(release.get(), SEL_OF(SliderRelease, valueChanged),
                                                          ui::UIControlEventValueChanged);
    cg::CGRect track = screen->seekSlider->frame();
    double y = 20 + track.origin.y + track.size.height / 2;
    double end_x = track.origin.x + 11 + 0.755 * (track.size.width - 22);
    sim.swipe({track.origin.x + 12, y}, {end_x, y});
    screen->seekSlider->removeTarget_action_forControlEvents(release.get(), ui::UIControlEventValueChanged);
    EXPECT_NEAR(release->value, 0.755f, 0.01f);
    // 75.5 % of eight seconds, which only the seek reaches while the sound stands still; the
    // pictures go no further than they went from the start.
    ASSERT_TRUE(runUntil([] { return play_position_published.load() >= 5.5; }, 60))
        << play_position_published.load();
    EXPECT_LT(play_position_published.load(), 7.0);
    sim.settle();
    std::filesystem::create_directories("app-snapshots");
    EXPECT_EQ(ui::Display::shared().snapshotExternalPNG("app-snapshots/player-tv-out-tv.png"), 0);
    snapshot_canvas(sim, "player-tv-out-phone.png");
    // The whole 11:9 picture on the TV, with equal black bands left and right.
    cg::Canvas tv;
    ASSERT_EQ(cg::readPNG("app-snapshots/player-tv-out-tv.png", &tv), 0);
    int left = tv.width, right = -1;
    for (int y = 0; y < tv.height; y++)
        for (int x = 0; x < tv.width; x++)
            if ((tv.at(x, y) & 0xFFFFFF) != 0) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GT(right, left);
    EXPECT_NEAR(left, tv.width - 1 - right, 2) << "picture at columns " << left << ".." << right;
    EXPECT_GT(left, 50);
    // The rest of the sound plays, and the screen closes at the end.
    ASSERT_TRUE(runUntil(
        [] {
            audio_queue_manual_complete(4);
            return !player_controller;
        },
        60));
}

// With the TV output on, the visualiser of a sound file draws for the TV's surface: its bars
// stand whole in the middle of the TV picture.
TEST_F(PlayerPlaybackTest, WithTvOutputTheVisualiserShowsOnTheTv) {
    ASSERT_TRUE(startOnTv(placeMedia("e2e_tone.mp3", "tone.mp3")));
    EXPECT_EQ(audio_only_mode.load(), 1);
    struct Box {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
        int width() const { return right - left + 1; }
    } bars;
    auto look = [&] {
        sim.settle();
        const cg::Canvas &tv = ui::Display::shared().externalCanvas();
        bars = Box();
        for (int y = 0; y < tv.height; y++)
            for (int x = 0; x < tv.width; x++)
                if ((tv.at(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                    bars.left = std::min(bars.left, x), bars.right = std::max(bars.right, x);
                    bars.top = std::min(bars.top, y), bars.bottom = std::max(bars.bottom, y);
                }
        // Forty bars of the tone across 316 of the surface's columns, some 290 on the TV.
        return bars.width() > 250;
    };
    ASSERT_TRUE(runUntil(look, 10)) << "bars over " << bars.width() << " columns";
    std::filesystem::create_directories("app-snapshots");
    EXPECT_EQ(ui::Display::shared().snapshotExternalPNG("app-snapshots/player-tv-out-visualiser.png"), 0);
    // The middle of the bars is the middle of the TV; they rise from its middle row.
    EXPECT_NEAR(bars.left + bars.right, 719, 8) << bars.left << ".." << bars.right;
    EXPECT_LT(bars.bottom, 241);
    EXPECT_GT(bars.bottom, 230);
    screen->closeItem->activate();
    ASSERT_TRUE(runUntil([] { return !player_busy(); }, 5));
}

// Paused, a seek by the slider plays on from where it lands, and the button shows the pause face
// while the clock runs.
TEST_F(PlayerPlaybackTest, SeekWhilePausedPlaysOnAndTheButtonShowsIt) {
    std::string path = placeMedia("app_xvid_mp3_8s.avi", "film.avi");
    ASSERT_TRUE(start(path));
    ASSERT_TRUE(runUntil([&] { return screen->seekSlider->superview() == screen->topToolbar.get(); }, 10));
    ASSERT_TRUE(sim.tapView(screen->pause.get()));
    ASSERT_TRUE(runUntil([] { return player_paused.load() == 1; }, 10));
    ASSERT_TRUE(runUntil([&] { return screen->play->superview() == screen->overlayView.get(); }, 3));
    ASSERT_LT(play_position.load(), 4.0) << "too late to see the seek";

    screen->seekSlider->setValue(0.5f);
    screen->seekSlider->sendActionsForControlEvents(ui::UIControlEventValueChanged);
    ASSERT_TRUE(runUntil([] { return player_paused.load() == 0 && play_position.load() >= 4.0; }, 10));
    double landed = play_position.load();
    ASSERT_TRUE(runUntil([&] { return play_position.load() >= landed + 1.0; }, 10)) << "the clock stands";
    EXPECT_EQ(screen->pause->superview(), screen->overlayView.get());
    EXPECT_FALSE(screen->play->superview());
    ASSERT_TRUE(runUntil([] { return !player_controller; }, 30));
}

TEST_F(PlayerPlaybackTest, AudioOnlyFileTapsAdvanceTheVisualiserAndCloseStopsTheRun) {
    std::string path = placeMedia("e2e_tone.mp3", "tone.mp3");
    ASSERT_TRUE(start(path));
    EXPECT_EQ(audio_only_mode.load(), 1);
    int before = visualizer_style.load();
    sim.tap({160, 200});
    sim.tap({160, 250});
    EXPECT_EQ(visualizer_style.load(), before + 2);
    EXPECT_EQ(screen->viewShow, 1);
    EXPECT_EQ(screen_landscape.load(), 0);
    screen->closeItem->activate();
    EXPECT_FALSE(player_controller);
    EXPECT_EQ(req_stop.load(), 1);
    ASSERT_TRUE(runUntil([] { return !player_busy(); }, 5));
}

TEST_F(PlayerPlaybackTest, SuspendWhilePlayingEndsTheRunThenWritesTheLists) {
    std::string path = placeMedia("e2e_xvid_mp3.avi", "film.avi");
    playlist_add_item("film", path.c_str());
    ASSERT_TRUE(start(path));
    application->applicationSuspend(nullptr);
    EXPECT_TRUE(application->isTerminated());
    EXPECT_FALSE(player_busy());
    EXPECT_FALSE(player_controller);
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "#film\r\n" + path + "\r\n");
    EXPECT_EQ(playlist_count_entries(), 0);
}

// A second press of the home button (Esc again, a signal, a display gone) that comes while the
// first waits for the playback to end finishes the suspension: the lists are written once, as
// they were, not again once emptied; nor by a press after the end.
TEST_F(PlayerPlaybackTest, ASecondHomeWhileTheFirstEndsThePlaybackKeepsTheLists) {
    std::string path = placeMedia("e2e_xvid_mp3.avi", "film.avi");
    playlist_add_item("film", path.c_str());
    ASSERT_TRUE(start(path));
    int homes = 0;
    ns::RunLoop::main().post([&] {
        homes++;
        ui::deliverKey(ui::Key::Home);
    });
    ui::deliverKey(ui::Key::Home);
    EXPECT_EQ(homes, 1);  // it came while the first waited
    EXPECT_TRUE(application->isTerminated());
    EXPECT_FALSE(player_busy());
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "#film\r\n" + path + "\r\n");
    ui::deliverKey(ui::Key::Home);
    EXPECT_EQ(read_file(real_path(PLAYLIST_FILE_PATH)), "#film\r\n" + path + "\r\n");
}

}  // namespace
