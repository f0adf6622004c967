#pragma once
// The "netstream" driver ("mpst" URLs): a file that a server offers over a small
// request-reply protocol on TCP. The server announces the file's format, seek ability, sector
// size and extent, so the remote file behaves like a local one.

#include <cstdint>
#include <mutex>
#include <vector>

struct ByteStream;
struct OptionStruct;
struct StreamDriver;

constexpr int netstream_default_port = 10000;
constexpr int netstream_max_packet = 4096;  // longest reply accepted
constexpr int netstream_head = 3;           // 16-bit length, command byte
constexpr int netstream_open_reply = 31;
constexpr int netstream_reply_ok = 128;

// Requests.
constexpr int NETSTREAM_OPEN = 0;
constexpr int NETSTREAM_FILL = 1;
constexpr int NETSTREAM_SEEK = 3;
constexpr int NETSTREAM_CLOSE = 4;
constexpr int NETSTREAM_RESET = 5;

// Options from the URL: "mpst://host[:port]/file". The port stays text, as the URL gave it.
struct NetstreamOptions {
    char *hostname;
    char *port;
    char *filename;
};
extern const OptionStruct netstream_driver_options;

// The connection, shared by the reader's stream and the cache filler's copy of it. The mutex
// keeps each request together with its reply.
struct NetstreamConnection {
    std::mutex lock;
};

// The reply packet whole (header included), or empty when there is none.
std::vector<unsigned char> netstream_command(ByteStream *s, int command, const void *payload, int length);
// The open reply's format, flags, sector size and extent into the stream and its hooks; false
// when the reply is not one.
bool netstream_take_open_reply(ByteStream *s, const std::vector<unsigned char> &reply, int *file_format);
// 1 when n bytes arrived, 0 when the connection closed or failed.
int netstream_recv_exact(int fd, unsigned char *buffer, int n);

int netstream_open(ByteStream *s, int mode, void *options, int *file_format);
int netstream_fill(ByteStream *s, unsigned char *buffer, int max_length);
int netstream_seek(ByteStream *s, int64_t position);
int netstream_control(ByteStream *s, int command, void *arg);
void netstream_close(ByteStream *s);
extern const StreamDriver stream_driver_netstream;
