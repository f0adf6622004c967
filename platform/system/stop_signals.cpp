#include "platform/system/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {
const int stop_signal_numbers[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> caught_signal{0};
// Every signal taken, the first included; counted so that two reaching two threads at once are
// both seen.
std::atomic<int> signals_taken{0};
// When the first was taken (monotonic clock), 0 while its handler has not yet read the clock.
std::atomic<int64_t> first_signal_ns{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "read and written inside a signal handler");
// Long enough for a double tap and a short orderly stop, short enough that a user who presses
// again to end a stop that hangs is heard.
constexpr int64_t same_request_ns = 3'000'000'000;
// The handler only writes a byte here; the watcher thread does the rest outside the handler.
int wake_fds[2] = {-1, -1};

std::mutex watcher_lock;
bool watcher_retired = false;

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void end_at_once(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
    // Blocked while its handler runs: the default action comes as the handler returns.
    raise(signo);
}

// Async-signal-safe only: atomics, clock_gettime, sigaction, raise and write.
void on_stop_signal(int signo) {
    const int saved_errno = errno;
    const int taken = signals_taken.fetch_add(1) + 1;
    if (taken == 1) {
        // Never 0, which stands for "not yet read".
        first_signal_ns.store(monotonic_ns() | 1);
        caught_signal.store(signo);
        if (wake_fds[1] >= 0) {
            const char byte = 1;
            ssize_t written = write(wake_fds[1], &byte, 1);
            (void)written;
        }
    } else {
        const int64_t first = first_signal_ns.load();
        const bool same_request = taken == 2 && (first == 0 || monotonic_ns() - first < same_request_ns);
        if (!same_request) end_at_once(signo);
    }
    errno = saved_errno;
}

void watch_for_stop(void (*on_stop)(int)) {
    char byte;
    while (read(wake_fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(watcher_lock);
    if (int signo = caught_signal.load(); signo && !watcher_retired) on_stop(signo);
}
}  // namespace

void stop_signals_install(void (*on_stop)(int signo)) {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    // A write to a closed pipe or socket then fails with EPIPE, which the writers take as any
    // other failed write, and the run goes on to close its outputs.
    signal(SIGPIPE, SIG_IGN);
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
    for (int signo : stop_signal_numbers) {
        // nohup's: the run outlives its terminal. SIGINT and SIGTERM are taken even where a shell
        // started the program ignoring them, as a background job, so that a script can stop it.
        struct sigaction before {};
        if (signo == SIGHUP && sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signo, &action, nullptr);
    }
}

void stop_signals_retire() {
    std::lock_guard lock(watcher_lock);
    watcher_retired = true;
}

int stop_signal_caught() {
    return caught_signal.load();
}

int stop_signal_status(int status) {
    const int signo = caught_signal.load();
    return signo ? 128 + signo : status;
}
