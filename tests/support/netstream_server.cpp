/*
 * Plays the server side of a request-and-reply protocol over a loopback socket. For each
 * connection serve() loops: it reads a 3-byte head and the rest of the request, then sends one
 * reply. The opened file's bytes and the read position belong to that connection, while the
 * command and seek logs are shared and sit behind a lock.
 */
#include "tests/support/netstream_server.h"

#include <fstream>
#include <sstream>

#include "tests/support/mms_asf_builder.h"

namespace {
constexpr int packet_wait_ms = 5000;

// The length field counts itself and the byte after it besides the payload, so 28 payload bytes
// give 31. A `length_field` of 0 or more is sent as it stands, which lets a reply announce more
// than it carries.
std::string packet(const std::string &payload, int length_field = -1) {
    std::string out;
    put_le16(out,
             static_cast<uint32_t>(length_field >= 0 ? length_field : static_cast<int>(payload.size()) + 3));
    out += static_cast<char>(128);
    return out + payload;
}

uint64_t le64(const std::string &in, size_t at) {
    return get_le32(in, at) | static_cast<uint64_t>(get_le32(in, at + 4)) << 32;
}
}  // namespace

NetstreamServer::NetstreamServer(NetstreamServerSetup setup) : setup_(std::move(setup)) {
    // Started in the constructor's body, once the members serve() uses exist; as the last member
    // declared, it is also destroyed before them.
    server_ =
        std::make_unique<LoopbackServer>([this](int fd, const std::string &, int) { serve(fd); }, false);
}

std::string NetstreamServer::url(const std::string &file) const {
    return "mpst://127.0.0.1:" + std::to_string(port()) + "/" + file;
}

std::vector<int> NetstreamServer::commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

std::vector<int64_t> NetstreamServer::seeks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return seeks_;
}

void NetstreamServer::serve(int fd) {
    std::string data;
    size_t position = 0;
    for (;;) {
        std::string head;
        if (!receive_exactly(fd, &head, 3, packet_wait_ms)) return;
        size_t length = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
        std::string payload;
        // A length below 3 cannot cover the head and would wrap in the subtraction, so it ends the
        // connection.
        if (length < 3 || !receive_exactly(fd, &payload, length - 3, packet_wait_ms)) return;
        int command = static_cast<unsigned char>(head[2]);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Logged before the reply goes out, so a client that has its answer finds the command
            // listed.
            commands_.push_back(command);
        }
        std::string reply;
        switch (command) {
            case 0: {
                std::ifstream in(setup_.folder + '/' + payload.substr(0, payload.find('\0')),
                                 std::ios::binary);
                if (!in) {
                    reply = std::string("\x03\x00\x01", 3);  // a bare reply header: the file is missing
                    break;
                }
                std::ostringstream bytes;
                bytes << in.rdbuf();
                data = bytes.str();
                position = 0;
                std::string fields;
                put_le32(fields, static_cast<uint32_t>(setup_.format));
                put_le32(fields, setup_.flags);
                put_le32(fields, static_cast<uint32_t>(setup_.sector_size));
                put_le64(fields, 0);
                put_le64(fields, data.size());
                // Cuts or zero-pads the 28 bytes of fields; the default reply length of 31 keeps
                // them all. The setup's length must be at least 3.
                fields.resize(static_cast<size_t>(setup_.open_reply_length - 3), '\0');
                reply = packet(fields);
                break;
            }
            case 1: {
                size_t asked = static_cast<unsigned char>(payload[0]) | static_cast<unsigned char>(payload[1])
                                                                            << 8;
                if (setup_.fill_reply_length > 4096) {
                    reply = packet("", setup_.fill_reply_length);
                    break;
                }
                // A setup length of 3 makes this 0: the reply is empty and the position stays put.
                if (setup_.fill_reply_length > 0) asked = static_cast<size_t>(setup_.fill_reply_length - 3);
                // A seek may have put the position past the end, where substr would throw; such a
                // fill gets an empty reply.
                std::string piece = position < data.size() ? data.substr(position, asked) : "";
                position += piece.size();
                reply = packet(piece);
                break;
            }
            case 3: {
                int64_t target = static_cast<int64_t>(le64(payload, 0));
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    seeks_.push_back(target);
                }
                // A negative target is logged as sent, but reading restarts at byte 0.
                position = static_cast<size_t>(std::max<int64_t>(0, target));
                reply = packet("");
                break;
            }
            default:
                reply = packet("");
                break;
        }
        if (!send_all(fd, reply)) return;
    }
}
