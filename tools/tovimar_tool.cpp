// Developer program: each sub-command exercises one part of the system from the shell.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/url_shown.h"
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

bool asks_for_help(const std::string &word) {
    return word == "--help" || word == "-h";
}

#ifndef TOVIMAR_TOOL_OTHERS
// Asked for, on standard output; after a mistake, on standard error.
int commands_usage(std::FILE *to, int status) {
    std::fprintf(to, "usage: tovimar-tool COMMAND [ARGS]\n       tovimar-tool COMMAND --help\ncommands:\n");
    for (const auto &[name, command] : commands()) std::fprintf(to, "  %s %s\n", name.c_str(), command.usage);
    return status;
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

void tool_register(const ToolCommand &command) {
    commands()[command.name] = command;
}

int tool_usage(const char *name, std::FILE *to, int status) {
    const ToolCommand &command = commands()[name];
    std::fprintf(to, "usage: tovimar-tool %s %s\n", name, command.usage);
    if (command.details) std::fputs(command.details, to);
    return status;
}

int tool_mistake(const char *name, const std::string &line) {
    std::fprintf(stderr, "%s: %s\n", name, line.c_str());
    return 2;
}

int tool_operands_only(const char *name, const std::vector<std::string> &args,
                       std::vector<std::string> *operands) {
    ToolWords words;
    for (const std::string &arg : args) {
        if (words.ends_options(arg)) continue;
        if (words.is_option(arg)) return tool_mistake(name, arg + ": no such option");
        if (std::string problem = ToolWords::operand_problem(arg); !problem.empty())
            return tool_mistake(name, problem);
        operands->push_back(arg);
    }
    return 0;
}

bool tool_standard_output_lost(const char *name) {
    if (errno == EPIPE) return false;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", name, std::strerror(errno));
    return true;
}

bool tool_read_number(const std::string &text, double low, double high, double *value) {
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(number >= low && number <= high)) return false;
    *value = number;
    return true;
}

bool tool_read_integer(const std::string &text, long low, long high, long *value) {
    char *end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || number < low || number > high) return false;
    *value = number;
    return true;
}

bool tool_read_device_model(const std::string &text, int *model) {
    long number = 0;
    if (!tool_read_integer(text, 1, 7, &number)) return false;
    *model = static_cast<int>(number);
    return true;
}

bool tool_read_seconds(const std::string &text, double *seconds) {
    double number = 0;
    if (!tool_read_number(text, 0, 1e6, &number) || number >= 1e6) return false;
    *seconds = number;
    return true;
}

bool tool_is_folder(const char *prefix, const std::string &path) {
    struct stat status {};
    if (path.find("://") != std::string::npos || stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    std::fprintf(stderr, "%s%s: is a folder, not a file\n", prefix, url_shown(path).c_str());
    return true;
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    // "help COMMAND" is "COMMAND --help".
    std::string name = argc < 2 ? "" : argv[1];
    if (name == "help" && !args.empty()) {
        name = args[0];
        args = {"--help"};
    }
    auto found = commands().find(name);
#ifdef TOVIMAR_TOOL_OTHERS
    if (found == commands().end()) return run_others(argv);
#else
    if (found == commands().end()) {
        if (name == "help" || asks_for_help(name)) return commands_usage(stdout, 0);
        if (name.empty()) return commands_usage(stderr, 2);
        std::fprintf(stderr, "tovimar-tool: %s: no such command (tovimar-tool --help lists them)\n",
                     name.c_str());
        return 2;
    }
#endif
    // After "--", "--help" is a file's name.
    for (size_t i = 0; i < args.size() && args[i] != "--"; i++)
        if (asks_for_help(args[i])) return tool_usage(found->first.c_str(), stdout, 0);
#ifndef TOVIMAR_TOOL_OTHERS
    device_model_detect();
    if (std::string unknown = device_model_unknown_machine(); !unknown.empty()) {
        std::fprintf(stderr, "tovimar-tool: %s\n", unknown.c_str());
        return 2;
    }
#endif
    int status = found->second.run(args);
    // Lines that could not all be written are output lost; a reader that went away (a pipe into
    // `head`) took what it wanted.
    if (std::fflush(stdout) != 0 && status == 0 && tool_standard_output_lost(found->first.c_str()))
        status = 1;
    return status;
}
