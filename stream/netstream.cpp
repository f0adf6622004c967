/*
 * Speaks the client side of a small request-reply protocol over TCP and presents the remote file
 * as a stream. Opening connects, sends the file name and takes the format, flags, sector size and
 * extent from the reply before it sets the stream's functions. After that, fill, seek, reset and
 * close each become one netstream_command, which sends a request and waits for its reply under the
 * connection's mutex. An empty vector stands for a failure of any kind, and each function turns it
 * into its own return value.
 */
#include "stream/netstream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/options.h"
#include "stream/net_connect.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
constexpr int max_request = 0xFFFF;  // the length field's limit

// With no initial values the three strings are null, which is why open_connection tests them
// before use.
const NetstreamOptions netstream_defaults{};
// No "string" field: the URL is split into host, port and file instead of kept whole.
const OptionField netstream_option_fields[] = {
    {"hostname", offsetof(NetstreamOptions, hostname), &option_type_string, 0, 0, 0, nullptr},
    {"port", offsetof(NetstreamOptions, port), &option_type_string, 0, 0, 0, nullptr},
    {"filename", offsetof(NetstreamOptions, filename), &option_type_string, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};

// Never negative for a reply from netstream_command that isn't empty, because that function
// refuses packets shorter than the header.
int reply_data_length(const std::vector<unsigned char> &reply) {
    return static_cast<int>(reply.size()) - netstream_head;
}

// Connects and opens the file on the server. Each failure after the connect closes the socket and
// frees the connection, so the stream keeps neither.
int open_connection(ByteStream *s, const NetstreamOptions *options, int *file_format) {
    if (!options->hostname || !options->filename || !options->filename[0]) return STREAM_ERROR;
    // A missing or empty port gives the default, 10000.
    int port = options->port && options->port[0] ? url_leading_number(options->port) : netstream_default_port;
    int fd = net_connect(options->hostname, port);
    if (fd < 0) return STREAM_ERROR;
    auto *connection = new (std::nothrow) NetstreamConnection;
    if (!connection) {
        close(fd);
        return STREAM_ERROR;
    }
    s->fd = fd;
    // Must be set before the first command, which takes its lock from here and fails without it.
    s->priv = connection;
    // The added 1 sends the name's ending zero as part of the payload.
    std::vector<unsigned char> reply = netstream_command(
        s, NETSTREAM_OPEN, options->filename, static_cast<int>(std::strlen(options->filename)) + 1);
    // 31 bytes are the 3-byte header and 28 of data: format, flags and sector size of 4 bytes
    // each, then start and end of 8 each. The exact size lets the reads below go without further
    // checks.
    if (reply.size() != netstream_open_reply) {
        close(fd);
        s->fd = -1;
        delete connection;
        s->priv = nullptr;
        return STREAM_ERROR;
    }
    const unsigned char *p = reply.data() + netstream_head;
    *file_format = static_cast<int>(read_le32(p));
    s->flags = static_cast<int>(read_le32(p + 4));
    int sector = static_cast<int>(read_le32(p + 8));
    // A negative size would break the alignment of uncached seeks; 0 means the default.
    s->sector_size = sector > 0 ? sector : 0;
    s->start_pos = static_cast<int64_t>(read_le64(p + 12));
    s->end_pos = static_cast<int64_t>(read_le64(p + 20));
    s->fill_buffer = netstream_fill;
    s->control = netstream_control;
    s->close = netstream_close;
    // Without the flag the server can't seek, so the seek function is left as it was.
    if (s->flags & STREAM_SEEK) s->seek = netstream_seek;
    return STREAM_OK;
}
}  // namespace

const OptionStruct netstream_driver_options = {"netstream", sizeof(NetstreamOptions), &netstream_defaults,
                                               netstream_option_fields};

// Loops because recv may return only part of what was asked. An interrupted call is repeated; an
// error is logged, while an orderly close returns 0 without a message.
int netstream_recv_exact(int fd, unsigned char *buffer, int n) {
    int got = 0;
    while (got < n) {
        ssize_t count = recv(fd, buffer + got, static_cast<size_t>(n - got), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0)
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "Read failed: %s\n", std::strerror(errno));
        if (count <= 0) return 0;
        got += static_cast<int>(count);
    }
    return 1;
}

// Sends one request and returns its reply whole, or an empty vector when anything fails, including
// a status other than netstream_reply_ok.
std::vector<unsigned char> netstream_command(ByteStream *s, int command, const void *payload, int length) {
    auto *connection = static_cast<NetstreamConnection *>(s->priv);
    // The length field counts the header too, so the payload may have at most 65535 - 3 = 65532
    // bytes.
    if (!connection || length < 0 || length > max_request - netstream_head) return {};
    std::vector<unsigned char> request(static_cast<size_t>(netstream_head + length));
    // The length goes low byte first. A fill request has a 2-byte payload, so its 5 bytes begin 05
    // 00 01.
    request[0] = static_cast<unsigned char>(request.size());
    request[1] = static_cast<unsigned char>(request.size() >> 8);
    request[2] = static_cast<unsigned char>(command);
    if (length > 0) std::memcpy(request.data() + netstream_head, payload, static_cast<size_t>(length));

    std::vector<unsigned char> reply;
    {
        // The reader's and the filler's requests share the socket: each waits for its own reply.
        std::lock_guard<std::mutex> guard(connection->lock);
        // net_send may take only part of the request, so the loop goes on from the first unsent
        // byte.
        for (size_t sent = 0; sent < request.size();) {
            long count = net_send(s->fd, request.data() + sent, request.size() - sent);
            if (count < 0) {
                log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "Write failed: %s\n", std::strerror(errno));
                return {};
            }
            sent += static_cast<size_t>(count);
        }
        unsigned char head[netstream_head];
        if (!netstream_recv_exact(s->fd, head, netstream_head)) return {};
        int size = head[0] | head[1] << 8;
        // The size includes the 3 header bytes already read; a smaller one would make the count of
        // remaining bytes negative.
        if (size <= 2) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "Got invalid packet (too small: %d)\n", size);
            return {};
        }
        // Checked before the resize, so the server's length can't make the reply larger than 4096
        // bytes.
        if (size > netstream_max_packet) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "Got invalid packet (too big: %d)\n", size);
            return {};
        }
        reply.assign(head, head + netstream_head);
        reply.resize(static_cast<size_t>(size));
        if (!netstream_recv_exact(s->fd, reply.data() + netstream_head, size - netstream_head)) return {};
    }
    // Tested only after the whole packet was read, so a refused request leaves the socket at the
    // start of the next reply.
    if (reply[2] != netstream_reply_ok) return {};
    return reply;
}

// Takes over the options and frees them whatever the outcome, so the caller must not use them
// afterwards. Any mode but reading is unsupported.
int netstream_open(ByteStream *s, int mode, void *options, int *file_format) {
    auto *netstream_options = static_cast<NetstreamOptions *>(options);
    int answer = STREAM_UNSUPPORTED;
    if (mode == STREAM_READ) {
        answer = netstream_options ? open_connection(s, netstream_options, file_format) : STREAM_ERROR;
    }
    optstruct_free(&netstream_driver_options, options);
    return answer;
}

int netstream_fill(ByteStream *s, unsigned char *buffer, int max_length) {
    // The request has 16 bits for the count, so larger buffers are asked for as 65535 bytes.
    int asked = std::clamp(max_length, 0, 0xFFFF);
    unsigned char payload[2] = {static_cast<unsigned char>(asked), static_cast<unsigned char>(asked >> 8)};
    std::vector<unsigned char> reply = netstream_command(s, NETSTREAM_FILL, payload, sizeof payload);
    if (reply.empty()) return -1;
    int length = reply_data_length(reply);
    // A reply with more data than the buffer holds is not copied, as it would run past the end.
    if (length > max_length) return 0;
    std::memcpy(buffer, reply.data() + netstream_head, static_cast<size_t>(length));
    return length;
}

// Sends the position as 8 bytes, lowest first, so 0x1234 goes out as 34 12 and six zeros. s->pos
// moves only after the server has agreed; on 0 it is unchanged.
int netstream_seek(ByteStream *s, int64_t position) {
    unsigned char payload[8];
    for (int i = 0; i < 8; ++i)
        payload[i] = static_cast<unsigned char>(static_cast<uint64_t>(position) >> (8 * i));
    if (netstream_command(s, NETSTREAM_SEEK, payload, sizeof payload).empty()) return 0;
    s->pos = position;
    return 1;
}

// Only a reset is passed on: 1 when the server accepted it, 0 when it did not, and -1 for any
// other command.
int netstream_control(ByteStream *s, int command, void *) {
    if (command != STREAM_CTRL_RESET) return -1;
    return netstream_command(s, NETSTREAM_RESET, nullptr, 0).empty() ? 0 : 1;
}

void netstream_close(ByteStream *s) {
    // The reply is waited for but its result is ignored. The connection may be deleted only after
    // this, because the command holds its mutex.
    netstream_command(s, NETSTREAM_CLOSE, nullptr, 0);
    delete static_cast<NetstreamConnection *>(s->priv);
    s->priv = nullptr;
}

const StreamDriver stream_driver_netstream = {
    "Net", "netstream", "", "", netstream_open, {"mpst"}, &netstream_driver_options, 1};
