// The screens edit the lists on the main thread while the player thread walks the playlist.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/playlist.h"

TEST(PlaylistThreads, EditingWhileThePlayerWalksReachesOnlyLiveNodes) {
    lists_free_all();
    std::atomic<bool> done{false};
    std::atomic<int> bad_paths{0};

    // The list is empty at times, and the copy and the pick then report failure, so a path is
    // judged only after a success. Every playlist path here starts with /m/, so another start
    // means the walker read something that was no live entry.
    std::thread walker([&] {
        std::string path, title;
        while (!done.load(std::memory_order_relaxed)) {
            playlist_next();
            playlist_prev();
            if (playlist_copy_current(&path) == 0 && !path.starts_with("/m/")) bad_paths++;
            if (playlist_pick_random(&path) == 0 && !path.starts_with("/m/")) bad_paths++;
            playlist_select_by_path("/m/7.avi");
            playlist_get_entry(2, &title, &path);
        }
    });

    for (int round = 0; round < 2000; round++) {
        for (int i = 0; i < 10; i++) playlist_add_item("t", ("/m/" + std::to_string(i) + ".avi").c_str());
        // Even rounds remove the even files and odd rounds the odd ones, so /m/7.avi, which the
        // walker selects, keeps going and coming back.
        for (int i = 0; i < 10; i += 2)
            playlist_remove(("/m/" + std::to_string((i + round) % 10) + ".avi").c_str());
        streamlist_add("s", "http://s/");
        if (round % 7 == 0) playlist_clear();
        if (round % 11 == 0) streamlist_clear();
    }
    // Relaxed order is enough: the flag carries no other data, and the join makes the walker's
    // final count visible.
    done.store(true, std::memory_order_relaxed);
    walker.join();
    EXPECT_EQ(bad_paths.load(), 0);
    lists_free_all();
}
