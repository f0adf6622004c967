#pragma once
// MMS over TCP: the command protocol that opens an "mms" URL, collects the ASF header and
// streams the media packets, padded to the ASF packet size, so that the stream reads like an
// ASF file. One connection exists at a time; its values are process-wide.

#include <atomic>
#include <cstdint>

struct ByteStream;
struct NetStreamControl;

constexpr int mmst_default_port = 1755;
// Largest server packet, and the bounds of the ASF packet size a header may announce.
constexpr int mmst_max_packet = 102400;
// The ASF header must be complete within this many bytes.
constexpr int mmst_max_header = 8192;
constexpr int mmst_max_streams = 20;

// Commands of the protocol.
constexpr int MMST_CMD_CONNECT = 0x01;
constexpr int MMST_CMD_TRANSPORT = 0x02;
constexpr int MMST_CMD_PLAY_START = 0x05;  // server: playing starts; ignored while streaming
constexpr int MMST_CMD_FILE = 0x05;        // client: open the file
constexpr int MMST_CMD_START = 0x07;
constexpr int MMST_CMD_HEADER_REQUEST = 0x15;
constexpr int MMST_CMD_PING = 0x1B;
constexpr int MMST_CMD_END = 0x1E;
constexpr int MMST_CMD_END_OF_STREAM = 0x21;
constexpr int MMST_CMD_SELECT = 0x33;

// Pre-header byte 4 of the server's data packets.
constexpr int MMST_PACKET_HEADER = 2;
constexpr int MMST_PACKET_MEDIA = 4;

// The connection's values.
extern std::atomic<int> mmst_sequence;     // number of the next command sent
extern std::atomic<int> mmst_packet_size;  // ASF packet size; -1 when the header has none
extern int mmst_streams[mmst_max_streams];
extern int mmst_stream_count;
void mmst_state_reset();

// 0 streaming; -1 protocol failure; or the failed connect's code (-1, -2, -3). The port dialled
// (1755 when the URL has none) is written into the control's URL.
int mmst_start(ByteStream *s);
// Builds one command packet with the payload padded to a multiple of 8 and sends it whole;
// the next sequence number is used. 0 sent, -1 not.
int mmst_send_command(int fd, int command, uint32_t prefix1, uint32_t prefix2, int length,
                      const unsigned char *payload);
// Read hook: the kept header first, then one padded media packet per call; 0 at the end.
int mmst_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);
int mmst_seek_none(int fd, int64_t position, NetStreamControl *control);
