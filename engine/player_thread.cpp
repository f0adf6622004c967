// The player thread: plays the path it was started with, then walks the playlist as the
// requests and flags decide, and ends with the end hook.

#include "engine/player_thread.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/outside_text.h"
#include "base/url_shown.h"
#include "engine/command.h"
#include "engine/play_file.h"
#include "engine/player_state.h"
#include "engine/playlist.h"
#include "platform/system/data_root.h"

uint64_t player_run_token = 0;

namespace {
// Held by a run from its first step to the end of its end hook, so that runs never share the
// engine's records.
std::mutex run_lock;

struct StartedRun {
    std::thread thread;
    bool finished = false;
};

// The runs started and not yet joined. A thread is joined only once it has finished its end
// hook, so joining never waits for a thread that may be waiting for the main thread.
struct RunList {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<StartedRun>> runs;
    int unfinished = 0;
};
RunList &run_list() {
    static auto *list = new RunList;  // never destroyed: a run may still end during exit
    return *list;
}

std::atomic<uint64_t> last_token{0};

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

void set_file_options(const std::string &path) {
    // The mobile TV input's transport stream plays at 30 pictures a second; ".ts" elsewhere in a
    // path (a folder, "holiday.tshirt.avi") says nothing of the file.
    forced_fps = path.ends_with(".ts") ? 30.0f : 0.0f;
    frame_drop_mode = flag_hard_framedrop.load() ? 2 : 0;
    // No shift between the two: the sound's delay counts all it passes until heard, and a picture
    // handed to the screen is in the display's frame buffer at once.
    audio_delay = 0.0f;
    autosync_factor = 30;
    video_track_id = flag_no_video.load() ? -2 : -1;
    audio_track_id = flag_no_sound.load() ? -2 : -1;
}

// The entry to play after a file; false ends the run.
bool choose_next(std::string *path) {
    if (req_next.exchange(0)) {
        playlist_next();
        if (playlist_copy_current(path) == 0) return true;
    }
    if (req_prev.exchange(0)) {
        playlist_prev();
        if (playlist_copy_current(path) == 0) return true;
    }
    if (req_stop.load() || !flag_repeat.load()) return false;
    if (flag_random.load()) return playlist_pick_random(path) == 0;
    playlist_next();
    return playlist_copy_current(path) == 0;
}

void walk() {
    bool network = false;
    bool first = true;
    std::string next_path;
    for (;;) {
        cmdq_reset_quit_flag();
        audio_only_mode.store(1);
        // A stop pressed between two files ends the run here.
        if (!first && req_stop.load()) return;
        first = false;
        std::string path = player_current_path();
        if (contains(path, "://")) {
            network = true;
        } else if (!network) {
            playlist_select_by_path(path.c_str());
        }
        set_file_options(path);
        // The screens hand device paths; they lie under the data root here.
        play_file(platform_open_path(path.c_str()).c_str());
        player_running.store(0);
        // A URL is played once, whatever the requests and flags say.
        if (network) return;
        // An entry too long to play is passed over, as a file that cannot be opened is; a list
        // of nothing else ends the run.
        for (int passed = 0;; passed++) {
            if (passed > playlist_count_entries() || !choose_next(&next_path)) return;
            if (player_set_current_path(next_path.c_str())) break;
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "path longer than %d bytes refused: %s",
                      current_path_max, outside_text(url_shown(next_path)).c_str());
        }
    }
}

void clear_requests() {
    req_stop.store(0);
    req_next.store(0);
    req_prev.store(0);
}

// A run started by player_start: `started_at` is the command queue's mark then.
constexpr uint64_t started_here = UINT64_MAX;

void run_player(const char *path, uint64_t run_token, uint64_t started_at) {
    std::lock_guard<std::mutex> run(run_lock);
    player_run_token = run_token;
    if (started_at == started_here) {
        clear_requests();
        started_at = cmdq_mark();
    }
    // Commands left from an earlier run must not steer this one; those sent since it was started
    // (a quit at once) are its own.
    cmdq_clear_before(started_at);
    if (player_set_current_path(path)) walk();
    player_clear_current_path();
    player_on_playback_end();
}
}  // namespace

void player_thread_main(const char *path, uint64_t run_token) {
    run_player(path, run_token, started_here);
}

uint64_t player_start(const char *path) {
    if (!path || strnlen(path, current_path_max + 1) > static_cast<size_t>(current_path_max)) return 0;
    uint64_t token = ++last_token;
    RunList &list = run_list();
    std::lock_guard<std::mutex> guard(list.lock);
    std::erase_if(list.runs, [](const std::unique_ptr<StartedRun> &run) {
        if (!run->finished) return false;
        run->thread.join();
        return true;
    });
    // What the screen asked before this start was for the run before; what it asks from now on,
    // before the new thread is even running, is for this one.
    clear_requests();
    uint64_t started_at = cmdq_mark();
    auto run = std::make_unique<StartedRun>();
    StartedRun *record = run.get();
    list.unfinished++;
    run->thread = std::thread([record, token, started_at, text = std::string(path)] {
        run_player(text.c_str(), token, started_at);
        RunList &runs = run_list();
        {
            std::lock_guard<std::mutex> done(runs.lock);
            record->finished = true;
            runs.unfinished--;
        }
        runs.changed.notify_all();
    });
    list.runs.push_back(std::move(run));
    return token;
}

bool player_busy() {
    RunList &list = run_list();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.unfinished > 0;
}

void player_wait_idle() {
    RunList &list = run_list();
    std::vector<std::unique_ptr<StartedRun>> finished;
    {
        std::unique_lock<std::mutex> guard(list.lock);
        list.changed.wait(guard, [&list] { return list.unfinished == 0; });
        finished.swap(list.runs);
    }
    for (auto &run : finished) run->thread.join();
}

int player_path_is_local() {
    return contains(player_current_path(), ":/") ? 0 : 1;
}
