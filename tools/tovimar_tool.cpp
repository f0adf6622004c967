// Developer program: each sub-command exercises one part of the system from the shell.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/tool_command.h"
#ifdef TOVIMAR_TOOL_OTHERS
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#else
#include "app/device_model.h"
#endif

namespace {
std::map<std::string, ToolCommand> &commands() {
    static std::map<std::string, ToolCommand> table;
    return table;
}

#ifndef TOVIMAR_TOOL_OTHERS
int commands_usage() {
    std::fprintf(stderr, "usage: tovimar-tool COMMAND [ARGS]\ncommands:\n");
    for (const auto &[name, command] : commands()) std::fprintf(stderr, "  %s %s\n", name.c_str(), command.usage);
    return 2;
}
#else
// The program with every command, in this program's own folder.
int run_others(char **argv) {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "tovimar-tool: cannot find its own folder\n");
        return 127;
    }
    self[length] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + TOVIMAR_TOOL_OTHERS;
    // A background job starts with Ctrl-C and SIGTERM ignored, and an ignored signal stays ignored
    // across exec: the program below would lose one that came while its libraries load, before its
    // handlers are in place. Taken at their default action meanwhile, such a signal ends it.
    for (int signo : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) signal(signo, SIG_DFL);
    }
    execv(path.c_str(), argv);
    std::fprintf(stderr, "tovimar-tool: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
    return 127;
}
#endif
}  // namespace

void tool_register(const ToolCommand &command) { commands()[command.name] = command; }

int main(int argc, char **argv) {
    auto found = argc < 2 ? commands().end() : commands().find(argv[1]);
#ifdef TOVIMAR_TOOL_OTHERS
    if (found == commands().end()) return run_others(argv);
#else
    if (found == commands().end()) return commands_usage();
    device_model_detect();
#endif
    std::vector<std::string> args(argv + 2, argv + argc);
    return found->second.run(args);
}
