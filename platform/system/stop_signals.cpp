#include "platform/system/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {
std::atomic<int> caught_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written inside a signal handler");
// The handler only writes a byte here; the watcher thread does the rest outside the handler.
int wake_fds[2] = {-1, -1};

void restore_default_action(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// Async-signal-safe only: an atomic, sigaction and write.
void on_stop_signal(int signo) {
    const int saved_errno = errno;
    int none = 0;
    if (caught_signal.compare_exchange_strong(none, signo)) {
        restore_default_action(SIGINT);
        restore_default_action(SIGTERM);
        if (wake_fds[1] >= 0) {
            const char byte = 1;
            ssize_t written = write(wake_fds[1], &byte, 1);
            (void)written;
        }
    }
    errno = saved_errno;
}

void watch_for_stop(void (*on_stop)(int)) {
    char byte;
    while (read(wake_fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (int signo = caught_signal.load()) on_stop(signo);
}
}  // namespace

void stop_signals_install(void (*on_stop)(int signo)) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    if (on_stop) {
        // Without its watcher nothing would act on a signal: the default action stays.
        if (pipe2(wake_fds, O_CLOEXEC) != 0) return;
        // Blocked in its read for the rest of a run that no signal stops.
        std::thread(watch_for_stop, on_stop).detach();
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // The other threads' reads and waits go on as if no signal had come.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal_caught() {
    return caught_signal.load();
}

int stop_signal_status(int status) {
    const int signo = caught_signal.load();
    return signo ? 128 + signo : status;
}
