// Fuzz target for the PNM client's reading of a server's header: the input is what the server
// sends, read by the header reader from a socket.

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "stream/pnm.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/peer_socket.h"

namespace {
std::string chunk(const char *tag, const std::string &body) {
    std::string out(tag, 4);
    uint8_t size[4];
    write_be32(size, static_cast<uint32_t>(8 + body.size()));
    out.append(reinterpret_cast<const char *>(size), 4);
    return out + body;
}
}  // namespace

std::vector<std::string> fuzz_builtin_seeds() {
    std::string prop = chunk("PROP", std::string(42, '\0'));
    std::string reply = std::string("PNA") + std::string("\x00", 1) + "i\x04" + "O\x02xy" + "Z\x00\x00";
    return {
        reply + prop + chunk("MDPR", std::string(40, 'm')) + chunk("CONT", "title") + "DATA\x00\x00\x00\x12",
        prop + "DATA\x00\x00\x00\x12",
        std::string("PNA") + std::string("\x00", 1) + "X\x00\x05" + "hello",
        std::string("PNA") + std::string("\x00", 1) + "F\x00",
        std::string("rPROP\x00\x00\x00\x08"),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    PeerSocket peer(data, size);
    if (peer.fd() < 0) return 0;
    PnmState state;
    state.fd = peer.fd();
    bool challenge = false;
    pnm_read_header(&state, &challenge);
    return 0;
}
