#pragma once
// The PNM client: one request of fixed layout, the server's header chunks turned into a
// RealMedia file header, then each stream chunk converted into a RealMedia data packet, so
// that the stream reads as a RealMedia file.

#include <cstdint>
#include <string>
#include <vector>

struct ByteStream;
struct NetStreamControl;
struct StreamDriver;

constexpr int pnm_default_port = 7070;
constexpr int pnm_scratch_size = 4096;  // the request must fit
constexpr int pnm_header_space = 4096;
// A stream chunk's 16-bit length allows converted packets up to this size.
constexpr int pnm_output_size = 65536;
constexpr int pnm_prebuffer = 8192;
constexpr int pnm_keepalive_every = 43;  // a "!" goes before every 43rd chunk read
constexpr int pnm_request_fixed = 379;   // request bytes besides the path
constexpr int pnm_send_retries = 30;

// How long one receive waits for data, 3 s; tests shorten it.
extern int pnm_wait_ms;
void pnm_settings_reset();

struct PnmState {
    int fd = -1;
    std::string path;
    std::vector<unsigned char> output = std::vector<unsigned char>(pnm_output_size);
    int output_size = 0;  // bytes in output still to deliver end at output_size
    int output_pos = 0;
    unsigned char header[pnm_header_space] = {};
    int header_length = 0;
    // Stream choice: per stream the expected sequence number and stream byte, the last time stamp.
    int expected_seq[2] = {};
    int expected_byte[2] = {};
    uint32_t last_time[2] = {};
    int current_seq = 0;
    int current_byte = 0;
    uint32_t current_time = 0;
    int chunks = 0;  // stream chunks read so far
    int failed = 0;  // a server message or framing error was met
};

// The request for a path into out; its length, or -1 when it does not fit `capacity`.
int pnm_build_request(const char *path, unsigned char *out, int capacity);
// Which of the two streams a chunk belongs to, from its sequence number, stream byte and time.
int pnm_calc_stream(PnmState *state, int sequence, int stream_byte, uint32_t time);
// Exactly n bytes, each receive after a wait of at most pnm_wait_ms: n, -1 when a wait ends
// without data, or the failed receive's result.
int pnm_recv_timeout(int fd, unsigned char *buffer, int n);

// The server's header chunks from state->fd into state->header, up to the first chunk that is
// not a header chunk (its 8 head bytes are read); *challenge is set when the server asks for
// the answer. False on a framing error or when the header does not fit.
bool pnm_read_header(PnmState *state, bool *challenge);

// 1 opened, 0 out of memory, -1 failed.
int pnm_open(ByteStream *s, int mode, void *options, int *file_format);
int pnm_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);
extern const StreamDriver stream_driver_pnm;
