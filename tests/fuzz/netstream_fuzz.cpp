// Fuzz target for the netstream client's replies: the input is what the server answers to an
// open, then to the reads and seeks of a reader, all read from a socket.

#include <string>
#include <vector>

#include "stream/netstream.h"
#include "stream/stream.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/peer_socket.h"

namespace {
// The two size bytes, low one first, count the three header bytes as well as the payload: a
// 2048-byte payload gives 2051, sent as 03 08. A total above 65535 would lose its high bits.
std::string reply(const std::string &payload, int status = netstream_reply_ok) {
    size_t size = 3 + payload.size();
    return std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8),
                       static_cast<char>(status)} +
           payload;
}

// Takes the lowest byte first, so le(2048, 4) gives 00 08 00 00; bytes must not exceed 8, the
// width of the value.
std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) out += static_cast<char>(value >> (8 * i));
    return out;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    std::string open = reply(le(3, 4) + le(6, 4) + le(2048, 4) + le(0, 8) + le(5000, 8));
    return {
        open + reply(std::string(2048, 'a')) + reply("") + reply(std::string(100, 'b')),
        open + reply("", 1),
        reply(le(0, 4) + le(0, 4) + le(0xFFFFFFFF, 4) + le(~0ull, 8) + le(1, 8)) + reply("xyz"),
        std::string("\x02\x00\x80", 3),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    // The answers are queued before the first command goes out, so one thread can play both sides.
    PeerSocket peer(data, size);
    if (peer.fd() < 0) return 0;
    ByteStream s;
    s.fd = peer.fd();
    NetstreamConnection connection;
    s.priv = &connection;
    int file_format = 0;
    std::vector<unsigned char> open = netstream_command(&s, NETSTREAM_OPEN, "f", 2);
    if (netstream_take_open_reply(&s, open, &file_format)) {
        unsigned char buffer[STREAM_REFILL_SIZE];
        for (int i = 0; i < 4; i++)
            if (netstream_fill(&s, buffer, sizeof buffer) <= 0) break;
        netstream_seek(&s, s.end_pos / 2);
        netstream_control(&s, STREAM_CTRL_RESET, nullptr);
    }
    // The connection is a local destroyed before the stream, and the peer closes the descriptor
    // itself, so the stream lets go of both first.
    s.priv = nullptr;
    s.fd = -1;
    s.close = nullptr;
    return 0;
}
