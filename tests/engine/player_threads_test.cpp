// The player thread steered from the main thread, as the player screen does it: commands and
// requests sent while a run plays, the position read by the screen's timer, and runs started
// one after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "output/video_output.h"
#include "tests/support/player_fixture.h"

namespace {
using Names = std::vector<std::string>;

// Polls until the condition holds; false after ten seconds.
bool eventually(const std::function<bool()> &condition) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class PlayerThreadsTest : public PlayerTest {
  protected:
    void TearDown() override {
        // A failed expectation must not leave a run playing into the next test.
        req_stop.store(1);
        player_send_quit();
        player_wait_idle();
        PlayerTest::TearDown();
    }

    Names played() {
        Names names;
        for (const std::string &event : trace()) {
            if (event.compare(0, 5, "play ") == 0) names.push_back(event.substr(5 + root.size() + 1));
            if (event == "end hook") names.push_back("end");
        }
        return names;
    }

    bool paused() {
        FakeVideoOutput &vo = fake_video_output_state();
        std::lock_guard lock(vo.mutex);
        return !vo.requests.empty() && vo.requests.back() == VOCTRL_PAUSE;
    }
};

TEST_F(PlayerThreadsTest, MainThreadSteersARunWhileItPlays) {
    script(format, 600, true, false);
    std::string a = make_file("a.tfm"), b = make_file("b.tfm");
    playlist_add_item("a", a.c_str());
    playlist_add_item("b", b.c_str());

    uint64_t token = player_start(a.c_str());
    ASSERT_NE(token, 0u);
    ASSERT_TRUE(eventually([] { return player_running.load() == 1; }));
    player_send_pause();
    ASSERT_TRUE(eventually([this] { return paused(); }));
    double before = play_position.load();
    play_update_position();
    EXPECT_GE(play_position.load(), before) << "the screen's timer copies what the player published";
    EXPECT_EQ(player_path_is_local(), 1);

    player_send_seek_percent(50);  // ends the pause and seeks
    ASSERT_TRUE(eventually([this] { return !paused(); }));
    req_next.store(1);
    player_send_quit();
    ASSERT_TRUE(eventually([this] { return played().size() == 2; }));
    ASSERT_TRUE(eventually([] { return player_running.load() == 1; }));
    req_stop.store(1);
    player_send_quit();
    player_wait_idle();

    EXPECT_EQ(played(), (Names{"a.tfm", "b.tfm", "end"}));
    EXPECT_EQ(ui->dismissed(), std::vector<uint64_t>{token});
    EXPECT_EQ(format.seeks, 1);
    EXPECT_FALSE(player_busy());
}

TEST_F(PlayerThreadsTest, ANewRunWaitsForTheOldOneAndKeepsItsScreen) {
    script(format, 600, true, false);
    std::string a = make_file("a.tfm"), b = make_file("b.tfm");
    // The first run is paused, so still playing, when the second starts.
    uint64_t first = player_start(a.c_str());
    ASSERT_TRUE(eventually([] { return player_running.load() == 1; }));
    player_send_pause();
    ASSERT_TRUE(eventually([this] { return paused(); }));
    uint64_t second = player_start(b.c_str());
    ASSERT_NE(second, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(played(), Names{"a.tfm"}) << "the second run waits";
    EXPECT_TRUE(player_busy());

    req_stop.store(1);
    player_send_quit();
    ASSERT_TRUE(eventually([this] { return played().size() == 3; }));
    // Sent after the second run cleared what the first left, so it ends the second run.
    req_stop.store(1);
    player_send_quit();
    player_wait_idle();
    EXPECT_EQ(played(), (Names{"a.tfm", "end", "b.tfm", "end"}));
    EXPECT_EQ(ui->dismissed(), (std::vector<uint64_t>{first, second}));
    EXPECT_EQ(ui->note_playback_start_calls(), 2) << "each run announces its start";
}

// A quit, or a stop with repeat on, sent the moment a run is started, before its thread has
// taken the engine: every run ends as a quit after its first file.
TEST_F(PlayerThreadsTest, AQuitSentAsSoonAsARunStartsEndsIt) {
    script(format, 20, true, true);
    std::string a = make_file("a.tfm"), b = make_file("b.tfm");
    playlist_add_item("a", a.c_str());
    playlist_add_item("b", b.c_str());
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const bool stop = round % 2 == 1;
        flag_repeat.store(stop ? 1 : 0);
        clear_trace();
        ASSERT_NE(player_start(a.c_str()), 0u);
        if (stop) req_stop.store(1);
        player_send_quit();
        player_wait_idle();
        EXPECT_EQ(played(), (Names{"a.tfm", "end"}));
        const std::vector<std::string> events = trace();
        EXPECT_NE(std::find(events.begin(), events.end(), "uninit audio output immediate=1"), events.end())
            << "the file ended by the quit, not at its end";
    }
    flag_repeat.store(0);
}
}  // namespace
