// Starting playback from a screen, with the real engine behind the player screen: the refused
// path, the movie player for MP4 and MOV, and a run that never overlaps the one before it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/mp4_player_controller.h"
#include "app/player_controller.h"
#include "app/player_start.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "platform/backend/headless/headless_display.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/uikit/ui_display.h"
#include "tests/support/app_player_fixture.h"

namespace {

// As the file manager and the streams tab send a path.
constexpr auto file_markers = PLAYER_FILE_MP4_MARKERS;
constexpr auto stream_markers = PLAYER_STREAM_MP4_MARKERS;

ui::UIViewController *caller() {
    return tab_bar_controller.get();
}

class PlayerStartTest : public AppPlayerTest {};

TEST_F(PlayerStartTest, PathOver256BytesIsRefusedAndOpensNothing) {
    std::string path = root + "/" + std::string(300, 'a') + ".avi";
    EXPECT_FALSE(ui_start_playback(caller(), path, file_markers));
    EXPECT_FALSE(ui_start_playback(caller(), path + ".mov", file_markers));
    EXPECT_FALSE(player_controller);
    EXPECT_EQ(caller()->modalViewController(), nullptr);
    EXPECT_FALSE(player_busy());
    EXPECT_EQ(player_current_path(), "");
}

TEST_F(PlayerStartTest, MarkersOfTheCallerChooseTheMoviePlayer) {
    struct Case {
        const char *name;
        std::initializer_list<const char *> markers;
        bool movie;
    } cases[] = {
        {"clip.mov", file_markers, true},
        {"clip.MP4", stream_markers, true},
        // The streams tab does not test ".mp4": such a path goes to the engine.
        {"clip.mp4", stream_markers, false},
        {"clip.avi", file_markers, false},
    };
    for (const Case &c : cases) {
        std::string path = placeMedia("e2e_xvid_mp3.avi", c.name);
        ASSERT_TRUE(ui_start_playback(caller(), path, c.markers)) << c.name;
        auto *movie = dynamic_cast<Mp4PlayerController *>(caller()->modalViewController());
        EXPECT_EQ(movie != nullptr, c.movie) << c.name;
        EXPECT_EQ(player_controller != nullptr, !c.movie) << c.name;
        if (movie) {
            EXPECT_EQ(movie->mMovieURL->absoluteString(), "file://" + path) << c.name;
            caller()->dismissModalViewControllerAnimated(false);
        } else {
            app_stop_player_thread();
            EXPECT_FALSE(player_controller) << c.name;
        }
    }
}

TEST_F(PlayerStartTest, MoviePlayerStartsOnceDespiteTheDoubleNoticeAndClosesAtTheEnd) {
    std::string path = placeMedia("e2e_h264_aac.mp4", "clip.mov");
    ASSERT_TRUE(ui_start_playback(caller(), path, file_markers));
    ns::Ref<Mp4PlayerController> movie = dynamic_cast<Mp4PlayerController *>(caller()->modalViewController());
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie_preload_seen, 0);
    ASSERT_TRUE(runUntil([&] { return movie->mMoviePlayer->isPlaying(); }, 5));
    EXPECT_EQ(movie_preload_seen, 1);
    EXPECT_FALSE(movie->timer);
    EXPECT_EQ(player_running.load(), 0);
    ASSERT_TRUE(runUntil([&] { return caller()->modalViewController() == nullptr; }, 10));
    EXPECT_GT(movie->mMoviePlayer->picturesShown(), 10);
    EXPECT_EQ(player_running.load(), 0);
}

TEST_F(PlayerStartTest, UnloadableMovieClosesShortlyAfterPreloading) {
    ASSERT_TRUE(ui_start_playback(caller(), root + "/missing.MOV", file_markers));
    ns::Ref<Mp4PlayerController> movie = dynamic_cast<Mp4PlayerController *>(caller()->modalViewController());
    ASSERT_TRUE(movie);
    ASSERT_TRUE(runUntil([&] { return movie_preload_seen == 1; }, 5));
    EXPECT_TRUE(movie->timer);
    EXPECT_FALSE(movie->mMoviePlayer->isPlaying());
    ASSERT_TRUE(runUntil([&] { return caller()->modalViewController() == nullptr; }, 5));
}

TEST_F(PlayerStartTest, NetworkUrlsStayUrlsForTheMoviePlayer) {
    EXPECT_EQ(movie_url_for_path("http://example.com/a.MOV")->absoluteString(), "http://example.com/a.MOV");
    EXPECT_EQ(movie_url_for_path("/var/mobile/Media/a.mov")->absoluteString(),
              "file:///var/mobile/Media/a.mov");
}

// Keeps, for each screen presented, the share of its pixels that are (nearly) white.
struct WhiteShares : ui::DisplayBackend {
    void present(const cg::Canvas &canvas) override {
        size_t white = 0;
        for (uint32_t pixel : canvas.pixels)
            if ((pixel & 0xFF) > 0xE0 && (pixel >> 8 & 0xFF) > 0xE0 && (pixel >> 16 & 0xFF) > 0xE0) white++;
        shares.push_back(canvas.pixels.empty() ? 0 : double(white) / double(canvas.pixels.size()));
    }
    bool hasWindow() const override { return false; }
    std::vector<double> shares;
};

// From the start of a movie to its first picture the screen is black: the tab beneath (the
// browser's white page) does not show through while the movie loads.
TEST_F(PlayerStartTest, MovieScreenShowsNoWhiteBeforeItsFirstPicture) {
    std::string path = placeMedia("e2e_h264_aac.mp4", "clip.mov");
    runUntil([] { return false; }, 0.1);
    auto backend = std::make_unique<WhiteShares>();
    WhiteShares *screens = backend.get();
    ui::Display::shared().setBackend(std::move(backend));
    ASSERT_TRUE(ui_start_playback(caller(), path, file_markers));
    ns::Ref<Mp4PlayerController> movie = dynamic_cast<Mp4PlayerController *>(caller()->modalViewController());
    ASSERT_TRUE(movie);
    // The screen as drawn before the movie has preloaded, as a draw asked for before the start
    // (the application's first, when it starts with a movie) draws it.
    ui::Display::shared().composite();
    ASSERT_TRUE(runUntil([&] { return movie->mMoviePlayer->picturesShown() > 0; }, 10));
    std::vector<double> before_picture = screens->shares;
    ASSERT_TRUE(runUntil([&] { return screens->shares.size() > before_picture.size(); }, 5));
    ASSERT_FALSE(before_picture.empty());
    for (size_t i = 0; i < before_picture.size(); i++) EXPECT_LT(before_picture[i], 0.05) << "screen " << i;
    close_movie_player(caller());
    ui::useHeadlessDisplay();
}

// A second start while a run still plays stops that run and waits for it, so that two runs
// never share the engine; the first run's end closes only its own screen.
TEST_F(PlayerStartTest, ANewStartEndsTheRunBeforeIt) {
    std::string first = placeMedia("app_xvid_mp3_8s.avi", "first.avi");
    std::string second = placeMedia("app_xvid_mp3_8s.avi", "second.avi");
    ASSERT_TRUE(ui_start_playback(caller(), first, file_markers));
    ns::Ref<TovimarPlayerController> first_screen = player_controller;
    ASSERT_TRUE(runUntil([] { return player_is_running() != 0; }));

    ASSERT_TRUE(ui_start_playback(caller(), second, file_markers));
    ns::Ref<TovimarPlayerController> second_screen = player_controller;
    EXPECT_NE(first_screen, second_screen);
    EXPECT_FALSE(first_screen->view()->superview());
    EXPECT_EQ(second_screen->view()->superview(), app_window);
    ASSERT_TRUE(runUntil([] { return player_is_running() != 0; }));
    EXPECT_EQ(player_current_path(), second);
    EXPECT_EQ(player_controller, second_screen);
}

}  // namespace
