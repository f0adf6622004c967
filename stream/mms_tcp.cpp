/*
 * Speaks MMS over TCP: mmst_start connects and run_start performs the fixed sequence of commands
 * up to the start of play. The ASF header received on the way is stored as kept bytes, so
 * mmst_read delivers it before any media. Afterwards mmst_read takes one server packet at a time,
 * answers pings and turns each media packet into a full-size ASF packet. The sequence number,
 * packet size and stream list are globals that each start sets anew, so they describe the latest
 * session.
 */
#include "stream/mms_tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/asf_objects.h"
#include "base/byte_order.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

// Counts the commands sent. mmst_start sets it back to 0 for each connection, and ping answers
// sent while playing continue the same count.
std::atomic<int> mmst_sequence{0};
std::atomic<int> mmst_packet_size{-1};
int mmst_streams[mmst_max_streams];
int mmst_stream_count = 0;

void mmst_state_reset() {
    mmst_sequence.store(0);
    mmst_packet_size.store(-1);
    std::fill(std::begin(mmst_streams), std::end(mmst_streams), 0);
    mmst_stream_count = 0;
}

namespace {
constexpr unsigned char command_magic[4] = {0xCE, 0xFA, 0x0B, 0xB0};
constexpr int command_head = 48;
constexpr int pre_header = 8;
constexpr int max_text = 499;  // UTF-16 characters of a name or identification text
const char *const player_identity = "NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: %s";
// Any dotted address of 11 characters keeps the transport payload at 58 bytes.
const char *const transport_text = "\\\\192.168.0.1\\TCP\\1037";

void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
// Both helpers write little-endian and ignore higher bits, which lets the low half be passed
// without a mask.
void put32(unsigned char *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Each byte widened to a UTF-16LE code unit.
void append_utf16(std::vector<unsigned char> &out, const std::string &text) {
    for (unsigned char c : text) {
        out.push_back(c);
        out.push_back(0);
    }
}

// All n bytes: true; false when the connection ended or a receive failed (reported).
bool recv_exact(int fd, unsigned char *buffer, size_t n) {
    // A request for 0 bytes succeeds without a receive, as happens for a data packet that is only
    // a pre-header.
    size_t got = 0;
    while (got < n) {
        long count = net_receive(fd, buffer + got, n - got);
        if (count < 0) std::perror("read error");
        if (count <= 0) return false;
        got += static_cast<size_t>(count);
    }
    return true;
}

enum class Got { packet, read_error, too_long };

// One packet from the server: a command packet whole, or a data packet's pre-header and
// payload. `command` is the command number, or -1 for a data packet.
struct ServerPacket {
    unsigned char pre[pre_header];
    std::vector<unsigned char> bytes;  // a command packet from its start; a data packet's payload
    int command = -1;
    bool is_command() const { return pre[4] == command_magic[0]; }
};

// Byte 4 of the pre-header separates the two forms. A command packet has a 32-bit length after the
// pre-header, while a data packet has a 16-bit length inside it. too_long also covers a data
// length below the 8 bytes it must include.
Got read_packet(int fd, ServerPacket *packet) {
    if (!recv_exact(fd, packet->pre, pre_header)) return Got::read_error;
    packet->command = -1;
    if (packet->is_command()) {
        unsigned char length_field[4];
        if (!recv_exact(fd, length_field, 4)) return Got::read_error;
        // The length counts from offset 16, and 12 bytes have been read, so 4 more than the length
        // remain. The sum is 64-bit so that a length near the 32-bit maximum cannot wrap below the
        // limit.
        uint64_t rest = uint64_t{read_le32(length_field)} + 4;
        if (rest > mmst_max_packet) return Got::too_long;
        packet->bytes.assign(packet->pre, packet->pre + pre_header);
        packet->bytes.insert(packet->bytes.end(), length_field, length_field + 4);
        size_t at = packet->bytes.size();
        packet->bytes.resize(at + rest);
        if (!recv_exact(fd, packet->bytes.data() + at, rest)) return Got::read_error;
        // A command packet too short to hold a number at offset 36 keeps command -1 and so matches
        // no known command.
        if (packet->bytes.size() >= 38) packet->command = read_le16(packet->bytes.data() + 36);
        return Got::packet;
    }
    int length = read_le16(packet->pre + 6);
    if (length < pre_header) return Got::too_long;
    packet->bytes.resize(static_cast<size_t>(length - pre_header));
    if (!recv_exact(fd, packet->bytes.data(), packet->bytes.size())) return Got::read_error;
    return Got::packet;
}

int answer_ping(int fd) {
    return mmst_send_command(fd, MMST_CMD_PING, 0, 0, 0, nullptr);
}

// Reads answers while they arrive, answering pings; the first other answer (or none) ends.
int skip_answers(int fd) {
    // Only a ping that cannot be answered gives -1. A lost connection also ends the loop with 0
    // and shows up at the next send or read.
    ServerPacket packet;
    while (read_packet(fd, &packet) == Got::packet && packet.is_command() &&
           packet.command == MMST_CMD_PING) {
        if (answer_ping(fd) < 0) return -1;
    }
    return 0;
}

// One answer, not examined; the connection must still be there.
int take_answer(int fd) {
    // Unlike skip_answers, this reports a failed read. It takes exactly one packet, and a ping
    // would count as the answer.
    ServerPacket packet;
    return read_packet(fd, &packet) == Got::packet ? 0 : -1;
}

int mmst_collect_header(int fd, std::vector<unsigned char> *header) {
    ServerPacket packet;
    for (;;) {
        Got got = read_packet(fd, &packet);
        if (got != Got::packet) return -1;
        if (packet.is_command()) {
            // Commands other than pings are passed over here, as are data packets that do not
            // carry header bytes.
            if (packet.command == MMST_CMD_PING && answer_ping(fd) < 0) return -1;
            continue;
        }
        if (packet.pre[4] != MMST_PACKET_HEADER) continue;
        if (header->size() + packet.bytes.size() > mmst_max_header) return -1;
        header->insert(header->end(), packet.bytes.begin(), packet.bytes.end());
        size_t n = header->size();
        // The header is complete when the collected bytes end in 1, 1, the reserved bytes that
        // close the ASF Data Object's head. The test runs after each packet on the whole
        // collection, so the pair may be split between two packets, while a pair in the middle of
        // a packet does not stop the loop.
        if (n >= 2 && (*header)[n - 2] == 1 && (*header)[n - 1] == 1) return 0;
    }
}

// Packet size and stream numbers from the objects behind the Header Object's head. An object
// reaching past the collected bytes ends the walk (the Data Object always does).
void walk_header(const std::vector<unsigned char> &header, int *packet_size) {
    asf_walk_objects(header.data(), asf_header_head_size, header.size(),
                     [&](const uint8_t *object, uint64_t object_size) {
                         // Offsets here count from the object's GUID, not from its content as in
                         // mmsh_parse_header: the stream number at 72 is the field found there at
                         // c + 48. The size checks ensure that the object reaches past the field
                         // being read.
                         if (asf_same_guid(object, asf_guid_file_properties) && object_size >= 96) {
                             uint32_t announced = read_le32(object + 92);
                             *packet_size = announced > mmst_max_packet ? 0 : static_cast<int>(announced);
                         } else if (asf_same_guid(object, asf_guid_stream_properties) && object_size >= 74) {
                             // Streams beyond the capacity of the array are ignored.
                             if (mmst_stream_count < mmst_max_streams)
                                 mmst_streams[mmst_stream_count++] = static_cast<int>(read_le16(object + 72));
                         }
                     });
}

int select_streams(int fd) {
    // Needs at least one stream, which run_start checks; with none the payload size would be
    // negative. All listed streams are requested, without a choice by bandwidth.
    const int count = mmst_stream_count;
    // The selection is a run of 16-bit triples, 0xFFFF, stream number, 0, whose first two values
    // travel in the second prefix. Three streams therefore need 3 * 6 - 4 = 14 payload bytes: two
    // records of 6 that each begin with the previous triple's 0, and a final 0.
    std::vector<unsigned char> payload(static_cast<size_t>(count * 6 - 4), 0);
    unsigned char *p = payload.data();
    for (int i = 1; i < count; ++i, p += 6) {
        put16(p, 0);
        put16(p + 2, 0xFFFF);
        p[4] = static_cast<unsigned char>(mmst_streams[i]);
        p[5] = 0;
    }
    put16(p, 0);
    // Stream 1 gives 0x0001FFFF, stored little-endian as FF FF 01 00.
    uint32_t first = 0xFFFF + static_cast<uint32_t>(mmst_streams[0]) * 65536;
    if (mmst_send_command(fd, MMST_CMD_SELECT, static_cast<uint32_t>(count), first,
                          static_cast<int>(payload.size()), payload.data()) < 0)
        return -1;
    return skip_answers(fd);
}

// Does not wait for an answer. The server's reply arrives among the media packets, where mmst_read
// accepts MMST_CMD_PLAY_START and reads on.
int start_playing(int fd) {
    unsigned char payload[24] = {};
    std::memset(payload + 8, 0xFF, 8);
    payload[20] = 4;
    uint32_t first = 0xFFFF + static_cast<uint32_t>(mmst_streams[0]) * 65536;
    return mmst_send_command(fd, MMST_CMD_START, 1, first, sizeof payload, payload);
}

// Commands 1, 2, 5 and 0x15, the header, the stream selection and the start.
int run_start(int fd, NetStreamControl *control, const std::string &file_name) {
    char identity[600];
    std::snprintf(identity, sizeof identity, player_identity, control->url->host);
    // The text is cut before widening, so the payload is at most 499 * 2 bytes plus the two-byte
    // terminator.
    std::string text(identity, std::min<size_t>(std::strlen(identity), max_text));
    std::vector<unsigned char> payload;
    append_utf16(payload, text);
    payload.insert(payload.end(), {0, 0});
    if (mmst_send_command(fd, MMST_CMD_CONNECT, 0, 0x0004000B, static_cast<int>(payload.size()),
                          payload.data()) < 0 ||
        take_answer(fd) < 0)
        return -1;

    payload.assign(8, 0);
    payload.insert(payload.end(), {2, 0, 0, 0});
    append_utf16(payload, transport_text);
    payload.insert(payload.end(), {0, 0});
    if (mmst_send_command(fd, MMST_CMD_TRANSPORT, 0, 0, static_cast<int>(payload.size()), payload.data()) <
            0 ||
        take_answer(fd) < 0)
        return -1;

    payload.assign(8, 0);
    append_utf16(payload, file_name.substr(0, max_text));
    payload.insert(payload.end(), {0, 0});
    if (mmst_send_command(fd, MMST_CMD_FILE, 0, 0, static_cast<int>(payload.size()), payload.data()) < 0)
        return -1;
    // Pings may arrive before the answer to the file request, so they are answered here instead of
    // being mistaken for it.
    if (skip_answers(fd) < 0) return -1;

    unsigned char request[40] = {};
    request[32] = 2;
    if (mmst_send_command(fd, MMST_CMD_HEADER_REQUEST, 1, 0, sizeof request, request) < 0) return -1;

    std::vector<unsigned char> header;
    if (mmst_collect_header(fd, &header) < 0) return -1;
    // Stored before the streams are selected, so the first call of mmst_read finds the header
    // waiting and does not go to the socket.
    if (header.empty() || net_keep_prebuffer(control, header.data(), static_cast<int>(header.size())) < 0)
        return -1;
    int packet_size = -1;
    // walk_header appends to the list, so streams of an earlier session must be cleared first.
    // packet_size stays -1 when the header has no usable file properties, and the check below then
    // refuses the stream.
    mmst_stream_count = 0;
    if (header.size() > asf_header_head_size) walk_header(header, &packet_size);
    mmst_packet_size.store(packet_size);
    // Every media packet is padded to this size, so it must be one a packet can have.
    if (mmst_stream_count == 0 || packet_size < 1 || packet_size > mmst_max_packet) return -1;

    if (select_streams(fd) < 0 || start_playing(fd) < 0) return -1;
    return 0;
}
}  // namespace

int mmst_send_command(int fd, int command, uint32_t prefix1, uint32_t prefix2, int length,
                      const unsigned char *payload) {
    if (length < 0 || length > mmst_max_packet) return -1;
    // Payloads are padded with zeros to a multiple of 8. The 58 bytes of the transport command
    // become 64, which makes a packet of 48 + 64 = 112 bytes.
    const int padded = (length + 7) / 8 * 8;
    std::vector<unsigned char> packet(static_cast<size_t>(command_head + padded), 0);
    unsigned char *p = packet.data();
    put32(p, 1);
    std::memcpy(p + 4, command_magic, 4);
    // The three length fields count from different places. For 64 padded bytes this one holds 96,
    // the bytes after offset 16; offset 16 holds 12, the same span in units of 8; offset 32 holds
    // 10, the units from there to the end.
    put32(p + 8, static_cast<uint32_t>(padded + 32));
    std::memcpy(p + 12, "MMS ", 4);
    put32(p + 16, static_cast<uint32_t>(padded / 8 + 4));
    put32(p + 20, static_cast<uint32_t>(mmst_sequence.fetch_add(1)));
    put32(p + 32, static_cast<uint32_t>(padded / 8 + 2));
    put16(p + 36, static_cast<uint32_t>(command));
    put16(p + 38, 3);
    put32(p + 40, prefix1);
    put32(p + 44, prefix2);
    if (length > 0) std::memcpy(p + command_head, payload, static_cast<size_t>(length));
    long sent = net_send(fd, p, packet.size());
    return sent == static_cast<long>(packet.size()) ? 0 : -1;
}

int mmst_start(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    if (!control || !control->url || !control->url->host) return -1;
    UrlRecord *url = control->url;

    const char *file = url->file ? url->file : "";
    if (*file == '/') ++file;
    // The buffer has room for the still-escaped name and its terminator. The resize afterwards
    // drops the unused tail, which would otherwise be sent as zero characters.
    std::string file_name(std::strlen(file) + 1, '\0');
    url_unescape(file_name.data(), file);
    file_name.resize(std::strlen(file_name.c_str()));

    // This changes the caller's URL record; mms_open saves the port beforehand and puts it back
    // before it tries HTTP.
    if (url->port == 0) url->port = mmst_default_port;
    int fd = net_connect(url->host, url->port);
    // The negative value is passed on unchanged because mms_open treats -2 differently from other
    // failures.
    if (fd < 0) return fd;

    mmst_sequence.store(0);
    if (run_start(fd, control, file_name) < 0) {
        close(fd);
        // run_start may already have stored the ASF header. Emptying the kept bytes stops a
        // following HTTP attempt from reading them as its own data.
        net_keep_prebuffer(control, nullptr, 0);
        return -1;
    }
    // The descriptor is handed to the stream only on success; until then this function closes it
    // itself.
    s->fd = fd;
    control->read = mmst_read;
    control->seek = mmst_seek_none;
    control->buffering = 1;
    control->status = 1;
    return 0;
}

// Fetches from the socket only when no kept bytes remain. Commands are handled until one media
// packet has been stored, and then part of it is delivered. 0 reports the end of the stream or a
// lost connection, -1 data that does not fit the protocol.
int mmst_read(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    while (control->kept_size == 0) {
        ServerPacket packet;
        if (!recv_exact(fd, packet.pre, pre_header)) return 0;
        if (packet.pre[4] == MMST_PACKET_MEDIA) {
            int packet_length = read_le16(packet.pre + 6);
            if (packet_length < pre_header) return 0;
            std::vector<unsigned char> payload(static_cast<size_t>(packet_length - pre_header));
            if (!recv_exact(fd, payload.data(), payload.size())) return 0;
            int size = mmst_packet_size.load();
            if (size < 1 || size > mmst_max_packet) return -1;
            // The server may leave the packet's padding out; the ASF reader needs whole packets.
            std::vector<unsigned char> asf_packet(static_cast<size_t>(size), 0);
            // With a packet size of 3200, a payload of 3000 is followed by 200 zeros; a longer
            // payload is cut at 3200.
            std::memcpy(asf_packet.data(), payload.data(), std::min(payload.size(), asf_packet.size()));
            if (net_keep_prebuffer(control, asf_packet.data(), size) < 0) return -1;
            break;
        }
        unsigned char length_field[4];
        if (!recv_exact(fd, length_field, 4)) return 0;
        uint64_t rest = uint64_t{read_le32(length_field)} + 4;
        if (rest > mmst_max_packet) return 0;
        std::vector<unsigned char> body(rest);
        if (!recv_exact(fd, body.data(), body.size())) return 0;
        // Whatever is not media must be a command. The magic is checked only after the packet has
        // been read whole.
        if (std::memcmp(packet.pre + 4, command_magic, 4) != 0) return -1;
        // The command number sits at offset 36 of the whole packet, 24 into the body.
        int command = body.size() >= 26 ? read_le16(body.data() + 24) : -1;
        // A ping must be answered between media packets as well; it delivers no data, so the loop
        // continues.
        if (command == MMST_CMD_PING) {
            if (answer_ping(fd) < 0) return 0;
        } else if (command == MMST_CMD_END || command == MMST_CMD_END_OF_STREAM) {
            return 0;
        } else if (command != MMST_CMD_PLAY_START) {
            return -1;
        }
    }
    // Limited to the kept bytes, so a call never mixes two packets; the rest of a packet waits for
    // the next call.
    int piece = std::min(length, control->kept_size - control->kept_pos);
    return net_read_prebuffered(fd, buffer, piece, control);
}

int mmst_seek_none(int, int64_t, NetStreamControl *) {
    return -1;
}
