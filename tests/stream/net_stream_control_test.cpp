/*
 * Checks the helpers around NetStreamControl: sizing the cache from the prebuffer, handing out
 * kept bytes before socket data, and releasing the control. Kept bytes go in through
 * net_keep_prebuffer and come out through net_read_prebuffered, with a local socket pair standing
 * in for the network. The cache size is the global cache_size_kb, so the order of streams matters:
 * the first one that sets it decides for later ones.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "stream/cache.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "tests/support/net_fixture.h"
#include "tests/support/scripted_stream.h"

namespace {
class NetControl : public NetFixture {};

struct SocketPair {
    // Both ends are connected from the start: the tests write to fd[1] and let the code under test
    // read from fd[0].
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair() {
        close(fd[0]);
        close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

int freed = 0;
void count_free(void *) {
    ++freed;
}
}  // namespace

TEST_F(NetControl, CacheSizeFollowsThePrebufferOnceForTheFirstBufferingStream) {
    struct Case {
        int prebuffer;
        int buffering;
        int cache_kb_before;
        int cache_kb_after;
    };
    // The expected sizes are five times the prebuffer in kilobytes, rounded down, with a floor of
    // 64. So 13312 bytes give 13 * 5 = 65, 65536 give 320, and 8192 would give 40 but are raised
    // to 64. A size other than -1 counts as already chosen and stays, even 0.
    const Case cases[] = {
        {13311, 1, -1, 64}, {13312, 1, -1, 65}, {65536, 1, -1, 320}, {8192, 1, -1, 64},
        {0, 1, -1, 64},     {65536, 0, -1, -1}, {65536, 1, 0, 0},    {65536, 1, 128, 128},
    };
    for (const Case &c : cases) {
        NetStreamControl control;
        control.prebuffer_size = c.prebuffer;
        control.buffering = c.buffering;
        ByteStream s;
        s.net_control = &control;
        cache_size_kb.store(c.cache_kb_before);
        net_fix_cache_size(&s);
        EXPECT_EQ(cache_size_kb.load(), c.cache_kb_after) << c.prebuffer << " " << c.buffering;
    }
}

TEST_F(NetControl, AfterOneStreamTheCacheSizeStaysForTheNext) {
    NetStreamControl http;
    http.prebuffer_size = 65536;
    http.buffering = 1;
    NetStreamControl pnm;
    pnm.prebuffer_size = 8192;
    pnm.buffering = 1;
    ByteStream first, second;
    first.net_control = &http;
    second.net_control = &pnm;
    net_fix_cache_size(&first);
    net_fix_cache_size(&second);
    // On its own the second stream would ask for 64, but the first has already replaced the -1.
    EXPECT_EQ(cache_size_kb.load(), 320);
}

TEST_F(NetControl, KeptBytesComeFirstThenOneReceiveForTheRest) {
    SocketPair pair;
    std::string kept = patterned_bytes(100, 7);
    std::string sent = patterned_bytes(3000, 8);
    ASSERT_EQ(write(pair.fd[1], sent.data(), sent.size()), 3000);
    NetStreamControl *control = net_ctrl_create();
    ASSERT_EQ(net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(kept.data()), 100), 100);

    unsigned char buffer[2048];
    // 100 kept bytes plus 1948 from the socket fill the 2048 asked for; the other 1052 sent bytes
    // stay in the socket.
    ASSERT_EQ(net_read_prebuffered(pair.fd[0], buffer, 2048, control), 2048);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 100), kept);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 100, 1948), sent.substr(0, 1948));
    // Once the last kept byte is handed out, the buffer is dropped and its counters return to 0.
    EXPECT_EQ(control->kept, nullptr);
    EXPECT_EQ(control->kept_size, 0);
    EXPECT_EQ(control->kept_pos, 0);
    net_ctrl_destroy(control);
}

TEST_F(NetControl, ManyKeptBytesAreServedWithoutTouchingTheSocket) {
    SocketPair pair;
    // The socket is empty during the first read, so being non-blocking makes a mistaken receive
    // fail rather than hang the test.
    fcntl(pair.fd[0], F_SETFL, O_NONBLOCK);
    std::string kept = patterned_bytes(3000, 9);
    NetStreamControl *control = net_ctrl_create();
    net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(kept.data()), 3000);
    unsigned char buffer[2048];
    ASSERT_EQ(net_read_prebuffered(pair.fd[0], buffer, 2048, control), 2048);
    EXPECT_EQ(control->kept_pos, 2048);
    ASSERT_EQ(write(pair.fd[1], "xyz", 3), 3);
    // The last 952 kept bytes, then what the socket holds.
    ASSERT_EQ(net_read_prebuffered(pair.fd[0], buffer, 2048, control), 955);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 952), kept.substr(2048));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 952, 3), "xyz");
    net_ctrl_destroy(control);
}

TEST_F(NetControl, DestroyReleasesTheProtocolDataAndIgnoresNull) {
    NetStreamControl *control = net_ctrl_create();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->status, 0);
    EXPECT_EQ(control->read, nullptr);
    int marker = 0;
    // The address of a local is fine as protocol data, since count_free only counts and frees
    // nothing.
    control->data = &marker;
    control->data_free = count_free;
    freed = 0;
    net_ctrl_destroy(control);
    EXPECT_EQ(freed, 1);
    net_ctrl_destroy(nullptr);
    // The seek stub refuses with -1 and copes with a null control.
    EXPECT_EQ(net_seek_none(3, 100, nullptr), -1);
}
