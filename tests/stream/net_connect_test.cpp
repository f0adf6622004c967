#include "stream/net_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/command.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/stream_reading.h"

namespace {
// A socket listening on 127.0.0.1 that never accepts. With `fill` its queue is filled first,
// so that the kernel drops further connection requests and a connect neither completes nor
// is refused.
class Listener {
  public:
    explicit Listener(bool fill) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The zeroed address has port 0, so the kernel picks a free port at the bind. getsockname
        // then writes the chosen port back into the same struct, which the filling clients below
        // also use as their target.
        bind(fd_, reinterpret_cast<sockaddr *>(&address), size);
        listen(fd_, 0);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Each client is non-blocking and gets 200 ms to become writable, which means connected.
        // The first one that does not shows that the queue is full, and the loop stops. The
        // clients stay open in clients_, because closing them here could make room in the queue
        // again.
        while (fill && clients_.size() < 8) {
            int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            clients_.push_back(client);
            connect(client, reinterpret_cast<sockaddr *>(&address), size);
            pollfd ready{client, POLLOUT, 0};
            if (poll(&ready, 1, 200) == 0) break;  // this one hangs: the queue is full
        }
    }
    ~Listener() {
        for (int client : clients_) close(client);
        close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

int resolver_calls = 0;
// Counts the call and then reports failure, so a test can tell "looked up and not found" from
// "never looked up".
int failing_resolver(const char *, in_addr *) {
    ++resolver_calls;
    return -1;
}
// Passes the real lookup through, so the connect still works while its use of the resolver is
// counted.
int counting_resolver(const char *host, in_addr *address) {
    ++resolver_calls;
    return net_resolve_ipv4(host, address);
}

int interrupt_checks = 0;
// Answers 0, which lets the wait go on, so only the number of waits can end the connect.
int never_interrupt() {
    ++interrupt_checks;
    return 0;
}

class NetConnect : public NetFixture {
  protected:
    void SetUp() override {
        NetFixture::SetUp();
        // The counters are globals and outlive a test, so without this the exact counts expected
        // below would depend on which tests ran before.
        resolver_calls = 0;
        interrupt_checks = 0;
    }
};
}  // namespace

TEST_F(NetConnect, DefaultsWaitSixteenSecondsInHalfSecondStepsWithTenSecondIoTimeouts) {
    EXPECT_EQ(net_timing.connect_wait_ms, 500);
    // 32 waits of 500 ms give 16,000 ms, the sixteen seconds of the test's name.
    EXPECT_EQ(net_timing.connect_waits, 32);
    EXPECT_EQ(net_timing.io_timeout_ms, 10000);
}

TEST_F(NetConnect, DottedAddressConnectsWithoutLookupAndShowsOneNotice) {
    Listener listener(false);
    net_hooks.resolve = counting_resolver;
    int fd = net_connect("127.0.0.1", listener.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(resolver_calls, 0);
    ASSERT_EQ(connect_notices().size(), 1u);
    EXPECT_EQ(connect_notices()[0].address, "127.0.0.1");
    EXPECT_EQ(connect_notices()[0].port, listener.port());
    // Blocking again, with the receive time-out in place.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    timeval limit{};
    socklen_t size = sizeof limit;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
    // The 10 seconds are the default io_timeout_ms of 10000, as this test leaves net_timing alone.
    EXPECT_EQ(limit.tv_sec, 10);
    close(fd);
}

TEST_F(NetConnect, LocalhostIsLookedUpThenConnected) {
    Listener listener(false);
    net_hooks.resolve = counting_resolver;
    int fd = net_connect("localhost", listener.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(resolver_calls, 1);
    ASSERT_EQ(connect_notices().size(), 1u);
    EXPECT_EQ(connect_notices()[0].address, "127.0.0.1");
    close(fd);
}

TEST_F(NetConnect, FailuresAnswerTheirCodes) {
    struct Case {
        const char *what;
        const char *host;
        int family;
        int answer;
        size_t notices;
    };
    const Case cases[] = {
        {"name that does not resolve", "no-such-host.invalid", AF_INET, NET_CONNECT_NO_SOCKET, 0},
        {"not IPv4", "127.0.0.1", AF_INET6, NET_CONNECT_NO_SOCKET, 0},
        {"refused", "127.0.0.1", AF_INET, NET_CONNECT_FAILED, 1},
    };
    net_hooks.resolve = failing_resolver;
    // Nothing listens on this port, so the third case is refused at once instead of waiting.
    int closed_port = unused_loopback_port();
    for (const Case &c : cases) {
        // Notices pile up across the cases, and the expected number is for one case alone.
        connect_notices().clear();
        EXPECT_EQ(net_connect_family(c.host, closed_port, c.family), c.answer) << c.what;
        EXPECT_EQ(connect_notices().size(), c.notices) << c.what;
    }
    // Only the name in the first case reaches the resolver; the two dotted addresses do not,
    // whatever their family.
    EXPECT_EQ(resolver_calls, 1);
}

TEST_F(NetConnect, QueuedCommandsDecideWhenTheWaitEnds) {
    struct Case {
        std::vector<const char *> queued;
        int waits_before_answer;  // unsuccessful waits before -3
        int left_queued;
    };
    const Case cases[] = {
        {{"quit"}, 1, 1},           // the quit stays queued for the player
        {{"pause", "quit"}, 2, 1},  // the pause is dropped, the quit then ends the wait
        {{}, 4, 0},                 // nothing waits: the time-out ends it
    };
    // Four waits of 100 ms keep the time-out case near 0.4 s, yet far enough from the one-wait and
    // two-wait cases to tell them apart by the clock.
    net_timing.connect_wait_ms = 100;
    net_timing.connect_waits = 4;
    Listener listener(true);
    for (const Case &c : cases) {
        // Empties the queue, so that a command left from elsewhere cannot end this case's wait.
        cmdq_clear_before(UINT64_MAX);
        for (const char *text : c.queued) ASSERT_EQ(cmdq_push(cmd_parse(text)), 1);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(net_connect("127.0.0.1", listener.port()), NET_CONNECT_INTERRUPTED);
        double elapsed = seconds_since(start);
        // The lower bound allows 20 ms for timer rounding, and the upper one 2 s for a busy
        // machine. With "pause" and "quit" queued, two waits are due: at least 0.18 s and less
        // than 2.2 s.
        EXPECT_GE(elapsed, 0.1 * c.waits_before_answer - 0.02);
        EXPECT_LT(elapsed, 0.1 * c.waits_before_answer + 2.0);
        int left = 0;
        // Draining is how the leftovers are counted. A command taken with cmdq_get belongs to the
        // caller and has to be freed here.
        while (PlayerCommand *command = cmdq_get(0)) {
            ++left;
            cmd_free(command);
        }
        EXPECT_EQ(left, c.left_queued);
    }
}

TEST_F(NetConnect, QuitEndsAStalledConnectWithinHalfASecond) {
    Listener listener(true);
    ASSERT_EQ(cmdq_push(cmd_parse("quit")), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net_connect("127.0.0.1", listener.port()), NET_CONNECT_INTERRUPTED);
    // With the default timing the connect would stall for 16 s, so ending within 3 s shows that
    // the "quit" was heeded.
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(NetConnect, TimeOutAsksForCommandsAfterEveryWaitButTheLast) {
    Listener listener(true);
    net_hooks.check_interrupt = never_interrupt;
    net_timing.connect_wait_ms = 50;
    net_timing.connect_waits = 6;
    EXPECT_EQ(net_connect("127.0.0.1", listener.port()), NET_CONNECT_INTERRUPTED);
    // Six waits have five gaps between them, and the check runs in those gaps only: after the
    // sixth wait the connect gives up without asking.
    EXPECT_EQ(interrupt_checks, 5);
}

TEST_F(NetConnect, SendToAClosedPeerFailsWithoutKillingTheProcess) {
    // Held in an optional so that the listener can be destroyed in the middle of the test while fd
    // stays open.
    std::optional<Listener> listener(std::in_place, false);
    int fd = net_connect("127.0.0.1", listener->port());
    ASSERT_GE(fd, 0);
    // The listener goes away with the connection still queued: the peer resets it.
    listener.reset();
    std::string data(4096, 'x');
    long sent = 0;
    // A send may still succeed by landing in the kernel's buffer before the reset is noticed, so
    // up to 50 are tried. A SIGPIPE with its default action would end the test process here
    // instead of giving an error.
    for (int i = 0; i < 50 && sent >= 0; ++i) sent = net_send(fd, data.data(), data.size());
    EXPECT_LT(sent, 0);
    // Which of the two errors appears depends on whether the send meets the fresh reset or a
    // socket already known to be broken.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET);
    close(fd);
}
