/*
 * Sets up the application's files at launch and writes them back at suspend. Launch makes the
 * folders, creates missing list files and loads the lists; the volume is read once and then kept
 * current by a handler. Suspension ends playback before it saves. Waiting is done by turning the
 * main run loop, so other main-thread work, even a second suspension, can run inside these calls.
 */
#include "app/app_data.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/command.h"
#include "engine/player_state.h"
#include "engine/player_thread.h"
#include "engine/playlist.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_bundle.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"

const char *const app_default_stream_title = "Flash Video";
const char *const app_default_stream_url = "http://www.delvantrix.com/media/sample.flv";
const char *const app_default_bookmark_title = "Delvantrix";
const char *const app_default_bookmark_url = "http://www.delvantrix.com/video/";

namespace {
// Opening for reading is the test for existence, so a list that is already there keeps its
// contents. A null title leaves a new file empty; otherwise it gets two lines ending in CR LF: "#"
// with the title, then the address.
void create_list_file(const char *device_path, const char *title, const char *url) {
    std::string path = platform_path(device_path);
    if (FILE *existing = std::fopen(path.c_str(), "r")) {
        std::fclose(existing);
        return;
    }
    FILE *file = std::fopen(path.c_str(), "w+");
    if (!file) return;  // launch goes on; the list loads empty
    if (title) std::fprintf(file, "#%s\r\n%s\r\n", title, url);
    std::fclose(file);
}

std::string audio_device_name;

// A failed read keeps the volume stored before. Values are held within 0 to 1: 1.2 is stored as
// 1.0 and -0.1 as 0.
void read_volume(AVSystemController *avs) {
    float volume = 1.0f;
    if (!avs->getActiveCategoryVolume_andName(&volume, &audio_device_name)) return;
    system_volume.store(volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume);
}
}  // namespace

bool app_prepare_folders() {
    std::string data = platform_path(LISTS_FOLDER);
    std::error_code error;
    // Asked before the folders are made, since afterwards the data folder would exist on a first
    // launch too. If the check itself fails it counts as a first launch, and skip_existing then
    // protects a demo.flv already in place.
    bool first_launch = !std::filesystem::exists(data, error);
    std::string media = platform_path(MEDIA_FOLDER);
    if (!platform_make_dirs(platform_path("/Applications/tovimar.app")) || !platform_make_dirs(data) ||
        !platform_make_dirs(media))
        return false;
    std::string demo = ns::NSBundle::mainBundle()->pathForResource_ofType("demo", "flv");
    if (first_launch && !demo.empty()) {
        std::filesystem::copy_file(demo, media + "/demo.flv", std::filesystem::copy_options::skip_existing,
                                   error);
        if (error) std::fprintf(stderr, "tovimar: cannot place the demo clip: %s\n", error.message().c_str());
    }
    return true;
}

void app_prepare_lists() {
    if (!platform_make_dirs(platform_path(LISTS_FOLDER)))
        std::fprintf(stderr, "tovimar: cannot make %s\n", platform_path(LISTS_FOLDER).c_str());
    create_list_file(PLAYLIST_FILE_PATH, nullptr, nullptr);
    create_list_file(STREAMLIST_FILE_PATH, app_default_stream_title, app_default_stream_url);
    create_list_file(BOOKMARKLIST_FILE_PATH, app_default_bookmark_title, app_default_bookmark_url);
    lists_load_all();
}

void app_follow_system_volume() {
    AVSystemController *avs = AVSystemController::sharedAVSystemController();
    read_volume(avs);
    avs->setVolumeChangeHandler(read_volume);
}

void app_stop_following_volume() {
    AVSystemController::sharedAVSystemController()->setVolumeChangeHandler(nullptr);
}

bool app_end_playback(int wait_ms) {
    if (player_busy()) {
        req_stop.store(1);
        player_send_quit();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        // The end hook waits for the main thread, so the main run loop keeps turning.
        while (player_busy() && std::chrono::steady_clock::now() < deadline)
            ns::RunLoop::main().runOnce(10000);
        // The run may end just as the time runs out, so ask once more. On false the join below is
        // skipped and left to a later call.
        if (player_busy()) return false;
    }
    player_wait_idle();  // every run has ended: this only joins their threads
    return true;
}

bool app_suspend_save(int wait_ms) {
    // A suspension asked for while this one waits (Esc again, a signal, a display gone: the wait
    // turns the main loop) finishes the work itself. This one then finds the lists written and
    // freed, and must not write them again, empty.
    static int suspensions = 0;
    // Each call takes a number: the first gets 1, and one started during its wait gets 2. When the
    // first resumes it sees 2 instead of 1 and leaves the lists alone.
    const int mine = ++suspensions;
    bool ended = app_end_playback(wait_ms);
    if (suspensions != mine) return ended;
    std::vector<std::string> lines;
    if (ended) {
        lines = lists_save_and_free();
    } else {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: playback still ending at suspend");
        lines = lists_save_all();
    }
    for (const std::string &line : lines) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: %s", line.c_str());
        std::fprintf(stderr, "tovimar: %s\n", line.c_str());
    }
    return ended;
}
