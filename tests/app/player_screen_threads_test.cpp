// The player screen as a person sees and drives it: its controls and the commands they send,
// the taps on the picture, the subtitle labels, and whole playbacks with the real engine behind
// it (times, turning the picture, closing at the end, subtitles beside the movie), with PNG
// snapshots of the screen.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/about_view_controller.h"
#include "app/player_bridges.h"
#include "app/player_controller.h"
#include "app/player_start.h"
#include "app/screen_view.h"
#include "app/settings_view_controller.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"
#include "output/visualiser.h"
#include "platform/celestial/system_volume.h"
#include "platform/mediaplayer/mp_movie_player.h"
#include "platform/quartz/png_file.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"
#include "platform/uikit/ui_font.h"
#include "stream/cache.h"
#include "subtitles/osd.h"
#include "tests/support/app_player_fixture.h"

namespace {

// The commands waiting in the engine's queue, as text ("seek 43 1", "quit"), emptying it.
std::vector<std::string> queued_commands() {
    // Works by draining: each call takes out what is waiting, so a second call reports just the
    // commands sent since the first. The tests rely on this to check one step or one table row at
    // a time.
    std::vector<std::string> texts;
    // A null from cmdq_get() ends the loop. The commands come out in queue order, so the expected
    // lists below are also a check of the order of sending.
    while (PlayerCommand *command = cmdq_get(0)) {
        std::string text = command->name;
        for (int i = 0; i < command->argument_count; i++) {
            const CommandArg &argument = command->arguments[i];
            if (argument.type == CMD_ARG_INT) text.append(" ").append(std::to_string(argument.value.i));
            // The cast drops the fraction, so 43.7 reads as 43 and an expected text needs no
            // decimals. An argument that is neither int nor float adds nothing to the text.
            if (argument.type == CMD_ARG_FLOAT)
                text.append(" ").append(std::to_string(static_cast<int>(argument.value.f)));
        }
        texts.push_back(text);
        // A command taken from the queue belongs to the caller. It is freed after its name and
        // arguments have been copied into the text.
        cmd_free(command);
    }
    return texts;
}

// True for a direct child only. A view taken off the screen has no superview, so the same call
// also tells which of two swapped buttons is attached.
bool shows(ui::UIView *parent, ui::UIView *child) {
    return child->superview() == parent;
}

// A player screen on the window with no playback run behind it; the test plays the engine's
// part by setting its published values.
class PlayerScreenTest : public AppPlayerTest {
  protected:
    void SetUp() override {
        AppPlayerTest::SetUp();
        // Drops whatever an earlier test left in the queue, so that the exact command lists
        // compared in the tests hold just what this screen sends.
        cmdq_clear_before(UINT64_MAX);
        // Building the controller also makes it the global player_controller, which the ui_
        // functions called by the tests act on. Its view still has to be put on the window by
        // hand, as the next line does.
        screen = ns::make<TovimarPlayerController>();
        app_window->addSubview(screen->view());
        sim.settle();
    }
    void TearDown() override {
        // A test that closed the screen itself has already cleared player_controller, hence the
        // check. Dismissing comes before the reference is dropped, and the queue is cleared last
        // so that nothing sent on the way out reaches the next test.
        if (player_controller) player_controller->dismissController();
        screen = nullptr;
        cmdq_clear_before(UINT64_MAX);
        AppPlayerTest::TearDown();
    }
    // Makes the screen believe a file is playing: a current path, the running flag and the
    // audio-only flag. Without it the buttons and the taps on the picture have no effect. The
    // ASSERT leaves just this helper when it fails, not the calling test.
    void playing(const char *path, bool audio_only = false) {
        ASSERT_TRUE(player_set_current_path(path));
        player_running.store(1);
        audio_only_mode.store(audio_only ? 1 : 0);
    }
    // Keeps the controller alive after a close has cleared player_controller, so a test can still
    // look at the views of a dismissed screen.
    ns::Ref<TovimarPlayerController> screen;
};

// Each row holds two independent inputs, a position for player_time_text() and a length for
// player_duration_text(). Fractions are cut, not rounded: 3725.9 is 1 h, 2 min and 5.9 s and shows
// 1:02:05, and 59.99 stays at 00:59. The hours appear at exactly 3600 and are not padded or
// capped, so 360000 seconds give 100:00:00.
TEST(PlayerScreenTexts, PositionAndDurationShowHoursFromOneHourOn) {
    struct Case {
        double position;
        const char *time;
        int length;
        const char *duration;
    } cases[] = {
        {3725.9, "1:02:05", 59, "/ 00:59"},     {0.0, "00:00", 0, "/ 00:00"},
        {59.99, "00:59", 3661, "/ 1:01:01"},    {600.0, "10:00", 7199, "/ 1:59:59"},
        {3599.99, "59:59", 3599, "/ 59:59"},    {3600.0, "1:00:00", 3600, "/ 1:00:00"},
        {3668.4, "1:01:08", 3900, "/ 1:05:00"}, {36000.0, "10:00:00", 360000, "/ 100:00:00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(player_time_text(c.position), c.time) << c.position;
        EXPECT_EQ(player_duration_text(c.length), c.duration) << c.length;
    }
}

TEST_F(PlayerScreenTest, BuildsItsControlsAndBecomesTheLiveScreen) {
    EXPECT_EQ(player_controller, screen);
    EXPECT_EQ(player_dismissed_by_engine, 0);
    EXPECT_EQ(screen->view(), screen->deepView.get());
    EXPECT_EQ(screen->deepView->backgroundColor(), 0x000000u);
    EXPECT_EQ(screen_view->superview(), screen->deepView.get());
    EXPECT_TRUE(shows(screen->overlayView.get(), screen->pause.get()));
    // The play button exists but is not attached, since play and pause take turns in the same
    // overlay. The off faces of repeat and random stand in the top bar in the same way.
    EXPECT_FALSE(screen->play->superview());
    EXPECT_TRUE(shows(screen->topToolbar.get(), screen->norepeat.get()));
    EXPECT_TRUE(shows(screen->topToolbar.get(), screen->norandom.get()));
    EXPECT_FALSE(screen->about->superview());
    // The seek slider is built now but joins the top bar at a timer tick while a file plays, as
    // TimerShowsTimesSliderAndCacheFill checks.
    EXPECT_FALSE(screen->seekSlider->superview());
    EXPECT_TRUE(shows(screen->deepView.get(), screen->sub1.get()));
    EXPECT_FALSE(screen->sub4->superview());
    EXPECT_EQ(screen->title->text(), "tovimar");
    EXPECT_FLOAT_EQ(screen->volumeSlider->value(), 0.5f);
    EXPECT_TRUE(sim.labelVisible("tovimar"));
}

TEST_F(PlayerScreenTest, ButtonsSetTheirRequestAndSendOneQuitOnlyWhileAFilePlays) {
    // Pairs a button's handler with the request flag it must set. The handler is called through a
    // member pointer, so the test needs no tap and no place on the screen.
    struct Case {
        void (TovimarPlayerController::*button)();
        std::atomic<int> *request;
    } cases[] = {
        {&TovimarPlayerController::nextSelected, &req_next},
        {&TovimarPlayerController::previousSelected, &req_prev},
        {&TovimarPlayerController::stopSelected, &req_stop},
    };
    for (const Case &c : cases) {
        c.request->store(0);
        // First with no run behind the screen: the press must leave both the flag and the queue
        // alone, or a stale request would meet the next playback.
        player_running.store(0);
        (screen.get()->*c.button)();
        EXPECT_EQ(c.request->load(), 0);
        EXPECT_TRUE(queued_commands().empty());
        playing("/var/mobile/Media/a.avi");
        (screen.get()->*c.button)();
        EXPECT_EQ(c.request->load(), 1);
        // The flag says what is to come after the file and the quit ends it, so both are needed,
        // and the quit exactly once. Reading the queue here also empties it for the next row.
        EXPECT_EQ(queued_commands(), std::vector<std::string>{"quit"});
        c.request->store(0);
    }
}

TEST_F(PlayerScreenTest, PauseAndPlaySwapFacesAndEachSendsPause) {
    playing("/var/mobile/Media/a.avi");
    // No engine answers in this test, so the swap seen after the tap is made by the screen itself
    // at once. The play button has no command of its own: both faces send "pause".
    ASSERT_TRUE(sim.tapView(screen->pause.get()));
    EXPECT_TRUE(shows(screen->overlayView.get(), screen->play.get()));
    EXPECT_FALSE(screen->pause->superview());
    ASSERT_TRUE(sim.tapView(screen->play.get()));
    EXPECT_TRUE(shows(screen->overlayView.get(), screen->pause.get()));
    EXPECT_EQ(queued_commands(), (std::vector<std::string>{"pause", "pause"}));
}

// The engine leaves a pause for any command: after a seek, or a move to another entry, it plays,
// and the button shows the pause face again; a pause or resume of the engine that the screen
// did not ask for shows at the next tick.
TEST_F(PlayerScreenTest, ButtonFollowsTheEnginesPauseAfterEveryCommand) {
    // Returns true while the pause button is attached, which is the face for a running clock. The
    // EXPECT_NE inside also fails if both buttons are attached, or neither.
    auto playing_face = [&] {
        bool pause_shown = shows(screen->overlayView.get(), screen->pause.get());
        EXPECT_NE(pause_shown, shows(screen->overlayView.get(), screen->play.get()));
        return pause_shown;
    };
    // Each list of expected commands starts with "pause" because the loop taps the pause button
    // before it runs the row's own action.
    struct Case {
        const char *name;
        std::function<void()> command;
        std::vector<std::string> sent;
    } cases[] = {
        {"seek slider",
         [&] {
             screen->seekSlider->setValue(0.5f);
             screen->seekSlider->sendActionsForControlEvents(ui::UIControlEventValueChanged);
         },
         {"pause", "seek 50 1"}},
        {"previous", [&] { ASSERT_TRUE(sim.tapView(screen->prev.get())); }, {"pause", "quit"}},
        {"next", [&] { ASSERT_TRUE(sim.tapView(screen->next.get())); }, {"pause", "quit"}},
    };
    for (const Case &c : cases) {
        playing("/var/mobile/Media/a.avi");
        ASSERT_TRUE(sim.tapView(screen->pause.get()));
        EXPECT_FALSE(playing_face()) << c.name;
        // The test takes the engine's part here: the pause sent by the tap has now been carried
        // out. The handler is then called directly, which gives a tick without waiting for the
        // timer.
        player_paused.store(1);
        screen->handleTimer(nullptr);
        EXPECT_FALSE(playing_face()) << c.name;
        c.command();
        // The face must turn back as soon as the command is sent, while player_paused still holds
        // 1.
        EXPECT_TRUE(playing_face()) << c.name;
        // The engine is still paused until it takes the command: the face stays.
        screen->handleTimer(nullptr);
        // A tick that simply copied player_paused to the button would show the play face again
        // here, and the button would flicker between the command and the engine's answer.
        EXPECT_TRUE(playing_face()) << c.name;
        player_paused.store(0);
        screen->handleTimer(nullptr);
        EXPECT_TRUE(playing_face()) << c.name;
        // Read once, after the three ticks, so it also shows that following the engine's state
        // sends no command of its own.
        EXPECT_EQ(queued_commands(), c.sent) << c.name;
        // The previous and next buttons set these flags as well as sending the quit, and no engine
        // is there to take them back before the next row.
        req_prev.store(0);
        req_next.store(0);
    }

    // A pause and a resume sent to the engine by other means.
    player_paused.store(1);
    // The value changed with no command from this screen, so this time the tick has to take it
    // over, in both directions.
    screen->handleTimer(nullptr);
    EXPECT_FALSE(playing_face());
    player_paused.store(0);
    screen->handleTimer(nullptr);
    EXPECT_TRUE(playing_face());
    EXPECT_TRUE(queued_commands().empty());
}

// A value of 0.437 is 43.7 percent and reads as "seek 43 1". For the http path the slider moves in
// the same way but the queue must stay empty.
TEST_F(PlayerScreenTest, ReleasedSeekSliderSeeksByPercentOnlyInLocalFiles) {
    struct Case {
        const char *path;
        std::vector<std::string> sent;
    } cases[] = {
        {"/var/mobile/Media/a.avi", {"seek 43 1"}},
        {"http://example.com/a.flv", {}},
    };
    for (const Case &c : cases) {
        playing(c.path);
        screen->seekSlider->setValue(0.437f);
        // Sends the event a released thumb would send, after the value is in place, because the
        // handler reads the value from the slider.
        screen->seekSlider->sendActionsForControlEvents(ui::UIControlEventValueChanged);
        EXPECT_EQ(queued_commands(), c.sent) << c.path;
    }
}

TEST_F(PlayerScreenTest, UserCloseStopsTheRunWithOneQuitAndStopsTheTimer) {
    playing("/var/mobile/Media/a.avi");
    // Holds its own reference to the timer, so that it can still be asked whether it is valid
    // after the close.
    ns::Ref<ns::NSTimer> timer = screen->timer;
    ASSERT_TRUE(timer && timer->isValid());
    screen->closeItem->activate();
    EXPECT_EQ(req_stop.load(), 1);
    // Empties the queue as well, so the check at the end of the test sees just what
    // ui_dismiss_player() adds.
    EXPECT_EQ(queued_commands(), std::vector<std::string>{"quit"});
    // The global is cleared within the close itself, without waiting for the run to end. The view
    // is still reachable through the fixture's own reference.
    EXPECT_FALSE(player_controller);
    EXPECT_FALSE(screen->view()->superview());
    EXPECT_FALSE(timer->isValid());
    EXPECT_FALSE(ui::UIApplication::sharedApplication()->isStatusBarHidden());
    // The run's end then finds no screen and sends nothing more.
    ui_dismiss_player(0);
    EXPECT_TRUE(queued_commands().empty());
}

TEST_F(PlayerScreenTest, ListAndTvButtonsCloseAndOpenTheirTab) {
    // Names the button by a member pointer, not by its address, because the screen is built anew
    // between the rows.
    struct Case {
        ns::Ref<ui::UIButton> TovimarPlayerController::*button;
        size_t tab;
    } cases[] = {{&TovimarPlayerController::list, 3}, {&TovimarPlayerController::tv, 2}};
    for (const Case &c : cases) {
        // The first row's button has closed the screen from SetUp(), so the second needs a new one
        // on the window.
        if (!player_controller) {
            screen = ns::make<TovimarPlayerController>();
            app_window->addSubview(screen->view());
        }
        ui::UIButton *button = (screen.get()->*c.button).get();
        button->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
        EXPECT_FALSE(player_controller);
        // Closing is not enough: the tab must also be the one that belongs to the button, index 3
        // for the list and 2 for the TV.
        EXPECT_EQ(tab_bar_controller->selectedIndex(), c.tab);
    }
}

TEST_F(PlayerScreenTest, RepeatAndRandomPressedTwiceRestoreFlagAndFace) {
    // Here "on" is the face shown while the flag is 1 and "off" the face shown while it is 0. A
    // tap on either puts the other in its place.
    struct Case {
        ns::Ref<ui::UIButton> TovimarPlayerController::*on, TovimarPlayerController::*off;
        std::atomic<uint8_t> *flag;
    } cases[] = {
        {&TovimarPlayerController::repeat, &TovimarPlayerController::norepeat, &flag_repeat},
        {&TovimarPlayerController::random, &TovimarPlayerController::norandom, &flag_random},
    };
    for (const Case &c : cases) {
        ui::UIButton *on = (screen.get()->*c.on).get(), *off = (screen.get()->*c.off).get();
        // The tap goes to the face on show, so the second tap below can reach its button only if
        // the first one really swapped them.
        ASSERT_TRUE(sim.tapView(off));
        EXPECT_EQ(c.flag->load(), 1);
        EXPECT_TRUE(shows(screen->topToolbar.get(), on));
        EXPECT_FALSE(off->superview());
        ASSERT_TRUE(sim.tapView(on));
        EXPECT_EQ(c.flag->load(), 0);
        EXPECT_TRUE(shows(screen->topToolbar.get(), off));
        EXPECT_FALSE(on->superview());
    }
    // Repeat and random are plain flags: changing them must not disturb a file that plays.
    EXPECT_TRUE(queued_commands().empty());
}

// The top bar is translucent: a tall picture in portrait (rows 80 to 400 of the screen) shows
// its top rows through the bar's lower part, where the surface is white; beside the picture
// the bar lies over black.
TEST_F(PlayerScreenTest, TopBarLetsThePictureUnderItShowThrough) {
    // The test draws straight into the surface that the video output would fill. There are four
    // bytes to a pixel, and the memset sets the three colour bytes and leaves the fourth as it
    // was.
    uint8_t *buffer = screen_buffer.load();
    ASSERT_TRUE(buffer);
    // A 360 x 640 picture as the video output places it: 184 x 320 at column 148.
    for (int y = 0; y < screen_height; y++)
        for (int x = 148; x < 148 + 184; x++) std::memset(buffer + (y * screen_width + x) * 4, 0xFF, 3);
    // Writing to the buffer does not by itself bring anything to the screen: the redraw has to be
    // asked for, and settle() lets it happen before the snapshot.
    ui_request_screen_redraw();
    sim.settle();
    std::filesystem::create_directories("app-snapshots");
    ASSERT_TRUE(sim.snapshot("app-snapshots/player-bar-over-picture.png"));
    const cg::Canvas &canvas = ui::Display::shared().canvas();
    // The shift binds tighter than the mask, so this is the red byte, bits 16 to 23. White, black
    // and grey have equal channels, so one is enough to tell them apart.
    auto red = [&](int x, int y) { return canvas.at(x, y) >> 16 & 0xFF; };
    // Rows 80..99 are the picture's first twenty, under the bar.
    const int over_picture = red(160, 90), over_black = red(4, 90);
    // Together the four bounds pin down a translucent bar. An opaque one would give the same value
    // at both points, a missing one would give 255 over the white picture and 0 over black.
    EXPECT_GT(over_picture, 100);
    EXPECT_LT(over_picture, 255);
    EXPECT_GT(over_black, 0);
    EXPECT_LT(over_black, 60);
    // Row 110 lies below the bar, where the white of the picture must arrive unchanged.
    EXPECT_EQ(canvas.at(160, 110) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(PlayerScreenTest, VolumeSliderSetsTheSystemVolume) {
    screen->volumeSlider->setValue(0.25f);
    // The new volume is taken over by the handler of this event, which reads the slider, so the
    // value is set first.
    screen->volumeSlider->sendActionsForControlEvents(ui::UIControlEventValueChanged);
    EXPECT_FLOAT_EQ(system_volume.load(), 0.25f);
}

TEST_F(PlayerScreenTest, TapOnThePictureTurnsItAndTogglesTheControls) {
    playing("/var/mobile/Media/a.avi");
    // Rotation is compared with the angle found at the start, so the test does not depend on how
    // the surface is turned for portrait.
    double turned = screen_view->rotation();
    // The bars and the bottom controls take their taps; a tap there leaves the picture.
    for (cg::CGPoint point : {cg::CGPoint{160, 40}, cg::CGPoint{20, 460}, cg::CGPoint{300, 370}}) {
        // Calls the handler directly with the point, so a control lying there cannot take the tap
        // first. This checks the handler's own limits: near the top, and at two places among the
        // bottom controls.
        screen->viewTouched(point);
        EXPECT_EQ(screen_landscape.load(), 0);
        EXPECT_EQ(screen->viewShow, 1);
    }
    sim.tap({160, 200});
    EXPECT_EQ(screen_landscape.load(), 1);
    EXPECT_DOUBLE_EQ(screen_view->rotation(), turned + 90);
    // Turning to landscape and hiding the controls go together: viewShow drops to 0, the overlay
    // and status bar go, and the labels sub4 to sub6 replace sub1 to sub3.
    EXPECT_EQ(screen->viewShow, 0);
    EXPECT_FALSE(screen->overlayView->superview());
    EXPECT_TRUE(ui::UIApplication::sharedApplication()->isStatusBarHidden());
    EXPECT_TRUE(shows(screen->deepView.get(), screen->sub4.get()));
    EXPECT_TRUE(shows(screen->deepView.get(), screen->sub6.get()));
    EXPECT_FALSE(screen->sub1->superview());
    EXPECT_TRUE(screen->deepView->layer()->animationForKey("transitionViewAnimation"));

    sim.tap({160, 200});
    EXPECT_EQ(screen_landscape.load(), 0);
    // The way back is not minus 90 but a further 270, so the angle ends at the start plus 360. The
    // picture stands as before, but the stored number differs; code that compares angles must
    // allow for the full turn.
    EXPECT_DOUBLE_EQ(screen_view->rotation(), turned + 360);
    EXPECT_EQ(screen->viewShow, 1);
    EXPECT_TRUE(shows(screen->deepView.get(), screen->overlayView.get()));
    EXPECT_TRUE(shows(screen->deepView.get(), screen->sub1.get()));
    EXPECT_FALSE(screen->sub4->superview());
}

TEST_F(PlayerScreenTest, TapWhileOnlyAudioPlaysAdvancesTheVisualiserOnly) {
    playing("/var/mobile/Media/a.mp3", true);
    // The style starts at 0 and grows by one with each tap, so the count of taps is the expected
    // value. The same spot would turn the picture if a film were playing.
    for (int taps = 1; taps <= 5; taps++) {
        sim.tap({160, 200});
        EXPECT_EQ(visualizer_style.load(), taps);
    }
    EXPECT_EQ(screen_landscape.load(), 0);
    EXPECT_EQ(screen->viewShow, 1);
}

TEST_F(PlayerScreenTest, TapWithNothingPlayingChangesNothing) {
    // playing() has not been called, so neither the branch for films nor the one for sound files
    // may act.
    sim.tap({160, 200});
    EXPECT_EQ(screen_landscape.load(), 0);
    EXPECT_EQ(screen->viewShow, 1);
    EXPECT_EQ(visualizer_style.load(), 0);
}

// In portrait one line goes to sub1, but two go to sub2 and sub3, leaving sub1 empty. In landscape
// the order runs backwards: three lines fill sub6, sub5, sub4, and a single line takes sub5. Four
// lines fit no layout and show nothing, and so does a line with the byte 0xFF, which is not valid
// UTF-8.
TEST_F(PlayerScreenTest, SubtitleLinesGoToTheLabelsOfTheCurrentSet) {
    struct Case {
        int landscape;
        std::vector<const char *> lines;
        std::vector<std::string> labels;  // sub1 .. sub6
    } cases[] = {
        {0, {"one"}, {"one", "", "", "", "", ""}},
        {0, {"one", "two"}, {"", "one", "two", "", "", ""}},
        {0, {"one", "two", "three"}, {"one", "two", "three", "", "", ""}},
        {0, {"a", "b", "c", "d"}, {"", "", "", "", "", ""}},
        {1, {"one"}, {"", "", "", "", "one", ""}},
        {1, {"one", "two"}, {"", "", "", "two", "one", ""}},
        {1, {"one", "two", "three"}, {"", "", "", "three", "two", "one"}},
        {0, {"bad \xff text"}, {"", "", "", "", "", ""}},
    };
    ui::UILabel *labels[] = {screen->sub1.get(), screen->sub2.get(), screen->sub3.get(),
                             screen->sub4.get(), screen->sub5.get(), screen->sub6.get()};
    for (const Case &c : cases) {
        // The old text makes a label that was simply left alone stand out: every label not meant
        // to carry a line has to be emptied, not skipped.
        for (ui::UILabel *label : labels) label->setText("old");
        // Sets the flag without turning the view, which shows that the hand-over picks its labels
        // by screen_landscape and not by what is attached.
        screen_landscape.store(c.landscape);
        std::vector<char *> lines;
        for (const char *line : c.lines) lines.push_back(const_cast<char *>(line));
        ui_show_subtitle_lines(static_cast<int>(lines.size()), lines.data());
        // The set off the screen is emptied too.
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(labels[i]->text(), c.labels[i]) << c.lines.size() << " label " << i + 1;
    }
}

// A cue that ends while the picture is turned does not come back with the next turn, either way.
TEST_F(PlayerScreenTest, SubtitleEndedWhileTurnedStaysGoneAfterTheTurnBack) {
    playing("/var/mobile/Media/a.avi");
    char cue[] = "cue";
    char *lines[] = {cue};
    // Starts once in portrait and once in landscape. The first round ends in portrait again, so a
    // single tap is enough to begin the second one turned.
    for (int start : {0, 1}) {
        if (start == 1) sim.tap({160, 200});
        ASSERT_EQ(screen_landscape.load(), start);
        ui_show_subtitle_lines(1, lines);
        ui::UILabel *shown = start ? screen->sub5.get() : screen->sub1.get();
        EXPECT_EQ(shown->text(), "cue");
        sim.tap({160, 200});
        ASSERT_EQ(screen_landscape.load(), 1 - start);
        // The cue is in the set that is now off the screen. Clearing just the visible labels would
        // leave it there, to reappear at the tap that follows.
        ui_show_subtitle_lines(0, nullptr);
        sim.tap({160, 200});
        ASSERT_EQ(screen_landscape.load(), start);
        EXPECT_TRUE(shows(screen->deepView.get(), shown)) << start;
        EXPECT_EQ(shown->text(), "") << start;
        EXPECT_FALSE(sim.labelVisible("cue")) << start;
    }
}

TEST_F(PlayerScreenTest, SubtitleHandOverClearsSkipsEmptyAndHonoursTheSwitch) {
    char one[] = "one", empty[] = "";
    char *shown[] = {one};
    ui_show_subtitle_lines(1, shown);
    EXPECT_EQ(screen->sub1->text(), "one");
    // A first line that is empty keeps what is shown.
    char *blank[] = {empty};
    // A count of 1 with an empty text is not a clear: that takes a count of 0 and a null pointer,
    // as in the call after it.
    ui_show_subtitle_lines(1, blank);
    EXPECT_EQ(screen->sub1->text(), "one");
    ui_show_subtitle_lines(0, nullptr);
    EXPECT_EQ(screen->sub1->text(), "");

    ui_show_subtitle_lines(1, shown);
    settings_controller->subControl->setValue(0);
    // With the subtitle switch off even a clear is ignored, so the line shown before stays on its
    // label.
    ui_show_subtitle_lines(0, nullptr);
    EXPECT_EQ(screen->sub1->text(), "one");
    // Puts the switch back on, since the settings screen is not part of the player screen under
    // test.
    settings_controller->subControl->setValue(1);
}

// Records may hold twelve lines: only ten pointers are kept, and such a subtitle shows nothing.
TEST_F(PlayerScreenTest, SubtitleOfTwelveLinesKeepsItsCountAndShowsNothing) {
    std::vector<std::string> texts;
    for (int i = 0; i < 12; i++) texts.push_back("line " + std::to_string(i));
    std::vector<char *> lines;
    // The array points into the strings, so texts must not change after this line. The hand-over
    // keeps these pointers, as the comparison of subtitle_lines[9] shows, so the text has to
    // outlive it.
    for (std::string &text : texts) lines.push_back(text.data());
    ui_show_subtitle_lines(12, lines.data());
    // The count may be larger than the number of pointers kept. A reader of subtitle_lines must
    // therefore limit itself to ten and not run up to subtitle_line_count.
    EXPECT_EQ(subtitle_line_count, 12);
    EXPECT_EQ(subtitle_lines[9], lines[9]);
    EXPECT_EQ(screen->sub1->text(), "");
    EXPECT_EQ(screen->sub2->text(), "");
}

TEST_F(PlayerScreenTest, ConnectingShowsOnlyForNetworkPaths) {
    struct Case {
        const char *path;
        const char *cache;
    } cases[] = {{"/var/mobile/Media/a.avi", ""}, {"http://example.com/a.flv", "Connecting ..."}};
    for (const Case &c : cases) {
        playing(c.path);
        ui_show_connecting();
        EXPECT_EQ(screen->cache->text(), c.cache) << c.path;
        // The expected text also decides whether the label is attached: empty means it stays off
        // the bar. The local path comes first, while the label has not yet been put there.
        EXPECT_EQ(screen->cache->superview() == screen->topToolbar.get(), *c.cache != 0) << c.path;
    }
}

TEST_F(PlayerScreenTest, TimerShowsTimesSliderAndCacheFill) {
    playing("http://example.com/a.flv");
    play_position_published.store(3725.9);
    // A length of 0 means it is not known yet. The slider is the position divided by the length,
    // so this case has to be kept away from the division.
    play_duration.store(0);
    cache_fill_percent.store(7);
    screen->handleTimer(nullptr);
    EXPECT_EQ(screen->time->text(), "1:02:05");
    EXPECT_EQ(screen->duration->text(), "/ 00:00");
    // No duration yet: the slider stays at the start.
    EXPECT_FLOAT_EQ(screen->seekSlider->value(), 0.0f);
    EXPECT_TRUE(shows(screen->topToolbar.get(), screen->seekSlider.get()));
    // The percentage is padded to two digits: 7 shows as 07.
    EXPECT_EQ(screen->cache->text(), " [Cache 07%]");
    play_duration.store(7451);
    screen->handleTimer(nullptr);
    // 3725.9 of 7451 seconds is just over one half.
    EXPECT_NEAR(screen->seekSlider->value(), 0.5f, 0.001f);
}

// A film over an hour shows its hours, and each text of the status row fits its label at the
// row's size, with room between them, and the cache fill of a stream stays left of the TV button.
TEST_F(PlayerScreenTest, TimesPastAnHourFitTheirLabels) {
    struct Case {
        const char *path;
        double position;
        int length;
        const char *time, *duration;
    } cases[] = {
        {"/var/mobile/Media/long.avi", 3668.4, 3900, "1:01:08", "/ 1:05:00"},
        {"/var/mobile/Media/long.avi", 1200.0, 3900, "20:00", "/ 1:05:00"},
        {"/var/mobile/Media/long.avi", 35999.0, 35999, "9:59:59", "/ 9:59:59"},
        {"http://example.com/long.avi", 3668.4, 3900, "1:01:08", "/ 1:05:00"},
        {"http://example.com/short.avi", 59.0, 125, "00:59", "/ 02:05"},
    };
    // At 100 the cache text has its most digits, which is the hardest case for the room left of
    // the TV button.
    cache_fill_percent.store(100);
    for (const Case &c : cases) {
        playing(c.path);
        play_position_published.store(c.position);
        play_duration.store(c.length);
        screen->handleTimer(nullptr);
        EXPECT_EQ(screen->time->text(), c.time);
        EXPECT_EQ(screen->duration->text(), c.duration);
        std::vector<ui::UILabel *> row = {screen->time.get(), screen->duration.get()};
        // The cache label belongs to the row for network paths only. The vector runs from left to
        // right, which the gap check in the loop depends on.
        if (!player_path_is_local()) row.push_back(screen->cache.get());
        double previous_end = 0;
        for (ui::UILabel *label : row) {
            ui::UIFont font = label->font();
            // A label may shrink its text to fit, so the width is measured at the size really
            // drawn and not at the one its font asks for.
            font.pointSize = label->drawnFontSize();
            const double width = ui::textWidth(label->text(), font);
            const cg::CGRect frame = label->frame();
            EXPECT_LE(width, frame.size.width) << label->text();
            // Time and duration must keep the full size of 13. Just the cache text may shrink, and
            // not below 10.
            if (label != screen->cache.get()) {
                EXPECT_EQ(font.pointSize, 13) << label->text();
            }
            EXPECT_GE(font.pointSize, 10) << label->text();
            EXPECT_GE(frame.origin.x, previous_end + 1) << label->text() << " runs into the text before it";
            // Counts to the end of the drawn text, not of the frame, so frames may overlap as long
            // as the texts keep at least a point between them.
            previous_end = frame.origin.x + width;
        }
        EXPECT_LE(previous_end, screen->ButtonTV.origin.x) << c.path;
    }
}

// An MMS stream shows the wall-clock time since the playback run started, hours included.
TEST_F(PlayerScreenTest, MmsStreamShowsTheTimeSinceItsStartWithHours) {
    playing("mms://example.com/live");
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The start time is in microseconds of wall-clock time. Going back 3668 seconds gives 1:01:08.
    // The 64-bit type keeps the multiplication from overflowing where long is 32 bits wide.
    playback_start_time.store((int64_t{now.tv_sec} - 3668) * 1000000 + now.tv_usec);
    screen->handleTimer(nullptr);
    // The clock moves on between the two readings: the seconds are at least those set.
    std::string text = screen->time->text();
    // Two-digit seconds compare correctly as text. The check allows for a slow machine up to
    // 1:01:59, where the minute would change.
    EXPECT_TRUE(text.size() == 7 && text.starts_with("1:01:") && text.substr(5) >= "08") << text;
    // 125 seconds back is 02:05. Leaving out the microseconds puts the start slightly earlier
    // still, so the seconds can be more than 05 but not less.
    playback_start_time.store((int64_t{now.tv_sec} - 125) * 1000000);
    screen->handleTimer(nullptr);
    text = screen->time->text();
    EXPECT_TRUE(text.size() == 5 && text.starts_with("02:") && text.substr(3) >= "05") << text;
}

TEST_F(PlayerScreenTest, RotationLaysTheControlsOutAndAlwaysAgrees) {
    using O = ui::UIInterfaceOrientation;
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
    EXPECT_EQ(screen->topToolbar->frame(), cg::CGRectMake(0, 0, 480, 40));
    EXPECT_EQ(screen->next->frame(), cg::CGRectMake(320, 230, 40, 40));
    // Upside down is accepted like the others but lays nothing out: the bar keeps the 480-point
    // width from the landscape call before it.
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(O::PortraitUpsideDown));
    EXPECT_EQ(screen->topToolbar->frame(), cg::CGRectMake(0, 0, 480, 40));
    EXPECT_TRUE(screen->shouldAutorotateToInterfaceOrientation(O::Portrait));
    EXPECT_EQ(screen->seekSlider->frame(), cg::CGRectMake(100, 13, 140, 20));
    EXPECT_EQ(screen->pause->frame(), cg::CGRectMake(140, 389, 40, 40));
}

TEST_F(PlayerScreenTest, WithTvOutputThePictureGoesToTheTvWindowAndTapsDoNothing) {
    // The TV switch is read while the screen is built, so the one from SetUp() has to go and a new
    // one be made with the switch on.
    screen->dismissController();
    settings_controller->tvoutControl->setValue(1);
    screen = ns::make<TovimarPlayerController>();
    app_window->addSubview(screen->view());
    // Switching off again at once does not touch the screen already built: tv_out_mode stays 1. It
    // keeps the setting from reaching screens made later.
    settings_controller->tvoutControl->setValue(0);
    EXPECT_EQ(tv_out_mode.load(), 1);
    for (const auto &view : screen->deepView->subviews())
        EXPECT_FALSE(dynamic_cast<ScreenView *>(view.get()));
    ui::UIWindow *tv = ui::Display::shared().externalWindow();
    ASSERT_TRUE(tv);
    EXPECT_EQ(screen_view->window(), tv);
    // The window on the TV must not become the key window, which stays with the phone's controls.
    EXPECT_EQ(ui::UIWindow::keyWindow(), app_window);
    playing("/var/mobile/Media/a.avi");
    sim.tap({160, 200});
    EXPECT_EQ(screen_landscape.load(), 0);
    EXPECT_EQ(screen->viewShow, 1);
    // A 4:3 picture as the video output places it in the TV frame buffer (592 x 440 at column
    // 94), with a grey line down the first and the last column of the surface.
    uint8_t *buffer = screen_buffer.load();
    ASSERT_TRUE(buffer);
    // The surface is 780 x 440, and 94 + 592 + 94 = 780, so the picture stands centred in it.
    const int surface_w = tv_out_width.load(), surface_h = tv_out_height.load();
    for (int y = 0; y < surface_h; y++) {
        for (int x = 0; x < surface_w; x++) {
            uint32_t pixel = 0;
            if (x >= 94 && x < 94 + 592) pixel = 0xF08010;  // orange: bytes blue, green, red, 0
            // Comes after the orange so that the edge lines win. They mark the outermost columns,
            // which makes any cropping of the surface on the TV visible.
            if (x == 0 || x == surface_w - 1) pixel = 0x808080;
            std::memcpy(buffer + (static_cast<size_t>(y) * surface_w + x) * 4, &pixel, 4);
        }
    }
    ui_request_screen_redraw();
    sim.settle();
    ui::Display::shared().composite();
    const cg::Canvas &tv_canvas = ui::Display::shared().externalCanvas();
    ASSERT_EQ(tv_canvas.width, 720);
    ASSERT_EQ(tv_canvas.height, 480);
    // The whole surface, fitted into the TV and centred: both edge lines show, black above and
    // below alike, and the picture has equal bands left and right.
    struct Box {
        // Starts inside out, so the first matching pixel sets all four sides, and a box that met
        // none keeps right below left.
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    } lit, orange;
    for (int y = 0; y < tv_canvas.height; y++) {
        for (int x = 0; x < tv_canvas.width; x++) {
            uint32_t pixel = tv_canvas.at(x, y) & 0xFFFFFF;
            for (Box *box : {&lit, &orange}) {
                // The first box takes in every pixel that is not black, edge lines included; the
                // second takes the exact orange only, so pixels blended at the picture's border do
                // not count.
                if (pixel == 0 || (box == &orange && pixel != 0xF08010)) continue;
                box->left = std::min(box->left, x), box->right = std::max(box->right, x);
                box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y);
            }
        }
    }
    EXPECT_EQ(lit.left, 0);
    EXPECT_EQ(lit.right, 719);
    EXPECT_EQ(tv_canvas.at(0, 240) & 0xFFFFFF, 0x808080u);
    EXPECT_EQ(tv_canvas.at(719, 240) & 0xFFFFFF, 0x808080u);
    // The surface is scaled by 720/780 to fill the width: 440 rows become 406, leaving about 37
    // black rows above and below. The 592 columns become 546, with about 87 on either side. One
    // pixel of tolerance covers rounding and blended edges.
    EXPECT_NEAR(lit.bottom - lit.top + 1, 440 * 720 / 780, 1);
    EXPECT_NEAR(lit.top, 479 - lit.bottom, 1);
    EXPECT_NEAR(orange.right - orange.left + 1, 592 * 720 / 780, 1);
    EXPECT_NEAR(orange.left, 719 - orange.right, 1);
    // The picture is as high as the surface, so both must begin in the same row.
    EXPECT_EQ(orange.top, lit.top);
    std::filesystem::create_directories("app-snapshots");
    EXPECT_EQ(ui::Display::shared().snapshotExternalPNG("app-snapshots/tv-out.png"), 0);
    // The phone's own screen keeps the controls, with no picture of its own.
    EXPECT_NE(ui::Display::shared().canvas().at(160, 240) & 0xFFFFFF, 0xF08010u);
}

// A subtitle line as long as the phone shows across its 320 points in bold 20 shows whole.
TEST_F(PlayerScreenTest, ALongSubtitleLineShowsWholeInPortrait) {
    char line[] = "I never said she stole my money";
    char *lines[] = {line};
    screen_landscape.store(0);
    ui_show_subtitle_lines(1, lines);
    ASSERT_EQ(screen->sub1->text(), line);
    // Measured in the label's own font at full size, so the line has to fit without being shrunk
    // or cut.
    EXPECT_LE(ui::textWidth(line, screen->sub1->font()), screen->sub1->frame().size.width);
    std::filesystem::create_directories("app-snapshots");
    EXPECT_TRUE(sim.snapshot("app-snapshots/subtitle-line.png"));
}

}  // namespace

namespace {
// The about button is built but never attached to the bar here, so the handler is called directly.
// Its screen goes on top of the player's own view and leaves the player in place.
TEST_F(PlayerScreenTest, AboutOpensOverThePlayerScreenThoughNoButtonShowsIt) {
    screen->OnAbout(nullptr);
    ASSERT_TRUE(screen->aboutScreen);
    EXPECT_EQ(screen->aboutScreen->view()->superview(), screen->deepView.get());
    EXPECT_FALSE(screen->about->superview());
}
}  // namespace
