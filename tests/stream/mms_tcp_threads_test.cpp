// MMS over TCP against a scripted server on 127.0.0.1 that runs on its own thread.

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stream/cache.h"
#include "stream/mms_http.h"
#include "stream/mms_tcp.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/mms_asf_builder.h"
#include "tests/support/mms_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/packet_listing.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
// Some tests here store the sequence number or the packet size directly, and every start changes
// shared state, so it is reset on both sides of each test.
class MmsTcp : public NetFixture {
  protected:
    void SetUp() override {
        NetFixture::SetUp();
        mmst_state_reset();
        mms_track_ids_reset();
    }
    void TearDown() override {
        mmst_state_reset();
        mms_track_ids_reset();
        NetFixture::TearDown();
    }
};

// A stream record with a network control, as mms_open hands it to mmst_start.
struct MmstSession {
    // Drives mmst_start and mmst_read without the stream layer or cache, so a test sees each
    // return value as it is. The session owns the socket and the control. A failed start leaves
    // the descriptor negative, which the destructor checks before closing; the control is released
    // last.
    ByteStream s;
    explicit MmstSession(const std::string &url) {
        s.url = url;
        s.net_control = net_ctrl_create();
        s.net_control->url = url_parse(url.c_str());
    }
    ~MmstSession() {
        if (s.fd >= 0) close(s.fd);
        net_ctrl_destroy(s.net_control);
    }
    int start() { return mmst_start(&s); }
    // Everything the read hook delivers until the end.
    std::string read_all() {
        std::string out;
        unsigned char buffer[STREAM_REFILL_SIZE];
        int got;
        // Both 0 and a negative answer end the loop. A test that needs to tell the end from an
        // error calls mmst_read itself.
        while ((got = mmst_read(s.fd, buffer, sizeof buffer, s.net_control)) > 0)
            out.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(got));
        return out;
    }
};

// Handles plain ASCII only: each character is followed by a zero byte, so "a/" becomes 61 00 2F
// 00. No terminator is added; callers that expect one append two zero bytes.
std::string utf16(const std::string &text) {
    std::string out;
    for (char c : text) out += std::string(1, c) + '\0';
    return out;
}

std::vector<int> command_numbers(const std::vector<MmstCommand> &commands) {
    std::vector<int> out;
    for (const MmstCommand &c : commands) out.push_back(c.command);
    return out;
}
}  // namespace

TEST_F(MmsTcp, WmvArrivesAsTheFilesHeaderAndPacketsWithOrWithoutPaddingOnTheWire) {
    AsfFileParts parts;
    ASSERT_TRUE(asf_split_file(read_file(test_media_path("netproto_wmv2.wmv")), &parts));
    ASSERT_GT(parts.packets.size(), 10u);
    const std::string expected = parts.header + join(parts.packets);
    for (bool trimmed : {false, true}) {
        SCOPED_TRACE(trimmed ? "padding left out" : "whole packets");
        cache_settings_reset();
        // The count of connections at the end of the loop is per case, so notices from the
        // previous pass must go.
        connect_notices().clear();
        MmstScript script;
        script.header = parts.header;
        for (std::string packet : parts.packets) {
            // A server may leave the zero padding at a packet's end out.
            if (trimmed) packet.erase(packet.find_last_not_of('\0') + 1);
            script.packets.push_back(packet);
        }
        MmstServer server(script);
        int file_format = 0;
        StreamPtr s = open_url(server.url("/clips/clip%20one.wmv"), &file_format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(file_format, 6);
        EXPECT_EQ(s->type, STREAM_TYPE_STREAM);
        EXPECT_EQ(cache_size_kb.load(), 64);
        // The packet size read from the header is what short packets are padded to, so the trimmed
        // case depends on this value being right.
        EXPECT_EQ(mmst_packet_size.load(), static_cast<int>(parts.packet_size));
        ASSERT_EQ(start_engine_cache(s.get()), 1);
        EXPECT_TRUE(read_all(s.get()) == expected);

        std::vector<MmstCommand> commands = server.commands();
        // The whole conversation in order: 0x05 carries the file name, 0x33 selects the streams
        // and 0x07 starts the media. An extra or repeated command would fail the comparison.
        EXPECT_EQ(command_numbers(commands), (std::vector<int>{0x01, 0x02, 0x05, 0x15, 0x33, 0x07}));
        ASSERT_EQ(commands.size(), 6u);
        // The file name goes without its "/" and unescaped.
        EXPECT_EQ(commands[2].payload.substr(8, 38), utf16("clips/clip one.wmv") + std::string(2, '\0'));
        EXPECT_NE(commands[0].payload.find(utf16("Host: 127.0.0.1")), std::string::npos);
        // A single connection shows that TCP served the file and HTTP was not dialled.
        EXPECT_EQ(connect_notices().size(), 1u);
    }
}

TEST_F(MmsTcp, ToolDumpOfTheStreamMatchesThatOfTheFile) {
    const std::string path = test_media_path("netproto_wmv2.wmv");
    AsfFileParts parts;
    ASSERT_TRUE(asf_split_file(read_file(path), &parts));
    MmstScript script;
    // The server is fed from the very file the first tool run reads, so a difference between the
    // dumps can only come from the transport.
    script.header = parts.header;
    script.packets = parts.packets;
    MmstServer server(script);
    const std::string tool = std::string(TOVIMAR_TOOL_PATH) + " dump '";
    int status = -1;
    const std::string expected = run_command(tool + path + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(run_command(tool + server.url("/clip.wmv") + "'", &status), expected);
    EXPECT_EQ(status, 0);
}

TEST_F(MmsTcp, CommandPacketsPadThePayloadAndCountInEightByteUnits) {
    struct Case {
        int length;
        int padded;
    };
    // Lengths are rounded up to the next multiple of 8: 13 becomes 16 and 58 becomes 64, while 0
    // and 16 stay as they are.
    const Case cases[] = {{0, 0}, {13, 16}, {16, 16}, {58, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        int pair[2];
        // A socket pair stands in for the connection, so the raw bytes of one command can be read
        // from the other end without a server.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // A value other than 0 shows that the packet takes its number from the counter. The packet
        // must carry 7 and leave the counter at 8.
        mmst_sequence.store(7);
        std::string payload(static_cast<size_t>(c.length), 'x');
        ASSERT_EQ(mmst_send_command(pair[0], 0x15, 0x11223344, 0x55667788, c.length,
                                    reinterpret_cast<const unsigned char *>(payload.data())),
                  0);
        std::string packet(static_cast<size_t>(48 + c.padded), '\0');
        // A stream socket may hand over a packet in pieces; MSG_WAITALL waits until the full 48
        // bytes plus padded payload are there.
        ASSERT_EQ(recv(pair[1], packet.data(), packet.size(), MSG_WAITALL),
                  static_cast<ssize_t>(packet.size()));
        EXPECT_EQ(get_le32(packet, 0), 1u);
        EXPECT_EQ(packet.substr(4, 4), "\xCE\xFA\x0B\xB0");
        // Counts the bytes from offset 16 onwards. With a 13-byte payload the packet is 48 + 16 =
        // 64 bytes long and this field holds 48.
        EXPECT_EQ(get_le32(packet, 8), static_cast<uint32_t>(c.padded + 32));
        EXPECT_EQ(packet.substr(12, 4), "MMS ");
        // The same stretch in units of eight bytes: 16 / 8 + 4 = 6 for the 13-byte payload.
        EXPECT_EQ(get_le32(packet, 16), static_cast<uint32_t>(c.padded / 8 + 4));
        EXPECT_EQ(get_le32(packet, 20), 7u);
        EXPECT_EQ(packet.substr(24, 8), std::string(8, '\0'));
        // Counts eight-byte units from offset 32, two fewer than the field at 16: 16 / 8 + 2 = 4
        // for the 13-byte payload.
        EXPECT_EQ(get_le32(packet, 32), static_cast<uint32_t>(c.padded / 8 + 2));
        // The shift binds tighter than the bitwise or, so the command sits in the low 16 bits and
        // 3 in the high ones: 0x00030015.
        EXPECT_EQ(get_le32(packet, 36), 0x15u | 3u << 16);
        EXPECT_EQ(get_le32(packet, 40), 0x11223344u);
        EXPECT_EQ(get_le32(packet, 44), 0x55667788u);
        EXPECT_EQ(packet.substr(48), payload + std::string(static_cast<size_t>(c.padded - c.length), '\0'));
        EXPECT_EQ(mmst_sequence.load(), 8);
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(MmsTcp, SequenceNumbersCountEveryCommandWithPingAnswersIncluded) {
    AsfTestHeader layout;
    MmstScript script;
    script.header = asf_test_header(layout);
    script.header_piece = 60;  // several header packets, a ping between each two
    script.ping_before_file_answer = true;
    script.ping_between_header_packets = true;
    script.packets.assign(6, std::string(100, 'p'));
    // A ping after every second packet gives three over the six packets.
    script.ping_every = 2;
    MmstServer server(script);
    MmstSession session(server.url("/a.asf"));
    ASSERT_EQ(session.start(), 0);
    // Reading to the end comes before the commands are inspected, because pings sent among the
    // media packets are answered from within the reads.
    EXPECT_EQ(session.read_all(), script.header + join(std::vector<std::string>(
                                                      6, std::string(100, 'p') + std::string(1500, '\0'))));

    std::vector<MmstCommand> commands = server.commands();
    int ping_answers = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        // Numbers start at 0 and match the order of arrival, so ping answers must draw from the
        // same counter as the other commands.
        EXPECT_EQ(commands[i].sequence, i);
        if (commands[i].command == 0x1B) {
            ++ping_answers;
            EXPECT_EQ(commands[i].payload, "");
        }
    }
    // One ping before the file answer, at least three between header pieces and three among the
    // packets. It is a lower bound because the number of header pieces depends on the header's
    // length.
    EXPECT_GE(server.pings_sent(), 1 + 3 + 3);
    EXPECT_EQ(ping_answers, server.pings_sent());
}

TEST_F(MmsTcp, TheHeaderMustBeCompleteWithin8192Bytes) {
    AsfTestHeader layout;
    // Measured before any filler is set, since the same layout is then grown by exactly the bytes
    // missing to the wanted total.
    const size_t plain = asf_test_header(layout).size();
    struct Case {
        size_t total;
        int answer;
    };
    // The limit itself is still accepted: a header of 8192 bytes starts, one byte more does not.
    const Case cases[] = {{8192, 0}, {8193, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        layout.filler_size = static_cast<uint32_t>(c.total - plain);
        MmstScript script;
        script.header = asf_test_header(layout);
        ASSERT_EQ(script.header.size(), c.total);
        MmstServer server(script);
        MmstSession session(server.url("/a.asf"));
        EXPECT_EQ(session.start(), c.answer);
        // The descriptor must agree with the answer: open after a successful start, negative after
        // a failed one.
        EXPECT_EQ(session.s.fd >= 0, c.answer == 0);
    }
}

TEST_F(MmsTcp, ThreeStreamsAreSelectedWithAFourteenBytePayload) {
    AsfTestHeader layout;
    layout.streams = {{3, false}, {5, true}, {7, true}};
    MmstScript script;
    script.header = asf_test_header(layout);
    MmstServer server(script);
    MmstSession session(server.url("/a.asf"));
    ASSERT_EQ(session.start(), 0);
    EXPECT_EQ(session.read_all(), script.header);
    EXPECT_EQ(mmst_stream_count, 3);
    std::vector<MmstCommand> commands = server.commands();
    ASSERT_EQ(commands.size(), 6u);
    const MmstCommand &select = commands[4];
    EXPECT_EQ(select.command, 0x33);
    EXPECT_EQ(select.prefix1, 3u);
    // Each selection entry is FF FF, the stream number and a zero, two bytes apiece. The first
    // four bytes of the first entry, for stream 3, sit in this prefix as FF FF 03 00.
    EXPECT_EQ(select.prefix2, 0xFFFFu + 3 * 65536);
    EXPECT_EQ(get_le32(select.raw, 8), 16u + 32);  // 14 bytes padded to 16
    // Starts with the last two bytes of the first entry, followed by six each for streams 5 and 7:
    // 2 + 6 + 6 = 14, then two bytes of padding. The explicit length is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(select.payload, std::string("\0\0\xFF\xFF\x05\0\0\0\xFF\xFF\x07\0\0\0\0\0", 16));
    const MmstCommand &start = commands[5];
    EXPECT_EQ(start.command, 0x07);
    EXPECT_EQ(start.prefix1, 1u);
    EXPECT_EQ(start.prefix2, 0xFFFFu + 3 * 65536);
    EXPECT_EQ(start.payload,
              std::string(8, '\0') + std::string(8, '\xFF') + std::string("\0\0\0\0\x04\0\0\0", 8));
}

TEST_F(MmsTcp, AShortMediaPacketIsPaddedToThePacketSize) {
    AsfTestHeader layout;
    layout.packet_size = 1600;
    MmstScript script;
    script.header = asf_test_header(layout);
    std::string payload = patterned_bytes(1000);
    script.packets = {payload};
    MmstServer server(script);
    MmstSession session(server.url("/a.asf"));
    ASSERT_EQ(session.start(), 0);
    std::string header(script.header.size(), '\0');
    unsigned char buffer[STREAM_REFILL_SIZE];
    // The header, then exactly one padded packet per call.
    int got = mmst_read(session.s.fd, buffer, sizeof buffer, session.s.net_control);
    ASSERT_EQ(got, static_cast<int>(script.header.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(got)), script.header);
    got = mmst_read(session.s.fd, buffer, sizeof buffer, session.s.net_control);
    ASSERT_EQ(got, 1600);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 1600), payload + std::string(600, '\0'));
    // The server has no further packet, so the read after the last one reports the end with 0, not
    // an error.
    EXPECT_EQ(mmst_read(session.s.fd, buffer, sizeof buffer, session.s.net_control), 0);
}

TEST_F(MmsTcp, AHeaderWithoutUsablePacketSizeOrStreamsFailsTheStart) {
    struct Case {
        const char *what;
        AsfTestHeader layout;
    };
    AsfTestHeader no_file_properties;
    no_file_properties.file_properties = false;
    AsfTestHeader zero_size;
    zero_size.packet_size = 0;
    AsfTestHeader too_large;
    too_large.packet_size = 102401;
    AsfTestHeader no_streams;
    no_streams.streams.clear();
    AsfTestHeader largest;
    // The largest size still allowed, tested apart from the failing ones below to pin the limit
    // from both sides: 102400 starts, 102401 does not.
    largest.packet_size = 102400;
    const Case cases[] = {{"no file properties", no_file_properties},
                          {"packet size 0", zero_size},
                          {"packet size 102401", too_large},
                          {"no streams", no_streams}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MmstScript script;
        script.header = asf_test_header(c.layout);
        MmstServer server(script);
        MmstSession session(server.url("/a.asf"));
        EXPECT_EQ(session.start(), -1);
        EXPECT_LT(session.s.fd, 0);
        // A failed start must not leave header bytes behind in the control, where a later read
        // could take them for media.
        EXPECT_EQ(session.s.net_control->kept_size, 0);
    }
    MmstScript script;
    script.header = asf_test_header(largest);
    MmstServer server(script);
    MmstSession session(server.url("/a.asf"));
    EXPECT_EQ(session.start(), 0);
}

TEST_F(MmsTcp, MalformedPacketsWhileStreamingEndTheStream) {
    struct Case {
        const char *what;
        std::string bytes;
        int answer;
    };
    // The first length field, at offset 6, says 7 although the pre-header alone takes 8 bytes. The
    // second, FD 8F 01 00, is 102397, which passes 102400 only once the leading bytes it does not
    // count are added. Only the unknown command is an error (-1); the others end the stream with
    // 0.
    const Case cases[] = {
        {"media packet length below its pre-header", std::string("\0\0\0\0\x04\0\x07\0", 8), 0},
        {"command packet over 102400 bytes", std::string("\x01\0\0\0\xCE\xFA\x0B\xB0\xFD\x8F\x01\0", 12), 0},
        {"unknown command", mmst_command_packet(0x99, 0, 0, 0, ""), -1},
        {"end of stream", mmst_command_packet(0x1E, 0, 0, 0, ""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The other end stays open until after the read, so the answer comes from the bytes
        // themselves and not from a closed connection.
        ASSERT_TRUE(send_all(pair[1], c.bytes));
        NetStreamControl control;
        // Set by hand because no mmst_start has run here to take it from a header.
        mmst_packet_size.store(1600);
        unsigned char buffer[STREAM_REFILL_SIZE];
        EXPECT_EQ(mmst_read(pair[0], buffer, sizeof buffer, &control), c.answer);
        close(pair[0]);
        close(pair[1]);
    }
}

TEST_F(MmsTcp, WithoutAPortTheTcpAttemptDials1755ThenHttpDials80) {
    int file_format = 0;
    int result = 0;
    StreamPtr s(stream_open_with_driver(&stream_driver_mms, "mms://127.0.0.1/clip.wmv", STREAM_READ, nullptr,
                                        &file_format, &result));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(result, STREAM_UNSUPPORTED);
    // The notices are kept in the order of dialling, so they show both attempts and the default
    // port each protocol falls back on when the URL names none.
    ASSERT_EQ(connect_notices().size(), 2u);
    EXPECT_EQ(connect_notices()[0].port, 1755);
    EXPECT_EQ(connect_notices()[1].port, 80);
}

TEST_F(MmsTcp, AHostThatDoesNotResolveEndsTheDriverWithoutTheHttpAttempt) {
    // Makes every lookup fail. The HTTP attempt would need the same host name, so the driver stops
    // here and no connection is noted.
    net_hooks.resolve = [](const char *, in_addr *) { return -1; };
    int file_format = 0;
    int result = 0;
    StreamPtr s(stream_open_with_driver(&stream_driver_mms, "mms://no.such.host/clip.wmv", STREAM_READ,
                                        nullptr, &file_format, &result));
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(result, STREAM_UNSUPPORTED);
    EXPECT_TRUE(connect_notices().empty());
}
