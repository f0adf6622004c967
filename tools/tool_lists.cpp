// "lists": loads the three list files from the data root, walks the playlist as the player
// thread would (next, prev, random, select PATH), and writes back a list only if it changed.

#include <cstdio>
#include <string>
#include <vector>

#include "base/outside_text.h"
#include "base/url_shown.h"
#include "engine/playlist.h"
#include "platform/system/stop_signals.h"
#include "tools/tool_command.h"

namespace {
void print_entries(const char *label, int count, int (*get_entry)(int, std::string *, std::string *)) {
    std::printf("%s %d\n", label, count);
    std::string title, path;
    for (int i = 0; i < count && get_entry(i, &title, &path) == 0; i++)
        std::printf("  %s | %s\n", outside_name(title, url_shown_longest).c_str(), url_shown(path).c_str());
}

void print_current(const char *step) {
    std::string path;
    if (playlist_copy_current(&path) == 0) {
        std::printf("%s %s\n", step, url_shown(path).c_str());
    } else {
        std::printf("%s none\n", step);
    }
}

// A step of the walk: "next", "prev", "random", or "select" with its PATH.
struct Step {
    std::string name, path;
};

// Empty when every step is one the walk knows (put in `steps`), else the line that names the
// first that is not.
std::string read_steps(const std::vector<std::string> &args, std::vector<Step> *steps) {
    ToolWords words;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &step = args[i];
        if (words.ends_options(step)) continue;
        if (step == "select" && i + 1 == args.size()) return step + ": needs a value";
        if (step == "select") {
            steps->push_back({step, args[++i]});
        } else if (words.is_option(step)) {
            return step + ": no such option";
        } else if (step != "next" && step != "prev" && step != "random") {
            return step + ": no such step (next, prev, random or select PATH)";
        } else {
            steps->push_back({step, ""});
        }
    }
    return "";
}

// The lists written back, each that was not (or that another run had changed) said on a line.
void save_lists() {
    std::fflush(stdout);
    for (const std::string &line : lists_save_and_free()) std::fprintf(stderr, "lists: %s\n", line.c_str());
}

// One step of the walk, said on a line; false, said on standard error, for a select that finds
// no entry.
bool walk(const Step &step) {
    if (step.name == "next") {
        playlist_next();
        print_current("next");
    } else if (step.name == "prev") {
        playlist_prev();
        print_current("prev");
    } else if (step.name == "random") {
        std::string path;
        if (playlist_pick_random(&path) == 0) {
            std::printf("random %s\n", url_shown(path).c_str());
        } else {
            std::printf("random none\n");
        }
    } else if (playlist_select_by_path(step.path.c_str()) == 0) {
        print_current("select");
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "lists: select %s: no entry of the playlist is in it, nothing selected\n",
                     url_shown(step.path).c_str());
        return false;
    }
    return true;
}

int run_lists(const std::vector<std::string> &args) {
    // Nothing is walked nor saved for a command line with a mistake.
    std::vector<Step> steps;
    if (std::string problem = read_steps(args, &steps); !problem.empty())
        return tool_mistake("lists", problem);
    // A stop during a long load ends the run as any signal does; a list it cut short is not
    // written back.
    stop_signals_install(nullptr);
    lists_load_all();
    if (stop_signal_caught()) {
        save_lists();
        return stop_signal_status(0);
    }
    print_entries("playlist", playlist_count_entries(), playlist_get_entry);
    print_entries("streams", streamlist_count_entries(), streamlist_get_entry);
    print_entries("bookmarks", bookmarklist_count_entries(), bookmarklist_get_entry);
    // The walk ends at a step that fails; the lists are written back all the same.
    int status = 0;
    for (const Step &step : steps) {
        if (!walk(step)) {
            status = 1;
            break;
        }
    }
    save_lists();
    return stop_signal_status(status);
}
ToolRegistration lists_registration({"lists", "[next|prev|random|select PATH]...", run_lists});
}  // namespace
