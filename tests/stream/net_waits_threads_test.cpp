// Waits for a peer in the network code: a reply header trickled byte by byte must arrive whole
// within the time-out, and a pending "quit" ends the wait of every protocol's reply at once.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/command.h"
#include "stream/net_connect.h"
#include "stream/stream.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
using Clock = std::chrono::steady_clock;

// Sends `text` a byte at a time, `gap_ms` apart, until the client goes or `limit_s` pass.
void trickle(int fd, const std::string &text, int gap_ms, double limit_s) {
    auto start = Clock::now();
    for (size_t at = 0; seconds_since(start) < limit_s; at = (at + 1) % text.size()) {
        if (!send_all(fd, text.substr(at, 1))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
}

// A reply header that never ends: field after field.
const std::string endless_header = "HTTP/1.0 200 OK\r\nX-Slow: yes\r\n";

class NetWaits : public NetFixture {};

TEST_F(NetWaits, AReplyHeaderTrickledByteByByteMustArriveWithinTheTimeOut) {
    net_timing.io_timeout_ms = 1000;
    LoopbackServer server([](int fd, const std::string &, int) { trickle(fd, endless_header, 50, 20); });
    int file_format = 0;
    auto start = Clock::now();
    StreamPtr s(stream_open_url(server.url("/slow").c_str(), nullptr, &file_format));
    EXPECT_EQ(s, nullptr);
    // Every receive gets a byte well within the time-out: only a limit on the whole header ends it
    // before the server gives up after 20 s.
    EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(NetWaits, APendingQuitEndsEveryProtocolsReplyWaitAtOnce) {
    // Servers that take the request and answer nothing, or only the start of a reply.
    LoopbackServer silent([&silent](int fd, const std::string &, int) { silent.hold(fd); }, false);
    // Only the first HTTP request gets the start of an MMS reply, so that the MMS client waits
    // for the header chunks; the plain HTTP driver tried after it waits for its reply.
    int replies = 0;
    LoopbackServer header_then_silence(
        [&header_then_silence, &replies](int fd, const std::string &request, int) {
            if (request.compare(0, 4, "GET ") == 0 && replies++ == 0)
                send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n\r\n");
            header_then_silence.hold(fd);
        });
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.port());
    const std::string half = "127.0.0.1:" + std::to_string(header_then_silence.port());
    const std::string urls[] = {
        "http://" + quiet + "/clip", "mms://" + quiet + "/clip",  "mms://" + half + "/clip",
        "pnm://" + quiet + "/clip",  "mpst://" + quiet + "/clip",
    };
    for (const std::string &url : urls) {
        SCOPED_TRACE(url);
        ASSERT_EQ(cmdq_push(cmd_parse("quit")), 1);
        int file_format = 0;
        auto start = Clock::now();
        StreamPtr s(stream_open_url(url.c_str(), nullptr, &file_format));
        EXPECT_EQ(s, nullptr);
        // Unheeded, the "quit" would leave the wait to the 10 s time-out.
        EXPECT_LT(seconds_since(start), 5.0);
        // The wait only looked: the "quit" is still there for the player.
        EXPECT_EQ(cmdq_quit_pending(), 1);
        cmdq_clear_before(UINT64_MAX);
    }
}

class NetWaitsTool : public TempRootTest {};

TEST_F(NetWaitsTool, StopEndsPlaybackOfAServerThatTricklesItsReply) {
    LoopbackServer server([](int fd, const std::string &, int) { trickle(fd, endless_header, 200, 30); });
    // What starting and ending the program takes on this machine now: a server that refuses.
    auto start = Clock::now();
    run_tool(
        "TOVIMAR_ROOT=" + root + " timeout 60",
        "play --vo null --ao null http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/slow.avi",
        true);
    double program_seconds = seconds_since(start);
    for (const char *command : {"stop", "quit"}) {
        SCOPED_TRACE(command);
        start = Clock::now();
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 60",
                               std::string("play --vo null --ao null --realtime --at 1 ") + command + " " +
                                   server.url("/slow.avi"));
        EXPECT_EQ(run.starting_with("at "), std::vector<std::string>{std::string("1.000 ") + command});
        // The command at 1 s adds about a second; left to its time-out, the wait for the reply
        // would add ten.
        EXPECT_LT(seconds_since(start) - program_seconds, 8.0);
    }
}
}  // namespace
