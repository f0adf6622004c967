/*
 * Runs Python's http.server as a child process whose standard output comes back through a pipe.
 * The constructor blocks until it can read the port from that output, and the destructor ends the
 * child and reaps it. When anything fails on the way, the port stays 0.
 */
#include "tests/support/python_http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char **environ;

namespace {
constexpr int start_timeout_ms = 60000;  // python starts slowly on a loaded machine

// The server announces "Serving HTTP on 127.0.0.1 port N (...)" once it listens.
int read_announced_port(int fd) {
    std::string text;
    // The line may arrive in pieces, so they are collected until a newline; the timeout starts
    // anew for each piece.
    while (text.find('\n') == std::string::npos) {
        pollfd out{fd, POLLIN, 0};
        if (poll(&out, 1, start_timeout_ms) <= 0) return 0;
        char chunk[256];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return 0;
        text.append(chunk, static_cast<size_t>(got));
    }
    size_t at = text.find(" port ");
    // Skips the 6 characters of " port "; atoi stops at the space after the number.
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
}
}  // namespace

PythonHttpServer::PythonHttpServer(const std::string &folder) {
    int out[2];
    // Both ends close by themselves when the child executes python3; the copy that adddup2 makes
    // as descriptor 1 stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Port 0 lets the system pick a free one, and -u keeps Python from holding the announcement
    // back in its buffer.
    std::vector<std::string> words = {"python3", "-u",        "-m",          "http.server", "0",
                                      "--bind",  "127.0.0.1", "--directory", folder};
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees the end of output if the child exits
    // early.
    close(out[1]);
    if (pid_ > 0) port_ = read_announced_port(out[0]);
    close(out[0]);
}

PythonHttpServer::~PythonHttpServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::string PythonHttpServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
