// The process entry: detects the device model, starts the engine's tables and runs the
// application, in a window when this machine has a display and headless otherwise. A path or
// URL given on the command line is played at once, as a tab screen would start it; with none,
// the application opens on its first tab. Headless, the application ends once that playback
// is over (with nothing to play it ends after launching). "--script FILE" drives the
// application with simulated input and ends it after the script. Ctrl-C, SIGTERM and SIGHUP end
// it as the home button does, with the status 128 + the signal's number.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_data.h"
#include "app/device_model.h"
#include "app/player_start.h"
#include "app/run_report.h"
#include "app/tovimar_app.h"
#include "base/command_words.h"
#include "base/log.h"
#include "base/url_shown.h"
#include "decode/device_model.h"
#include "engine/engine_init.h"
#include "engine/player_thread.h"
#include "platform/foundation/ns_url_connection.h"
#include "platform/foundation/run_loop.h"
#include "platform/system/data_root.h"
#include "platform/system/stop_signals.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"

namespace {
// What the command line asks for.
struct CommandLine {
    bool headless = false;
    const char *script = nullptr;
    std::string path;  // the first operand
};

// Ctrl-C, SIGTERM and SIGHUP end the application as the home button (Esc) does, in a window or
// not.
void stop_on_signal(int) {
    ns::RunLoop::main().post([] {
        ui::UIApplication *application = ui::UIApplication::sharedApplication();
        if (application && !application->isTerminated()) ui::deliverKey(ui::Key::Home);
    });
}

int usage(std::FILE *to, int status) {
    std::fprintf(
        to,
        "usage: tovimar [--headless] [--script FILE] [--] [FILE|URL]\n"
        "  plays FILE or URL at once (MP4 and MOV in the movie player), else opens on the first tab;\n"
        "  in a window when there is a display, else (or with --headless) headless, ending once\n"
        "  the playback is over; --script drives it with simulated input and ends it after the\n"
        "  script's last command; after \"--\" a word is a FILE, whatever it starts with.\n");
    return status;
}

// -1 when the command line holds, else the status to end with (help asked for, a mistake, a
// script that cannot be read: said). "--" ends the options, as in every POSIX command.
int read_command_line(int argc, char **argv, CommandLine *line) {
    CommandWords words;
    for (int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if (words.ends_options(word)) continue;
        if (!words.is_option(word)) {
            if (word == "-h" && !words.options_ended) return usage(stdout, 0);
            if (std::string problem = CommandWords::operand_problem(word); !problem.empty()) {
                std::fprintf(stderr, "tovimar: %s\n", problem.c_str());
                return 2;
            }
            if (line->path.empty()) line->path = word;
        } else if (word == "--help") {
            return usage(stdout, 0);
        } else if (word == "--headless") {
            line->headless = true;
        } else if (word == "--script") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "tovimar: --script: needs a FILE\n");
                return 2;
            }
            line->script = argv[++i];
        } else {
            std::fprintf(stderr, "tovimar: %s: no such option (tovimar --help lists them)\n", word.c_str());
            return 2;
        }
    }
    if (line->script && !*line->script) {
        std::fprintf(stderr, "tovimar: %s\n", empty_name_line("--script \"\"").c_str());
        return 2;
    }
    // A script that cannot be read ends the run before anything starts.
    if (line->script) {
        // (A folder opens, and its first read fails.)
        std::FILE *file = std::fopen(line->script, "r");
        const bool readable = file && (std::fgetc(file) != EOF || !std::ferror(file));
        const int error = errno;
        if (file) std::fclose(file);
        if (!readable) {
            std::fprintf(stderr, "tovimar: cannot read script %s: %s\n", line->script, std::strerror(error));
            return 1;
        }
    }
    return -1;
}

// The device model, the engine's tables and the data folders: the exit status when the run
// cannot start, or -1 to go on.
int start_engine() {
    device_model_detect();
    if (std::string unknown = device_model_unknown_machine(); !unknown.empty()) {
        std::fprintf(stderr, "tovimar: %s\n", unknown.c_str());
        return 2;
    }
    engine_init();
    if (!app_prepare_folders()) {
        std::fprintf(stderr, "tovimar: cannot create the data folders under %s\n",
                     platform_data_root().c_str());
        return 1;
    }
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: started on model %d (%s)", device_model,
              device_model_name);
    std::printf("tovimar: data root %s\n", platform_data_root().c_str());
    std::printf("tovimar: device model %d (%s)\n", device_model, device_model_name);
    return -1;
}

// The file plays on the main loop's first turn, after launch.
void play_after_launch(const std::string &path) {
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "tovimar: asked to play %s", url_shown(path).c_str());
    command_line_report_install();
    ns::RunLoop::main().post([path] { app_play_from_command_line(path); });
}

// Whether the run ends once its playback is over: headless without a script. Known on the main
// loop's first turn, which also says whether a window opened.
bool ends_when_played = false;

void say_how_it_runs_after_launch(bool script) {
    ns::RunLoop::main().post([script] {
        bool window = ui::Display::shared().backend() && ui::Display::shared().backend()->hasWindow();
        ends_when_played = !window && !script;
        std::printf("tovimar: %s\n", window ? "window open" : "no display: running headless");
        std::fflush(stdout);
        // A script decides itself when the application ends.
        if (!window && !script) app_end_when_played();
    });
}

// The status of the run the main loop ended: a failure when the file given never played or, in
// a headless run over with its playback, gave nothing; 128 + the signal's number after a signal.
int run_status(int status, const std::string &path) {
    // A file given to play that never started is a failure of this command.
    if (status == 0 && !path.empty() && !command_line_played()) status = 1;
    // A headless run is over with its playback, which must have given something.
    if (status == 0 && !path.empty() && ends_when_played && !stop_signal_caught() &&
        command_line_gave_nothing()) {
        std::fprintf(stderr, "tovimar: the run gave no picture and no sound\n");
        status = 1;
    }
    return stop_signal_status(status);
}

}  // namespace

int main(int argc, char **argv) {
    CommandLine line;
    if (int status = read_command_line(argc, argv, &line); status >= 0) return status;
    stop_signals_install(stop_on_signal);
    if (int status = start_engine(); status >= 0) return status;
    const bool script = line.script != nullptr;
    if (!line.path.empty()) play_after_launch(line.path);
    say_how_it_runs_after_launch(script);
    // The options go to the platform's main loop as read here: after "--" no word is one.
    std::vector<char *> options = {argv[0]};
    char headless[] = "--headless", script_option[] = "--script";
    if (line.headless) options.push_back(headless);
    if (script) options.insert(options.end(), {script_option, const_cast<char *>(line.script)});
    options.push_back(nullptr);
    int status = ui::UIApplicationMain(static_cast<int>(options.size()) - 1, options.data(),
                                       [] { return ns::Ref<ui::UIApplication>::adopt(new app()); });
    // The main loop ends with main: a signal from here on posts nothing to it.
    stop_signals_retire();
    std::printf("tovimar: log written to %s\n", platform_path(LOG_FILE_PATH).c_str());
    status = run_status(status, line.path);
    if (player_busy() || ns::NSURLConnection::activeTransfers() > 0) {
        // A run that would not end (a read stuck on the network, a page's name still being looked
        // up) must not outlive the statics it uses: the process ends at once, as the phone's would.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
