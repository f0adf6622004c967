#pragma once
// TCP connects for the network drivers: time-outs, name lookup, interruption by a waiting
// "quit", and the "Connecting ..." notice. Also the process-wide network settings.

#include <netinet/in.h>

#include <atomic>
#include <string>

// Connect answers besides a socket.
constexpr int NET_CONNECT_FAILED = -1;       // refused or failed
constexpr int NET_CONNECT_NO_SOCKET = -2;    // no socket, not IPv4, no such name, no socket error
constexpr int NET_CONNECT_INTERRUPTED = -3;  // a user command or the time-out ended the wait

// Process-wide network settings. Nothing in the system changes them; tests do, and put them
// back with net_settings_reset.
extern const char *net_username;  // credentials for the retry after a 401 reply; null: none
extern const char *net_password;
extern int net_bandwidth;             // bytes per second allowed; 0 = no limit
extern int net_cookies_enabled;       // non-zero: HTTP requests carry the cookie jar's cookies
extern const char *net_user_agent;    // null: the built-in agent text
extern const char *net_cookies_file;  // null: the jars under the home folder
void net_settings_reset();

// What the stream layer needs from outside it. The application installs the real notice;
// tests install fakes and put the defaults back with net_hooks_reset.
struct NetHooks {
    // Shows "Connecting ..." on the player screen and returns once it is shown. Called once per
    // connect attempt, after the name lookup, with the address and port about to be dialled.
    void (*show_connecting)(const char *address, int port);
    // 1 when a waiting user command ("quit") is to end the connect.
    int (*check_interrupt)();
    // 0 with *address set to the host's first IPv4 address, or -1.
    int (*resolve)(const char *host, in_addr *address);
    // 1 while a "quit" waits in the command queue; takes nothing from it, so that the waits of
    // any thread may ask.
    int (*quit_pending)();
};
extern NetHooks net_hooks;
void net_hooks_reset();

// How long the connect waits, how long a blocked send or receive may take, and how long a body's
// reader may wait in all for fewer than net_stall_bytes before its server counts as stalled.
// Also how long a request waits before it is asked again after a passing refusal (a 503
// without Retry-After, a reset), doubled at each try: half a second lets another reader's
// request through a server busy for a moment without a seek the user waits on feeling stuck.
// Tests shorten them; the defaults are 32 waits of 500 ms, 10 s, 30 s and 500 ms.
struct NetTiming {
    int connect_wait_ms;
    int connect_waits;
    int io_timeout_ms;
    int stall_window_ms;
    int passing_wait_ms;
};
extern NetTiming net_timing;
void net_timing_reset();

// The system's lookup: getaddrinfo for IPv4, first answer.
int net_resolve_ipv4(const char *host, in_addr *address);

// A connected socket (0 or more) or one of the NET_CONNECT_ codes.
int net_connect(const char *host, int port);
int net_connect_family(const char *host, int port, int family);
// Why the calling thread's last connect failed, as a line says it ("connection refused", "host
// not found"); empty after one that succeeded, and after net_connect_forget.
const std::string &net_connect_failure();
void net_connect_forget();

// Receives waited for in short slices: a pending "quit" (the quit_pending hook) or the passing
// of `deadline_ms` (a steady-clock time from net_deadline_ms) ends the wait. The count
// received, 0 when the peer closed, -1 on failure, time-out or interruption.
long net_receive_until(int fd, void *buffer, unsigned long length, long long deadline_ms);
// On the calling thread from now on, network waits are those of a thread that another thread
// ends (the cache filler): a "quit" still queued does not end them, so that it does not look like
// the end of the data, and connects (a range seek's) show no notice and leave the command queue
// alone. Connects and receives end on the player's quit flag instead, or on `stop` when it is
// given and set.
void net_run_in_background(const std::atomic<int> *stop = nullptr);
// The same with the time-out of one blocked receive (io_timeout_ms) from now.
long net_receive(int fd, void *buffer, unsigned long length);
// Whether the waits of this thread are to end now (the player quits, or a background thread's
// owner stops it): nothing new is asked of a peer then.
bool net_stopping();
// All `length` bytes within one time-out from now: 1, 0 when the peer closed first, -1 on
// failure, time-out or interruption.
int net_receive_exact(int fd, void *buffer, unsigned long length);
// Waits `ms` in short slices; false, at once, when the waits of this thread are to end
// (net_stopping).
bool net_pause(int ms);
// The steady-clock time `from_now_ms` from now, for net_receive_until.
long long net_deadline_ms(int from_now_ms);

// send() that never raises SIGPIPE when the peer has gone; the count sent or -1.
long net_send(int fd, const void *data, unsigned long length);
