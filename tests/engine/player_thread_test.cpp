// The player thread's walk over the playlist, run on the test thread with the manual clock:
// which entries play, in which order, and how a run ends.

#include "engine/player_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/command.h"
#include "engine/engine_init.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/playlist.h"
#include "stream/net_connect.h"
#include "tests/support/player_fixture.h"

namespace {
using Names = std::vector<std::string>;

// What the player screen's buttons do.
void press(const std::string &button) {
    if (button == "next") req_next.store(1);
    if (button == "prev") req_prev.store(1);
    if (button == "stop") req_stop.store(1);
    if (button == "repeat") flag_repeat.store(flag_repeat.load() ^ 1);
    if (button == "random") flag_random.store(flag_random.load() ^ 1);
    if (button == "next" || button == "prev" || button == "stop") player_send_quit();
}

int second_unpicked() {
    return 1;
}

class PlayerThreadTest : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        script(format, 1.0, true, false);
        for (const char *name : {"a", "b", "missing", "c"}) {
            std::string path = name == std::string("missing") ? root + "/missing.tfm"
                                                              : make_file(std::string(name) + ".tfm");
            ASSERT_NE(playlist_add_item(name, path.c_str()), 0);
        }
    }

    std::string path_of(const std::string &name) { return root + "/" + name + ".tfm"; }

    // The entries played, by name, in order.
    Names played() {
        Names names;
        std::string prefix = "play " + root + "/";
        for (const std::string &event : trace()) {
            if (event.compare(0, prefix.size(), prefix) != 0) continue;
            std::string name = event.substr(prefix.size());
            names.push_back(name.substr(0, name.size() - 4));
        }
        return names;
    }

    std::string current_node() {
        std::string text;
        if (playlist_copy_current(&text) != 0) return "none";
        return text.substr(root.size() + 1, text.size() - root.size() - 5);
    }
};

TEST_F(PlayerThreadTest, WalksThePlaylistAsTheRequestsAndFlagsDecide) {
    struct Case {
        const char *name;
        std::string start;  // an entry's name, or a path as it stands when it has a '/'
        std::vector<const char *> flags;
        std::vector<std::pair<double, const char *>> buttons;
        Names expected;
        std::string current_after;
    } cases[] = {
        {"one file without repeat", "b", {}, {}, {"b"}, "b"},
        {"repeat walks on, failures included, and wraps",
         "a",
         {"repeat"},
         {{4.5, "stop"}},
         {"a", "b", "missing", "c", "a", "b"},
         "b"},
        {"next wraps from the last entry", "c", {}, {{0.5, "next"}}, {"c", "a"}, "a"},
        {"previous stays on the first entry", "a", {}, {{0.5, "prev"}}, {"a", "a"}, "a"},
        {"previous reaches a missing entry, and the walk goes on",
         "c",
         {},
         {{0.5, "prev"}},
         {"c", "missing"},
         "missing"},
        {"stop with repeat ends the run", "a", {"repeat"}, {{0.5, "stop"}}, {"a"}, "a"},
        {"a stop pressed with next ends the run before the next file",
         "a",
         {"repeat"},
         {{0.5, "next"}, {0.5, "stop"}},
         {"a"},
         "b"},
        {"random picks among the entries",
         "a",
         {"repeat", "random"},
         {{3.5, "stop"}},
         {"a", "b", "missing", "c", "a"},
         "a"},
        {"repeat switched on while playing",
         "b",
         {},
         {{0.5, "repeat"}, {2.5, "stop"}},
         {"b", "missing", "c", "a"},
         "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        playlist_set_random_source(second_unpicked);
        for (const char *flag : c.flags) press(flag);
        for (const auto &[at, button] : c.buttons) clock->at(at, [button] { press(button); });
        // A walk that goes on for ever fails here rather than hanging.
        clock->at(60, [] { press("stop"); });
        player_thread_main(path_of(c.start).c_str(), 5);
        EXPECT_EQ(played(), c.expected);
        EXPECT_EQ(current_node(), c.current_after);
        EXPECT_EQ(ui->dismissed(), std::vector<uint64_t>{5});
        EXPECT_EQ(player_current_path(), "") << "emptied when the run ends";
        EXPECT_EQ(player_running.load(), 0);
    }
}

TEST_F(PlayerThreadTest, AFileOutsideThePlaylistKeepsTheCurrentEntry) {
    playlist_select_by_path(path_of("b").c_str());
    std::string outside = make_file("elsewhere/x.tfm");
    clock->at(0.5, [] { press("next"); });
    player_thread_main(outside.c_str(), 1);
    EXPECT_EQ(played(), (Names{"elsewhere/x", "missing"}));
}

TEST_F(PlayerThreadTest, AUrlIsPlayedOnceAndLeavesTheCurrentEntry) {
    playlist_select_by_path(path_of("b").c_str());
    press("repeat");
    clock->at(0.5, [] { press("next"); });
    std::string url = "file://" + path_of("a");
    player_thread_main(url.c_str(), 1);
    Names plays;
    for (const std::string &event : trace())
        if (event.compare(0, 5, "play ") == 0) plays.push_back(event.substr(5));
    EXPECT_EQ(plays, Names{url});
    EXPECT_EQ(current_node(), "b");
    EXPECT_GT(frames_drawn(), 0u) << "the URL did play";
}

TEST_F(PlayerThreadTest, ARunStartsWithNoCommandOrRequestLeftFromBefore) {
    ASSERT_EQ(cmdq_push(cmd_parse("quit")), 1);
    req_stop.store(1);
    req_next.store(1);
    player_thread_main(path_of("a").c_str(), 1);
    EXPECT_EQ(played(), Names{"a"});
    EXPECT_EQ(frames_drawn(), 25u) << "played to its end";
    EXPECT_EQ(current_node(), "a");
}

// The running flag as each file starts, and whether a file is announced once per run.
std::vector<int> running_at_play;
void note_running(const char *event) {
    if (std::string(event).compare(0, 5, "play ") == 0) running_at_play.push_back(player_running.load());
}

TEST_F(PlayerThreadTest, RunningIsClearBetweenFilesAndTheNoticeComesOnce) {
    running_at_play.clear();
    player_trace.store(note_running);
    press("repeat");
    clock->at(2.5, [] { press("stop"); });
    player_thread_main(path_of("a").c_str(), 1);
    EXPECT_EQ(running_at_play, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(ui->note_playback_start_calls(), 1);
}

TEST_F(PlayerThreadTest, CurrentPathRefusesTextLongerThan256Bytes) {
    std::string longest(256, 'x');
    std::string too_long(257, 'x');
    ASSERT_EQ(player_set_current_path(longest.c_str()), 1);
    EXPECT_EQ(player_set_current_path(too_long.c_str()), 0);
    EXPECT_EQ(player_current_path(), longest) << "a refused path leaves the old one";
    EXPECT_EQ(player_start(too_long.c_str()), 0u);
    EXPECT_EQ(player_start(nullptr), 0u);
    EXPECT_FALSE(player_busy());
}

TEST_F(PlayerThreadTest, PathIsLocalWithoutColonSlash) {
    struct Case {
        const char *path;
        int local;
    } cases[] = {{"/var/mobile/Media/a.avi", 1},
                 {"http://host/a.flv", 0},
                 {"mms://host/x", 0},
                 {"/odd:/name.avi", 0},
                 {"", 1}};
    for (const Case &c : cases) {
        ASSERT_EQ(player_set_current_path(c.path), 1);
        EXPECT_EQ(player_path_is_local(), c.local) << c.path;
    }
}
}  // namespace

namespace {
TEST_F(PlayerThreadTest, EngineInitRoutesTheConnectNoticeToThePlayerScreen) {
    engine_init();
    ASSERT_NE(net_hooks.show_connecting, nullptr);
    net_hooks.show_connecting("127.0.0.1", 80);
    EXPECT_EQ(ui->show_connecting_calls(), 1);
    net_hooks_reset();
}
}  // namespace

namespace {
// The Stop pressed from within the player's own steps, at the step of this index, or from within
// the random pick of the next entry, at the pick of this index: each moment of a walk, that
// between two files included, is reached exactly.
int stop_at_step = -1;
int stop_at_pick = -1;
std::vector<std::string> steps_seen;
int picks = 0;
void stop_at_the_chosen_step(const char *event) {
    steps_seen.emplace_back(event);
    if (static_cast<int>(steps_seen.size()) - 1 == stop_at_step) press("stop");
}
int pick_and_stop() {
    if (picks++ == stop_at_pick) press("stop");
    return picks;
}

int files_started(const std::vector<std::string> &steps, size_t count) {
    int files = 0;
    for (size_t i = 0; i < count && i < steps.size(); ++i) files += steps[i].compare(0, 5, "play ") == 0;
    return files;
}

// With Repeat on, a Stop at any step of a file, from the start of its set-up to the end of its
// teardown, and one that lands once a file has ended and the next is being chosen, ends the run
// with the file that was playing or had just ended: the next file's start does not clear it.
TEST_F(PlayerThreadTest, AStopAtAnyMomentOfAWalkEndsTheRunWithThatFile) {
    for (bool between_files : {false, true}) {
        for (int moment = 0;; ++moment) {
            SCOPED_TRACE(std::string(between_files ? "stop in pick " : "stop at step ") +
                         std::to_string(moment));
            TearDown();
            SetUp();
            steps_seen.clear();
            picks = 0;
            stop_at_step = between_files ? -1 : moment;
            stop_at_pick = between_files ? moment : -1;
            press("repeat");
            if (between_files) {
                press("random");
                playlist_set_random_source(pick_and_stop);
            }
            player_trace.store(stop_at_the_chosen_step);
            // A walk that goes on for ever fails here rather than hanging.
            clock->at(60, [] { press("stop"); });
            player_thread_main(path_of("a").c_str(), 1);
            const int played = files_started(steps_seen, steps_seen.size());
            if (between_files) {
                ASSERT_GT(picks, moment) << "the walk ended before the pick";
                EXPECT_EQ(played, moment + 1) << "the entry picked after the stop played";
                if (moment == 3) break;
            } else {
                ASSERT_GT(steps_seen.size(), static_cast<size_t>(moment)) << "the walk ended before the step";
                const int playing = files_started(steps_seen, static_cast<size_t>(moment) + 1);
                EXPECT_EQ(played, playing)
                    << "stopped at \"" << steps_seen[static_cast<size_t>(moment)] << "\"";
                // Past the third file's steps, every kind of moment has been tried.
                if (playing == 3) break;
            }
        }
    }
}
}  // namespace
