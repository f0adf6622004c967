/*
 * Turns a host and port into a connected socket and moves bytes over it, so that a silent peer
 * cannot hold the caller without end. net_connect_family finds the address, connects in
 * non-blocking mode and polls in short waits; receives poll in slices against a steady-clock
 * deadline. Between waits both ask whether to stop: the player's thread through net_hooks, a
 * thread marked by net_run_in_background through the quit flag or its own stop flag. The mark and
 * the last failure text are per thread; hooks, timing and settings are process-wide.
 */
#include "stream/net_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "stream/stream.h"
#include "stream/url.h"

// Only pointers are held, so a text set here must outlive its use.
const char *net_username = nullptr;
const char *net_password = nullptr;
int net_bandwidth = 0;
int net_cookies_enabled = 0;
const char *net_user_agent = nullptr;
const char *net_cookies_file = nullptr;

void net_settings_reset() {
    net_username = nullptr;
    net_password = nullptr;
    net_bandwidth = 0;
    net_cookies_enabled = 0;
    net_user_agent = nullptr;
    net_cookies_file = nullptr;
}

namespace {
void no_notice(const char *, int) {}

constexpr NetHooks default_hooks = {no_notice, stream_check_interrupt, net_resolve_ipv4, stream_quit_pending};
// How often a receive waiting for a peer looks for a pending "quit".
constexpr int receive_slice_ms = 100;
// Set by net_run_in_background and not cleared again, so a marked thread stays a background one.
thread_local bool in_background = false;
thread_local const std::atomic<int> *background_stop = nullptr;

// Whether a background wait is to end: the player quits, or the thread's owner stops it.
bool background_ended() {
    return (stream_quit_flag && stream_quit_flag->load()) || (background_stop && background_stop->load());
}
constexpr NetTiming default_timing = {500, 32, 10000, 30000, 500};

bool set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(fd, F_SETFL, flags) == 0;
}

// 1500 ms becomes 1 s and 500000 microseconds. To the socket layer 0 means no time-out at all, so
// the limit must stay above 0.
void set_timeouts(int fd, int milliseconds) {
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

thread_local std::string connect_failure;

// `code` for a connect that failed for `why`, its socket (if any) closed.
int failed_with(int fd, int code, std::string why) {
    // The caller has already built the text in `why`, so this close cannot disturb the errno it
    // was made from.
    if (fd >= 0) close(fd);
    connect_failure = std::move(why);
    return code;
}
}  // namespace

NetHooks net_hooks = default_hooks;
NetTiming net_timing = default_timing;

void net_hooks_reset() {
    net_hooks = default_hooks;
}
void net_timing_reset() {
    net_timing = default_timing;
}

// Gives -1 with *address untouched on failure; the address is copied out before the list that
// holds it is freed.
int net_resolve_ipv4(const char *host, in_addr *address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -1;
    int answer = -1;
    if (found->ai_family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
        *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
        answer = 0;
    }
    freeaddrinfo(found);
    return answer;
}

int net_connect(const char *host, int port) {
    return net_connect_family(host, port, AF_INET);
}

int net_connect_family(const char *host, int port, int family) {
    connect_failure.clear();
    // A port past 16 bits would be taken modulo 65536 and reach another server.
    const std::string port_text = std::to_string(port);
    // Refused before a socket exists, so there is nothing to close. Port 65616, cut to 16 bits,
    // would have dialled 80.
    if (url_port_number(port_text) <= 0) {
        connect_failure = url_port_refusal(port_text);
        return NET_CONNECT_FAILED;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed_with(-1, NET_CONNECT_NO_SOCKET, stream_error_text(errno));
    set_timeouts(fd, net_timing.io_timeout_ms);
    if (family != AF_INET || !host)
        return failed_with(fd, NET_CONNECT_NO_SOCKET, "only IPv4 addresses are reached");
    // An IPv6 address, which no IPv4 lookup answers.
    if (std::strchr(host, ':'))
        return failed_with(fd, NET_CONNECT_NO_SOCKET, "IPv6 addresses are not reached");

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // A numeric address is taken as it stands and costs no lookup; only a name reaches the resolve
    // hook.
    if (!inet_aton(host, &peer.sin_addr) &&
        (!net_hooks.resolve || net_hooks.resolve(host, &peer.sin_addr) != 0))
        return failed_with(fd, NET_CONNECT_NO_SOCKET, "host not found");

    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
    // The notice and the command queue are the player thread's.
    if (net_hooks.show_connecting && !in_background) net_hooks.show_connecting(dotted, port);

    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be cut into
    // pieces that notice an interruption.
    if (!set_blocking(fd, false)) return failed_with(fd, NET_CONNECT_FAILED, stream_error_text(errno));
    if (connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0 && errno != EINPROGRESS)
        return failed_with(fd, NET_CONNECT_FAILED, stream_error_text(errno));

    // poll, unlike select, has no limit on the descriptor's value.
    for (int waits = 1;; ++waits) {
        pollfd ready{fd, POLLOUT, 0};
        int answer = poll(&ready, 1, net_timing.connect_wait_ms);
        // Ready to write means only that the attempt is over, refused or made; SO_ERROR below
        // tells which.
        if (answer > 0 || (answer < 0 && errno != EINTR)) break;
        // Checked before the interruption, so with the defaults the 32nd wait of 500 ms gives up
        // after about 16 s. A wait broken by a signal counts as one too.
        if (waits >= net_timing.connect_waits)
            return failed_with(fd, NET_CONNECT_INTERRUPTED, "the server did not answer");
        bool interrupted =
            in_background ? background_ended() : net_hooks.check_interrupt && net_hooks.check_interrupt() > 0;
        if (interrupted) return failed_with(fd, NET_CONNECT_INTERRUPTED, "interrupted");
    }

    // Back to blocking, so that net_send waits for room, up to the send time-out set above,
    // instead of failing at once with EAGAIN.
    set_blocking(fd, true);
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
        return failed_with(fd, NET_CONNECT_NO_SOCKET, stream_error_text(errno));
    if (pending != 0) return failed_with(fd, NET_CONNECT_FAILED, stream_error_text(pending));
    return fd;
}

// The reference is to the thread's own string, which its next connect overwrites; copy it to keep
// it.
const std::string &net_connect_failure() {
    return connect_failure;
}

void net_connect_forget() {
    connect_failure.clear();
}

// A steady clock, so that setting the system's time neither stretches nor cuts a wait.
long long net_deadline_ms(int from_now_ms) {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + from_now_ms;
}

bool net_stopping() {
    return in_background ? background_ended() : net_hooks.quit_pending && net_hooks.quit_pending() > 0;
}

// A pause of 250 ms sleeps about 100, 100 and 50 ms, asking before each sleep, and once more at
// the end, whether to stop.
bool net_pause(int ms) {
    const long long deadline = net_deadline_ms(ms);
    for (;;) {
        if (net_stopping()) return false;
        const long long left = deadline - net_deadline_ms(0);
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, receive_slice_ms)));
    }
}

// MSG_DONTWAIT keeps recv from blocking whatever the socket's mode, so only the poll waits. As
// recv comes before the deadline check, bytes already waiting are still taken when the deadline
// has passed.
long net_receive_until(int fd, void *buffer, unsigned long length, long long deadline_ms) {
    for (;;) {
        if (net_stopping()) return -1;
        // Bytes already waiting are taken without a poll first.
        ssize_t got = recv(fd, buffer, length, MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        long long left = deadline_ms - net_deadline_ms(0);
        if (left <= 0) return -1;
        pollfd ready{fd, POLLIN, 0};
        // The count from poll is not needed: after a slice without data the next recv gives EAGAIN
        // and the deadline is checked again.
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left, receive_slice_ms))) < 0 &&
            errno != EINTR)
            return -1;
    }
}

// The pointer is kept, not the value, so `stop` must live as long as this thread makes network
// waits.
void net_run_in_background(const std::atomic<int> *stop) {
    in_background = true;
    background_stop = stop;
}

long net_receive(int fd, void *buffer, unsigned long length) {
    return net_receive_until(fd, buffer, length, net_deadline_ms(net_timing.io_timeout_ms));
}

int net_receive_exact(int fd, void *buffer, unsigned long length) {
    // One deadline covers all the pieces, so a peer that sends a byte at a time cannot renew it.
    // On 0 or -1 the buffer may be partly filled, and the count is not reported.
    long long deadline = net_deadline_ms(net_timing.io_timeout_ms);
    auto *bytes = static_cast<unsigned char *>(buffer);
    for (unsigned long got = 0; got < length;) {
        long count = net_receive_until(fd, bytes + got, length - got, deadline);
        if (count <= 0) return count == 0 ? 0 : -1;
        got += static_cast<unsigned long>(count);
    }
    return 1;
}

// May send fewer bytes than asked, so the caller must compare the count and send the rest. Only a
// signal's interruption is retried; a send time-out comes back as -1.
long net_send(int fd, const void *data, unsigned long length) {
    for (;;) {
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return sent;
    }
}
