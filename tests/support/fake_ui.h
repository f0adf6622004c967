#pragma once
// The player screen as the engine sees it, for tests: the four ui_ bridges record their calls,
// and screen_buffer points at a frame buffer filled with a canary byte, so that a test sees
// exactly how much of it the hooks cleared. One instance at a time; it uninstalls itself.
//
//   FakeUi ui;
//   player_thread_main(path, 7);
//   EXPECT_EQ(ui.dismissed(), std::vector<uint64_t>{7});

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class FakeUi {
  public:
    static constexpr uint8_t canary = 0xA5;
    static constexpr size_t buffer_bytes = 480 * 320 * 4;

    FakeUi();
    ~FakeUi();
    FakeUi(const FakeUi &) = delete;
    FakeUi &operator=(const FakeUi &) = delete;

    int note_playback_start_calls();
    int show_connecting_calls();
    std::vector<uint64_t> dismissed();  // run tokens, in order
    std::vector<int> rotations();       // degrees, in order

    // Runs on the calling (player) thread inside the bridge, before it is recorded.
    std::function<void()> on_note_playback_start;
    std::function<void(uint64_t)> on_dismiss;

    // Leading bytes of the frame buffer that are 0, and whether every byte after them still
    // holds the canary.
    size_t cleared_prefix();
    bool rest_is_canary(size_t from);
    void refill_canary();

  private:
    static void note_playback_start();
    static void dismiss_player(uint64_t token);
    static void show_connecting();
    static void rotate(int degrees);

    std::mutex mutex_;
    int note_calls_ = 0;
    int connecting_calls_ = 0;
    std::vector<uint64_t> dismissed_;
    std::vector<int> rotations_;
    std::vector<uint8_t> buffer_;
};
