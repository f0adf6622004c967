/*
 * Plays the server's side of two MMS variants from a script and records what the client sends.
 * MmstServer::serve() loops over the commands of a connection, answering by command number, until
 * the start command, after which it sends the media and ends. MmshServer::serve() handles one
 * request per connection and tells the kind of client by its first four bytes. Both servers hand
 * serve() to a LoopbackServer, and the lists and counters that tests read are guarded by lock_.
 */
#include "tests/support/mms_server.h"

#include <sys/socket.h>

#include "tests/support/mms_asf_builder.h"

namespace {
// Handed to each receive, so that a silent client ends the connection's handling instead of
// hanging the test.
constexpr int wait_ms = 3000;

bool read_command(int fd, MmstCommand *command) {
    std::string head;
    if (!receive_exactly(fd, &head, 12, wait_ms)) return false;
    std::string rest;
    // The length at offset 8 counts from offset 16, four bytes beyond the head just read: an empty
    // command has 32 there and 48 bytes in all, so 36 remain.
    if (!receive_exactly(fd, &rest, get_le32(head, 8) + 4, wait_ms)) return false;
    command->raw = head + rest;
    const std::string &raw = command->raw;
    // The fixed fields end at 48, and the reads below rely on that many bytes.
    if (raw.size() < 48) return false;
    command->sequence = get_le32(raw, 20);
    // The upper half of this field is the direction, which mmst_command_packet() writes
    // separately.
    command->command = static_cast<int>(get_le32(raw, 36) & 0xFFFF);
    command->prefix1 = get_le32(raw, 40);
    command->prefix2 = get_le32(raw, 44);
    command->payload = raw.substr(48);
    return true;
}

// Waits until the client closes, so that nothing it still sends meets a closed socket.
void drain(int fd) {
    // Closing only the sending half tells the client that the stream is over while its last bytes
    // are still taken in. The wait ends at its close or after wait_ms of silence.
    shutdown(fd, SHUT_WR);
    std::string ignored;
    while (receive_exactly(fd, &ignored, 1, wait_ms)) {
    }
}
}  // namespace

std::string mmst_command_packet(int command, uint32_t sequence, uint32_t prefix1, uint32_t prefix2,
                                const std::string &payload) {
    std::string padded = payload;
    // Padded to a multiple of 8, because two of the length fields count units of 8 bytes. A 5-byte
    // payload becomes 8: the lengths are then 40 bytes, 5 units from offset 16 and 3 units from
    // offset 32.
    padded.resize((padded.size() + 7) / 8 * 8, '\0');
    std::string out;
    put_le32(out, 1);
    out += "\xCE\xFA\x0B\xB0";
    put_le32(out, static_cast<uint32_t>(padded.size() + 32));
    out += "MMS ";
    put_le32(out, static_cast<uint32_t>(padded.size() / 8 + 4));
    put_le32(out, sequence);
    put_le64(out, 0);
    put_le32(out, static_cast<uint32_t>(padded.size() / 8 + 2));
    put_le16(out, static_cast<uint32_t>(command));
    put_le16(out, 4);  // direction: server to client
    put_le32(out, prefix1);
    put_le32(out, prefix2);
    return out + padded;
}

// An 8-byte head and the payload; the 16-bit length counts both. serve() uses kind 2 for header
// packets and 4 for media.
std::string mmst_data_packet(int kind, uint32_t sequence, const std::string &payload) {
    std::string out;
    put_le32(out, sequence);
    out += static_cast<char>(kind);
    out += '\x04';
    put_le16(out, static_cast<uint32_t>(payload.size() + 8));
    return out + payload;
}

// The callback uses the other members, so the server is created only when they exist; declared
// last in the class, it is also destroyed first.
MmstServer::MmstServer(MmstScript script) : script_(std::move(script)) {
    server_ =
        std::make_unique<LoopbackServer>([this](int fd, const std::string &, int) { serve(fd); }, false);
}

std::string MmstServer::url(const std::string &path) const {
    return "mms://127.0.0.1:" + std::to_string(port()) + path;
}

// A copy, since serve() may append while the test looks at it.
std::vector<MmstCommand> MmstServer::commands() const {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}

int MmstServer::pings_sent() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pings_;
}

// Sends a ping and takes the client's answer.
bool MmstServer::ping(int fd) {
    // The client must answer before anything else: the next command is recorded whatever it is,
    // and any other than 0x1B makes ping() fail, which ends the connection.
    if (!send_all(fd, mmst_command_packet(0x1B, sequence_++, 0, 0, ""))) return false;
    {
        // Held only for the count and not across the read, so pings_sent() and commands() need not
        // wait for the client.
        std::lock_guard<std::mutex> guard(lock_);
        ++pings_;
    }
    MmstCommand answer;
    if (!read_command(fd, &answer)) return false;
    std::lock_guard<std::mutex> guard(lock_);
    commands_.push_back(answer);
    return answer.command == 0x1B;
}

void MmstServer::serve(int fd) {
    // Commands and data packets are numbered apart, both from 0 on each connection. Header and
    // media packets share data_sequence: two header packets take 0 and 1, the first media packet
    // 2.
    sequence_ = 0;
    uint32_t data_sequence = 0;
    MmstCommand command;
    for (;;) {
        if (!read_command(fd, &command)) return;
        {
            // Recorded before the answer goes out, so a test that sees the answer's effect finds
            // the command in the list.
            std::lock_guard<std::mutex> guard(lock_);
            commands_.push_back(command);
        }
        bool ok = true;
        switch (command.command) {
            case 0x01:
                ok = send_all(fd, mmst_command_packet(0x01, sequence_++, 0, 0, std::string(40, '\0')));
                break;
            case 0x02:
                ok = send_all(fd, mmst_command_packet(0x02, sequence_++, 0, 0, ""));
                break;
            case 0x05:
                if (script_.ping_before_file_answer) ok = ping(fd);
                ok = ok && send_all(fd, mmst_command_packet(0x06, sequence_++, 0, 0, std::string(64, '\0')));
                break;
            case 0x15: {
                ok = send_all(fd, mmst_command_packet(0x11, sequence_++, 0, 0, std::string(16, '\0')));
                const std::string &header = script_.header;
                // A header of 2500 bytes goes out in pieces of 1000, 1000 and 500, with pings only
                // between them. header_piece must be above 0 for the loop to advance.
                for (size_t at = 0; ok && at < header.size(); at += script_.header_piece) {
                    if (at > 0 && script_.ping_between_header_packets) ok = ping(fd);
                    ok = ok && send_all(fd, mmst_data_packet(2, data_sequence++,
                                                             header.substr(at, script_.header_piece)));
                }
                break;
            }
            case 0x33:
                ok = send_all(fd, mmst_command_packet(0x21, sequence_++, 0, 0, ""));
                break;
            case 0x07: {
                ok = send_all(fd, mmst_command_packet(0x05, sequence_++, 0, 0, ""));
                for (size_t i = 0; ok && i < script_.packets.size(); ++i) {
                    ok = send_all(fd, mmst_data_packet(4, data_sequence++, script_.packets[i]));
                    // With ping_every 2 and five packets, pings follow the second and the fourth.
                    // The test for > 0 also keeps the remainder from dividing by zero.
                    if (ok && script_.ping_every > 0 && (i + 1) % script_.ping_every == 0) ok = ping(fd);
                }
                // The result does not matter here, as the connection ends either way.
                if (ok && script_.end_report) send_all(fd, mmst_command_packet(0x1E, sequence_++, 0, 0, ""));
                drain(fd);
                return;
            }
            // Other commands are recorded without an answer, and the loop reads on.
            default:
                break;
        }
        if (!ok) return;
    }
}

MmshServer::MmshServer(MmshScript script) : script_(std::move(script)) {
    server_ =
        std::make_unique<LoopbackServer>([this](int fd, const std::string &, int) { serve(fd); }, false);
}

std::string MmshServer::url(const std::string &path) const {
    return "mms://127.0.0.1:" + std::to_string(port()) + path;
}

std::vector<std::string> MmshServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

int MmshServer::mms_attempts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return mms_attempts_;
}

void MmshServer::serve(int fd) {
    std::string request;
    // Four bytes tell the protocols apart: an MMS-over-TCP packet starts with a binary number and
    // not with "GET ".
    if (!receive_exactly(fd, &request, 4, wait_ms)) return;
    if (request != "GET ") {
        // An MMS-over-TCP command: close at once, so the client turns to HTTP.
        std::lock_guard<std::mutex> guard(lock_);
        ++mms_attempts_;
        return;
    }
    std::string more;
    // Byte by byte up to the blank line. A close or timeout also ends the loop, and the partial
    // request is still recorded.
    while (request.find("\r\n\r\n") == std::string::npos && receive_exactly(fd, &more, 1, wait_ms))
        request += more;
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
    }
    // Marks the request that starts playback; first_reply and the header-only body go to requests
    // without it.
    bool playing = request.find("xPlayStrm=1") != std::string::npos;
    if (!playing && !script_.first_reply.empty()) {
        send_all(fd, script_.first_reply);
        return;
    }
    std::string body;
    if (playing) {
        body = script_.stream;
    } else {
        // The header chunks are packed anew with sequence 0, while the playing request gets the
        // whole stream as it is.
        for (const MmshChunk &chunk : mmsh_split_chunks(script_.stream))
            if (chunk.type == 0x4824) body += mmsh_chunk(chunk.type, chunk.payload);
    }
    const std::string &type = playing ? script_.second_type : script_.first_type;
    send_all(fd, http_reply("200 OK",
                            {"Content-Type: " + type, "Pragma: no-cache",
                             "Pragma: client-id=12345, features=" + script_.features},
                            body));
}
