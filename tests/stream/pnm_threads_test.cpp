// The PNM client against a scripted peer on 127.0.0.1 that plays the server's side, fed with a
// RealMedia file made by ffmpeg.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "stream/cache.h"
#include "stream/pnm.h"
#include "stream/stream.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/net_root_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"

namespace {
class PnmStream : public NetRootFixture {
  protected:
    void TearDown() override {
        // Tests here change pnm_wait_ms, which is global, so it is put back before the next test
        // runs.
        pnm_settings_reset();
        NetRootFixture::TearDown();
    }
};

// The casts keep only the low 8 bits of each part, so anything above 16 bits is dropped. be32 uses
// this for its upper half after shifting.
std::string be16(uint32_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(uint32_t v) {
    return be16(v >> 16) + be16(v & 0xFFFF);
}
uint32_t get_be32(const std::string &s, size_t at) {
    // Read as unsigned char, because a plain char above 0x7F could turn negative and spoil the
    // combined value.
    const auto *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

struct RealMedia {
    std::vector<std::string> header_chunks;  // PROP, CONT, MDPR, ... as stored
    std::vector<std::string> packets;
};

RealMedia split_real_media(const std::string &file) {
    RealMedia rm;
    // Each chunk starts with a four-letter id and a four-byte size that counts these 8 bytes too,
    // so the loop needs at least 8 bytes left.
    for (size_t at = 0; at + 8 <= file.size();) {
        uint32_t size = get_be32(file, at + 4);
        std::string id = file.substr(at, 4);
        // A size below 8 could not cover its own header, and a size of 0 would keep the loop in
        // place forever.
        if (size < 8) break;
        // ffmpeg's DATA size runs a little past the file's end.
        size = static_cast<uint32_t>(std::min<size_t>(size, file.size() - at));
        if (id == "DATA") {
            // The packets follow the 18-byte DATA header. Each has at least 12 header bytes, with
            // its total length in bytes 2 and 3.
            for (size_t p = at + 18; p + 12 <= at + size;) {
                size_t length =
                    static_cast<unsigned char>(file[p + 2]) << 8 | static_cast<unsigned char>(file[p + 3]);
                if (length < 12) break;
                rm.packets.push_back(file.substr(p, length));
                p += length;
            }
        } else if (id != ".RMF" && id != "INDX") {
            // The file header and the index are left out: the client writes its own ".RMF" header,
            // and the index is not part of what the peer sends.
            rm.header_chunks.push_back(file.substr(at, size));
        }
        at += size;
    }
    return rm;
}

// A stream chunk carrying a RealMedia packet: "Z", length twice, sequence number, "Z", then the
// stream byte, the packet's time stamp and the packet's bytes from 10 on.
std::string pnm_chunk(const std::string &packet, int sequence, int stream_byte) {
    uint32_t length = static_cast<uint32_t>(packet.size());
    // The packet's first 6 bytes are not sent, as the frame carries the length and the stream byte
    // in their place. A 16-byte packet becomes 8 frame bytes, 1 stream byte and 10 packet bytes,
    // 19 in all, while the length fields still say 16. The client has to rebuild the missing
    // bytes.
    return std::string(1, 'Z') + be16(length) + be16(length) + be16(static_cast<uint32_t>(sequence)) + "Z" +
           static_cast<char>(stream_byte) + packet.substr(6);
}

std::string chunks_of(const std::vector<std::string> &packets, size_t from, size_t to) {
    std::string out;
    // Takes the half-open range from..to, cut at the number of packets. Sequence numbers are the
    // packet indexes, so pieces sent separately still number on without a gap.
    for (size_t i = from; i < to && i < packets.size(); ++i)
        out += pnm_chunk(packets[i], static_cast<int>(i), static_cast<int>(i & 0xFF));
    return out;
}

// The id, the size and 10 zero bytes make up the 18 bytes that the size field announces.
const std::string data_chunk = "DATA" + be32(18) + std::string(10, '\0');
// These 72 bytes follow the DATA chunk on the wire but are absent from client_header, so the
// client must consume them without passing them on.
const std::string header_end = std::string(8, '\0') + std::string(64, 'e');

// The server's side up to the stream chunks: its reply with these items, then the header.
std::string server_header(const std::vector<std::string> &chunks, const std::string &items = "") {
    // The fixed parts contain zero bytes and therefore need explicit lengths. The items go between
    // them, which lets a test slip in a server message or an error before the header chunks.
    std::string out = std::string("PNA\0\0\x0A\0\x14\x02", 9) + items + std::string("E\0\0r\0\0", 6);
    for (const std::string &chunk : chunks) out += chunk;
    return out + data_chunk + header_end;
}

// What the client makes of it: a RealMedia file header, the chunks, an empty DATA header.
std::string client_header(const std::vector<std::string> &chunks) {
    // The header is 4 + 4 + 6 + 4 = 18 bytes long, as its size field says.
    std::string out = ".RMF" + be32(18) + std::string(6, '\0') + be32(6);
    size_t prop = 0;
    for (const std::string &chunk : chunks) {
        // Remembers where PROP begins in the output, because its data offset can be filled in only
        // when all chunks are in place.
        if (chunk.compare(0, 4, "PROP") == 0) prop = out.size();
        out += chunk;
    }
    // The field at byte 42 of PROP has to point at the DATA header, which is appended next, so the
    // current size is the value. For the made-up header that is 18 + 50 + 18 = 86. The chunks must
    // include a PROP of at least 46 bytes.
    out.replace(prop + 42, 4, be32(static_cast<uint32_t>(out.size())));
    return out + "DATA" + std::string(14, '\0');
}

// Small packets of a made-up stream 0: twelve header bytes and four of data.
std::vector<std::string> made_up_packets(int count) {
    std::vector<std::string> packets;
    // Time stamps are 40 apart and the four data bytes hold the index, so no two packets are alike
    // and a lost or swapped one is noticed.
    for (int i = 0; i < count; ++i)
        packets.push_back(std::string(2, '\0') + be16(16) + std::string(2, '\0') +
                          be32(static_cast<uint32_t>(i * 40)) + std::string("\0\x02", 2) +
                          be32(static_cast<uint32_t>(i)));
    return packets;
}

std::vector<std::string> made_up_header() {
    // 50 bytes leave room for the data offset at bytes 42 to 45, which the client overwrites.
    std::string prop = "PROP" + be32(50) + std::string(42, '\0');
    return {prop, "CONT" + be32(18) + std::string(10, 'c')};
}

StreamPtr open_pnm(int port, const std::string &path, int *file_format) {
    std::string url = "pnm://127.0.0.1:" + std::to_string(port) + path;
    *file_format = 0;
    return StreamPtr(stream_open_url(url.c_str(), nullptr, file_format));
}

std::string run(const std::string &command) {
    return run_shell_command(command).out;
}
}  // namespace

TEST_F(PnmStream, TheStreamIsARealMediaFileThatFfprobeReads) {
    const std::string original = read_file(test_media_path("netproto_rv10.rm"));
    const RealMedia rm = split_real_media(original);
    ASSERT_EQ(rm.header_chunks.size(), 3u);
    ASSERT_GT(rm.packets.size(), 10u);
    // Sent as written: its escaped letters are not sent as raw bytes.
    const std::string path = "/rv10/Koras%C3%B3n.rm";
    // The script fixes the order of the talk: the request of exact length, the reply with the
    // header, the client's 35-byte answer, then all chunks. The other tests send no extra items in
    // the reply and expect no such answer.
    ScriptedPeer peer({peer_receive(pnm_request_fixed + static_cast<int>(path.size())),
                       peer_send(server_header(rm.header_chunks, std::string("i\0O\x02xy", 6))),
                       peer_receive(35), peer_send(chunks_of(rm.packets, 0, rm.packets.size()))});
    int file_format = 0;
    StreamPtr s = open_pnm(peer.port(), path, &file_format);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(file_format, 11);
    // Opening has set the cache size, which the engine's cache then uses.
    EXPECT_EQ(cache_size_kb.load(), 64);
    ASSERT_EQ(start_engine_cache(s.get()), 1);
    const std::string stream = read_all(s.get());
    EXPECT_TRUE(stream == client_header(rm.header_chunks) + join(rm.packets));
    // The client's side is closed before the peer is asked about its script, where -1 means that
    // no step failed.
    s.reset();
    EXPECT_EQ(peer.failed_step(), -1);
    std::vector<std::string> received = peer.received();
    ASSERT_EQ(received.size(), 2u);
    // The end of the request shows that the escapes in the path went out unchanged.
    EXPECT_TRUE(received[0].ends_with(path + "yB"));
    EXPECT_EQ(received[1].substr(0, 3), std::string("#\0\x20", 3));

    // The bytes are also judged by a reader independent of this code: ffprobe must find the codec
    // and count as many packets as were sent.
    const std::string copy = root + "/from_pnm.rm";
    write_file(copy, stream);
    const std::string probe =
        "ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
        "-of default=nw=1 '";
    EXPECT_EQ(run(probe + copy + "'"),
              "codec_name=rv10\nnb_read_packets=" + std::to_string(rm.packets.size()) + "\n");
}

TEST_F(PnmStream, TheKeepAliveGoesBeforeThe43rdAnd86thChunk) {
    const std::vector<std::string> packets = made_up_packets(100);
    const std::vector<std::string> header = made_up_header();
    // The quiet steps show that nothing is sent too early. After 41 chunks the client must stay
    // silent; the 42nd then brings one byte before the 43rd is sent. The same happens around the
    // 85th and 86th, and the last 15 chunks stay below the next turn at 129.
    ScriptedPeer peer({peer_receive(pnm_request_fixed + 2), peer_send(server_header(header)),
                       peer_send(chunks_of(packets, 0, 41)), peer_quiet(200),
                       peer_send(chunks_of(packets, 41, 42)), peer_receive(1),
                       peer_send(chunks_of(packets, 42, 84)), peer_quiet(200),
                       peer_send(chunks_of(packets, 84, 85)), peer_receive(1),
                       peer_send(chunks_of(packets, 85, 100)), peer_quiet(200)});
    int file_format = 0;
    StreamPtr s = open_pnm(peer.port(), "/k", &file_format);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(read_all(s.get()) == client_header(header) + join(packets));
    s.reset();
    EXPECT_EQ(peer.failed_step(), -1);
    std::vector<std::string> received = peer.received();
    // The request and the two keep-alives are everything the peer received.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1], "!");
    EXPECT_EQ(received[2], "!");
}

TEST_F(PnmStream, ChunksAreFoundAgainAfterGarbageAndSkippedBlocks) {
    const std::vector<std::string> packets = made_up_packets(4);
    const std::vector<std::string> header = made_up_header();
    // Loose bytes stand between the first two chunks and an 8-byte block starting with "b" between
    // the next two. Neither may show up in the stream or cost a packet.
    std::string wire = chunks_of(packets, 0, 1) + std::string("\x01\x02\x03garbage") +
                       chunks_of(packets, 1, 2) + "b1234567" + chunks_of(packets, 2, 4);
    ScriptedPeer peer(
        {peer_receive(pnm_request_fixed + 2), peer_send(server_header(header)), peer_send(wire)});
    int file_format = 0;
    StreamPtr s = open_pnm(peer.port(), "/g", &file_format);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(read_all(s.get()) == client_header(header) + join(packets));
}

TEST_F(PnmStream, BadHeadersFailTheOpenWithAMessage) {
    const std::vector<std::string> header = made_up_header();
    struct Case {
        const char *what;
        std::string reply;
        const char *message;
    };
    // The limit 0x0fe6 is 4070 bytes, which the 5000-byte chunk exceeds; a size of 7 is less than
    // a chunk's own header and gets the same message. A PROP of 20 bytes ends before the offset at
    // byte 42. In server messages, control bytes such as escape and bell are logged as "?".
    const Case cases[] = {
        {"chunk of size 7", server_header({"PROP" + be32(7)}),
         "error: max chunk size exceded (max was 0x0fe6)\n"},
        {"chunk larger than the header space", server_header({"PROP" + be32(5000) + std::string(4992, 'p')}),
         "error: max chunk size exceded (max was 0x0fe6)\n"},
        {"server message", server_header(header, std::string("X\0\x05hello", 8)),
         "input_pnm: got a message from server:\nhello"},
        {"server message with control bytes", server_header(header, std::string("X\0\x08hi\x1b[2J\a!", 11)),
         "input_pnm: got a message from server:\nhi?[2J?!"},
        {"server error", server_header(header, std::string("F\0", 2)), "input_pnm: server error.\n"},
        {"no PROP chunk", server_header({header[1]}), "input_pnm: error while parsing headers.\n"},
        {"PROP too short for its data offset", server_header({"PROP" + be32(20) + std::string(12, '\0')}),
         "input_pnm: error while parsing headers.\n"},
        {"server goes silent", std::string("PNA\0", 4), "input_pnm: failed to set up stream\n"},
    };
    // Shortens the wait for the case in which the server stops after four bytes. TearDown restores
    // the setting.
    pnm_wait_ms = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, so a message from an earlier one cannot satisfy the
        // check.
        write_file(real_path(LOG_FILE_PATH), "");
        ScriptedPeer peer({peer_receive(pnm_request_fixed + 2), peer_send(c.reply)});
        int file_format = 0;
        StreamPtr s = open_pnm(peer.port(), "/h", &file_format);
        EXPECT_EQ(s, nullptr);
        std::string log = log_text();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The general failure message has to follow whatever the particular reason was.
        EXPECT_NE(log.find("input_pnm: failed to set up stream\n"), std::string::npos);
    }
}

TEST_F(PnmStream, ServerMessagesAndFramingErrorsEndTheStreamAfterTheGoodBytes) {
    const std::vector<std::string> packets = made_up_packets(3);
    const std::vector<std::string> header = made_up_header();
    std::string bad_boundary = chunks_of(packets, 2, 3);
    // Byte 7 is the second "Z" of the frame, after the first "Z", two lengths of two bytes and the
    // sequence number.
    bad_boundary[7] = 'Y';
    std::string differing = chunks_of(packets, 2, 3);
    // Byte 4 is the low byte of the second length, so the copies read 0x0010 and 0x0011.
    differing[4] = '\x11';
    struct Case {
        const char *what;
        std::string bad;
        const char *message;
    };
    const Case cases[] = {
        {"server message", std::string("X\0\x03\0\0\0\0\0", 8) + "bye",
         "input_pnm: got message from server while reading stream:\nbye"},
        {"server error", std::string("F\0\0\0\0\0\0\0", 8), "input_pnm: server error.\n"},
        {"bad boundary", bad_boundary, "input_pnm: bad boundaries\n"},
        {"length copies differ", differing, "input_pnm: frame offsets are different: 0x0010 0x0011\n"},
        {"chunk shorter than its fields", std::string("Z\0\x04\0\x04\0\x02Z", 8), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(real_path(LOG_FILE_PATH), "");
        // A good chunk follows the bad one. A client that searched on past the error would deliver
        // a third packet and fail the comparison below.
        ScriptedPeer peer({peer_receive(pnm_request_fixed + 2), peer_send(server_header(header)),
                           peer_send(chunks_of(packets, 0, 2) + c.bad + chunks_of(packets, 2, 3))});
        int file_format = 0;
        StreamPtr s = open_pnm(peer.port(), "/e", &file_format);
        // The header is sound, so the open succeeds and the error shows only while reading.
        ASSERT_NE(s, nullptr);
        // The two packets received before the error must still reach the reader whole.
        EXPECT_TRUE(read_all(s.get()) == client_header(header) + packets[0] + packets[1]);
        EXPECT_NE(log_text().find(c.message), std::string::npos);
    }
}

TEST_F(PnmStream, AUrlWithoutAPortDials7070) {
    int file_format = 0;
    StreamPtr s(stream_open_url("pnm://127.0.0.1/clip.rm", nullptr, &file_format));
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(connect_notices().size(), 1u);
    // The failed open still leaves its notice, which carries the default port.
    EXPECT_EQ(connect_notices()[0].port, 7070);
}
