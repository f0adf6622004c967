/*
 * Plays a stream from a "pnm" server by turning what it sends into a RealMedia byte stream.
 * pnm_open connects and calls setup, which sends the request, collects the header chunks with
 * pnm_read_header, answers a challenge if there was one and puts the finished header into the
 * output buffer. From then on pnm_read empties that buffer and has next_packet refill it with one
 * converted chunk at a time. PnmState holds the socket, the buffers and the sequence numbers; the
 * stream's control owns it and frees it through data_free.
 */
#include "stream/pnm.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/outside_text.h"
#include "stream/http.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

// Milliseconds that one receive may wait. pnm_recv_timeout sets a new deadline for each piece, so
// a long read that keeps arriving may take longer in all.
int pnm_wait_ms = 3000;

void pnm_settings_reset() {
    pnm_wait_ms = 3000;
}

namespace {
constexpr int chunk_head = 8;
// The 18 bytes are a 4-byte tag, a 4-byte size, a 16-bit version, a 32-bit version and the 32-bit
// header count at offset 14.
constexpr int file_header_size = 18;
constexpr int data_header_size = 18;
// Counted from the start of the PROP chunk, its 8-byte head included.
constexpr int prop_data_offset = 42;
constexpr int after_header_skip = 64;
constexpr int rm_packet_head = 10;

// Fixed values the server expects in the request and the challenge answer.
const char client_challenge[] = "0f2a8c61d4e7b3905a6c1e8d7f24b3a9";
const char client_response[] = "7c3e19b5a2d84f60e1b7c9a3d5f2086e";
const unsigned char request_value_16[16] = {0x2e, 0x05, 0x22, 0x98, 0x1c, 0x6f, 0xd2, 0x11,
                                            0x8b, 0x5c, 0x00, 0x60, 0x97, 0x55, 0xbd, 0x9b};
const unsigned char request_value_6[6] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x0a};

// The name has four letters and a zero byte; only the letters are sent, followed by the value as
// two bytes.
struct Capability {
    char name[5];
    int value;
};
const Capability capabilities[20] = {
    {"pnrv", 144}, {"pnrv", 100}, {"dnet", 70}, {"pnrv", 50}, {"dnet", 43}, {"pnrv", 40}, {"dnet", 36},
    {"pnrv", 25},  {"dnet", 24},  {"pnrv", 20}, {"sipr", 20}, {"dnet", 36}, {"28_8", 18}, {"pnrv", 15},
    {"dnet", 10},  {"sipr", 10},  {"dnet", 8},  {"sipr", 6},  {"sipr", 18}, {"lpcJ", 7},
};

// Appends to a buffer without checking its end, so pnm_build_request compares the whole size with
// the capacity before it writes.
class Writer {
  public:
    explicit Writer(unsigned char *out) : out_(out) {}
    void bytes(std::initializer_list<int> values) {
        for (int v : values) out_[at_++] = static_cast<unsigned char>(v);
    }
    void text(const char *s, size_t n) {
        std::memcpy(out_ + at_, s, n);
        at_ += static_cast<int>(n);
    }
    void be16(int v) { bytes({(v >> 8) & 0xFF, v & 0xFF}); }
    int size() const { return at_; }

  private:
    unsigned char *out_;
    int at_ = 0;
};

int be16(const unsigned char *p) {
    return p[0] << 8 | p[1];
}

// Sends everything, waiting a second and trying again while the socket says it would block.
int send_with_retries(int fd, const void *data, int n) {
    const auto *p = static_cast<const unsigned char *>(data);
    int sent = 0;
    // The retries are counted over the whole message, not for each piece, so sending can't wait
    // for more than pnm_send_retries seconds of pauses.
    for (int retries = 0; sent < n;) {
        long count = net_send(fd, p + sent, static_cast<unsigned long>(n - sent));
        if (count < 0) {
            bool busy = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS;
            if (!busy || ++retries > pnm_send_retries) return -1;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        sent += static_cast<int>(count);
    }
    return 0;
}

// Reads a server message of `length` bytes and writes it to the log after `intro`, as outside
// text.
void log_server_message(int fd, int length, const char *intro) {
    // When the text does not arrive whole it is dropped, and only the introduction is logged.
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0 && pnm_recv_timeout(fd, reinterpret_cast<unsigned char *>(text.data()), length) != length)
        text.clear();
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "%s%s", intro, outside_text(text).c_str());
}

bool read_exactly(int fd, unsigned char *buffer, int n) {
    return pnm_recv_timeout(fd, buffer, n) == n;
}

// The server's "PNA" reply: items until one that ends it. The challenge item asks for the
// answer after the header.
bool read_server_reply(int fd, bool *challenge) {
    unsigned char item[2];
    // One byte is read and dropped here; the two-byte items start after it.
    if (!read_exactly(fd, item, 1)) return false;
    for (;;) {
        if (!read_exactly(fd, item, 2)) return false;
        switch (item[0]) {
            case 'X': {
                unsigned char low;
                if (!read_exactly(fd, &low, 1)) return false;
                // The length has two bytes, the second item byte being the high one: 0x01 and then
                // 0x2C make 300.
                log_server_message(fd, item[1] << 8 | low, "input_pnm: got a message from server:\n");
                return false;
            }
            case 'F':
                log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: server error.\n");
                return false;
            case 'i':
                *challenge = true;
                // This item carries nothing more, so the next one follows at once.
                break;
            case 'O': {
                // The length is a single byte, so 255 is enough for any item of this kind.
                unsigned char skipped[255];
                if (item[1] > 0 && !read_exactly(fd, skipped, item[1])) return false;
                break;
            }
            default: {
                unsigned char last;
                // Any other item ends the reply, together with one more byte that has to be read
                // off the socket.
                return read_exactly(fd, &last, 1);
            }
        }
    }
}

// Adds the ".RMF" chunk that opens the output. It is made here and not taken from the server,
// whose own ".RMF" chunk pnm_read_header reads over.
bool append_file_header(PnmState *state) {
    if (state->header_length + file_header_size > pnm_header_space) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: header buffer overflow. exiting\n");
        return false;
    }
    unsigned char *p = state->header + state->header_length;
    std::memset(p, 0, file_header_size);
    std::memcpy(p, ".RMF", 4);
    write_be32(p + 4, file_header_size);
    write_be32(p + 14, 6);  // header count, after the 16-bit object version and 32-bit file version
    state->header_length += file_header_size;
    return true;
}

}  // namespace

// Gathers the server's header chunks in state->header until a head of another kind arrives. PROP,
// MDPR and CONT chunks are kept, and a "PNA" reply puts the file header in their place in the
// sequence. False means a failed read, a chunk that does not fit, a server error or a missing PROP
// chunk.
bool pnm_read_header(PnmState *state, bool *challenge) {
    int prop_at = -1;
    for (;;) {
        int space = pnm_header_space - state->header_length;
        if (space < chunk_head) return false;
        unsigned char head[chunk_head];
        // Three bytes come first because a head beginning with 'r' is dropped after them, and a
        // full head of 8 is read in its place. Otherwise the remaining 5 complete it.
        if (!read_exactly(state->fd, head, 3)) return false;
        if (head[0] == 'r') {
            if (!read_exactly(state->fd, head, chunk_head)) return false;
        } else if (!read_exactly(state->fd, head + 3, chunk_head - 3)) {
            return false;
        }
        bool file_chunk = std::memcmp(head, ".RMF", 4) == 0 || std::memcmp(head, "DATA", 4) == 0;
        bool kept_chunk = std::memcmp(head, "PROP", 4) == 0 || std::memcmp(head, "MDPR", 4) == 0 ||
                          std::memcmp(head, "CONT", 4) == 0;
        if (file_chunk || kept_chunk) {
            // The size counts the 8-byte head as well. The lower bound keeps the remaining length
            // from going negative, and the upper one keeps the chunk inside the header buffer.
            uint32_t size = read_be32(head + 4);
            int limit = space - chunk_head;
            if (size < chunk_head || size > static_cast<uint32_t>(limit)) {
                log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR,
                          "error: max chunk size exceded (max was 0x%04x)\n", limit);
                return false;
            }
            unsigned char *at = state->header + state->header_length;
            std::memcpy(at, head, chunk_head);
            if (!read_exactly(state->fd, at + chunk_head, static_cast<int>(size) - chunk_head)) return false;
            // A ".RMF" or "DATA" chunk is read into the same place, but the length stays, so
            // whatever comes next overwrites it.
            if (kept_chunk) {
                // Noted before the length grows, so it is the offset where the PROP chunk begins.
                if (std::memcmp(head, "PROP", 4) == 0) prop_at = state->header_length;
                state->header_length += static_cast<int>(size);
            }
        } else if (std::memcmp(head, "PNA", 4) == 0) {
            if (!read_server_reply(state->fd, challenge) || !append_file_header(state)) return false;
        } else {
            // The data offset is written into the PROP chunk, so it must have room for it.
            if (prop_at < 0 || read_be32(state->header + prop_at + 4) < prop_data_offset + 4) {
                log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: error while parsing headers.\n");
                return false;
            }
            // At this point header_length is where setup will append its DATA chunk, so nothing
            // else may be added to the header in between.
            write_be32(state->header + prop_at + prop_data_offset,
                       static_cast<uint32_t>(state->header_length));
            return true;
        }
    }
}

namespace {
// The steps follow the order of the bytes on the wire: request, headers, skipped bytes, answer. On
// -1 nothing is cleaned up here; pnm_open closes the socket and frees the state.
int setup(ByteStream *s, PnmState *state, int *file_format) {
    NetStreamControl *control = s->net_control;
    unsigned char scratch[pnm_scratch_size];
    int length = pnm_build_request(state->path.c_str(), scratch, sizeof scratch);
    if (length < 0) return -1;
    send_with_retries(state->fd, scratch, length);

    bool challenge = false;
    if (!pnm_read_header(state, &challenge)) return -1;
    // These 64 bytes must be taken off the socket, or next_packet would read them as a chunk head.
    unsigned char skipped[after_header_skip];
    if (!read_exactly(state->fd, skipped, after_header_skip)) return -1;
    if (state->header_length + data_header_size > pnm_header_space) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: header buffer overflow. exiting\n");
        return -1;
    }
    unsigned char *data = state->header + state->header_length;
    // Apart from the tag the DATA header is all zeros, so its size field gives no length.
    std::memset(data, 0, data_header_size);
    std::memcpy(data, "DATA", 4);
    state->header_length += data_header_size;
    if (challenge) {
        // Three bytes of head and 32 characters make 35. The 0x20 is that count of 32, and the
        // ending zero of the text is not sent.
        unsigned char answer[35] = {'#', 0, 0x20};
        std::memcpy(answer + 3, client_response, 32);
        send_with_retries(state->fd, answer, sizeof answer);
    }
    std::fill(std::begin(state->last_time), std::end(state->last_time), 0);
    // The header becomes the first output, so the first pnm_read delivers it before any packet is
    // fetched.
    std::memcpy(state->output.data(), state->header, static_cast<size_t>(state->header_length));
    state->output_size = state->header_length;
    state->output_pos = 0;

    s->type = STREAM_TYPE_STREAM;
    s->fd = state->fd;
    control->read = pnm_read;
    control->prebuffer_size = pnm_prebuffer;
    control->buffering = 1;
    control->status = 1;
    *file_format = STREAM_FORMAT_REAL;
    // Comes after buffering and prebuffer_size are set, because the cache size is worked out from
    // them.
    net_fix_cache_size(s);
    return 0;
}

// Has the signature of data_free, so that net_ctrl_destroy can free a type it does not know.
void destroy_pnm_state(void *state) {
    delete static_cast<PnmState *>(state);
}

// Gives what is left in the output buffer, at most `length` bytes, and 0 when it is empty.
int deliver(PnmState *state, unsigned char *buffer, int length) {
    int piece = std::min(length, state->output_size - state->output_pos);
    std::memcpy(buffer, state->output.data() + state->output_pos, static_cast<size_t>(piece));
    state->output_pos += piece;
    return piece;
}

// The next stream chunk converted into the output buffer: 1, 0 when the connection gave too
// few bytes, -1 for a server message, a server error or a framing error.
int next_packet(PnmState *state) {
    const int fd = state->fd;
    // Sent before the last chunk of each group: if pnm_keepalive_every were 10, it would go out
    // when 9, 19 or 29 chunks have been read.
    if (state->chunks % pnm_keepalive_every == pnm_keepalive_every - 1) send_with_retries(fd, "!", 1);
    unsigned char head[chunk_head];
    if (!read_exactly(fd, head, chunk_head)) return 0;
    // A head that starts with 'b' is dropped whole, and the next 8 bytes take its place.
    if (head[0] == 'b' && !read_exactly(fd, head, chunk_head)) return 0;
    if (head[0] == 'X') {
        log_server_message(fd, be16(head + 1), "input_pnm: got message from server while reading stream:\n");
        return -1;
    }
    if (head[0] == 'F') {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: server error.\n");
        return -1;
    }
    // Finds the start of a chunk again by moving the 8-byte window on one byte at a time until it
    // begins with 'Z'.
    while (head[0] != 'Z') {
        std::memmove(head, head + 1, chunk_head - 1);
        if (!read_exactly(fd, head + chunk_head - 1, 1)) return 0;
    }
    // A whole head is 'Z', the length twice, the sequence number and a second 'Z' in byte 7. A 'Z'
    // that was only data will rarely pass this and the comparison of the lengths.
    if (head[7] != 'Z') {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: bad boundaries\n");
        return -1;
    }
    int length = be16(head + 1);
    if (length != be16(head + 3)) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR,
                  "input_pnm: frame offsets are different: 0x%04x 0x%04x\n", length, be16(head + 3));
        return -1;
    }
    // Shorter than its own length fields: no packet can be made of it.
    if (length < 5) return -1;

    // The chunk's bytes land where the packet wants them: stream byte at 5, time at 6..9, the
    // rest from 10. Fields a short chunk lacks read as zero.
    unsigned char *out = state->output.data();
    std::memset(out, 0, rm_packet_head);
    // The length counts 5 bytes that are not in the payload. For a length of 100, 95 bytes are
    // read into out[5] to out[99], and the packet is again 100 bytes long.
    if (!read_exactly(fd, out + 5, length - 5)) return 0;
    state->current_seq = be16(head + 5);
    state->current_byte = out[5];
    state->current_time = read_be32(out + 6);
    // Must run before byte 5 is overwritten, since it needs the stream byte the server sent; the
    // packet then carries the stream number there.
    int stream = pnm_calc_stream(state, state->current_seq, state->current_byte, state->current_time);
    out[0] = out[1] = 0;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length);
    out[4] = 0;
    out[5] = static_cast<unsigned char>(stream);
    // Clears the lowest bit of the byte after the packet head, and only when the chunk is long
    // enough to have one.
    if (length > rm_packet_head) out[rm_packet_head] &= 0xFE;
    state->output_size = length;
    state->output_pos = 0;
    state->chunks++;
    return 1;
}
}  // namespace

// Writes the request and returns its size, or -1 when it does not fit. The path may have at most
// 65535 bytes because its length is sent in two; pnm_request_fixed stands for everything else.
int pnm_build_request(const char *path, unsigned char *out, int capacity) {
    size_t n = std::strlen(path);
    if (n > 0xFFFF || static_cast<int64_t>(n) + pnm_request_fixed > capacity) return -1;
    Writer w(out);
    w.text("PNA", 3);
    w.bytes({0x00, 0x0A, 0x00, 0x14, 0x00, 0x02, 0x00, 0x01});
    w.bytes({0x00, 0x04, 0x00, 0x20});
    w.text(client_challenge, 32);
    w.bytes({0x00, 0x03, 0x00, 0x7E, 0x07, 0x8A});
    // Each entry takes 6 bytes, so the 20 of them take 120. They are sent in table order, repeated
    // names included.
    for (const Capability &c : capabilities) {
        w.text(c.name, 4);
        w.be16(c.value);
    }
    w.text("05_6", 4);
    w.bytes({0x00, 0x0A, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00});
    w.bytes({0x00, 0x16, 0x00, 0x02, 0x00, 0x01});
    w.bytes({0x00, 0x17, 0x00, 0x1B});
    w.text("[15/06/1999:22:22:49 00:00]", 27);
    w.bytes({0x00, 0x05, 0x00, 0x04, 0x28, 0x00, 0xA0, 0x00});
    w.bytes({0x00, 0x08, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x11,
             0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00});
    w.bytes({0x00, 0x13, 0x00, 0x24});
    w.text("5ada5557-12c7-03f7-e1cb-b2a2c15fc6e7", 36);
    w.bytes({0x00, 0x18, 0x00, 0x10});
    w.text(reinterpret_cast<const char *>(request_value_16), 16);
    w.text(reinterpret_cast<const char *>(request_value_6), 6);
    w.bytes({0x63, 0x00, 0x28});
    w.text("WinNT_9.0_6.0.6.45_plus32_MP60_en-US_686l", 42);  // with its zero byte
    w.bytes({0x00, 0x52});
    // High byte first, so a path of 300 characters is announced as 01 2C.
    w.be16(static_cast<int>(n));
    w.text(path, n);
    w.text("yB", 2);
    return w.size();
}

// Decides whether a chunk belongs to stream 0 or 1. Sequence number, stream byte and time are
// tried in that order, and a test counts only when it fits one stream and not the other.
int pnm_calc_stream(PnmState *state, int sequence, int stream_byte, uint32_t time) {
    // Records what the chosen stream should send next: after sequence 20 and byte 7 it expects 21
    // and 8.
    auto take = [&](int stream) {
        state->expected_seq[stream] = sequence + 1;
        state->expected_byte[stream] = stream_byte + 1;
        return stream;
    };
    int chosen;
    bool seq0 = sequence == state->expected_seq[0];
    bool seq1 = sequence == state->expected_seq[1];
    bool byte0 = stream_byte == state->expected_byte[0];
    bool byte1 = stream_byte == state->expected_byte[1];
    // With 10 and 20 expected, sequence 20 picks stream 1. If both streams expect the same number,
    // or neither expects this one, it tells nothing and the stream byte is tried.
    if (seq0 != seq1) {
        chosen = take(seq0 ? 0 : 1);
    } else if (byte0 != byte1) {
        chosen = take(byte0 ? 0 : 1);
    } else if (time < state->last_time[1]) {
        // The time is earlier than the last one of stream 1, so the chunk is given to stream 0.
        // The two time cases leave the expected numbers as they were.
        chosen = 0;
    } else if (time < state->last_time[0]) {
        chosen = 1;
    } else {
        // Nothing told the streams apart, so stream 0 is taken and its expected numbers start
        // again from this chunk.
        chosen = take(0);
    }
    state->last_time[chosen] = time;
    return chosen;
}

// Returns n only when all n bytes came, 0 when the connection closed and a negative value on
// failure. The bytes of an incomplete read are in the buffer, but their number is not reported.
int pnm_recv_timeout(int fd, unsigned char *buffer, int n) {
    int got = 0;
    while (got < n) {
        long count = net_receive_until(fd, buffer + got, static_cast<unsigned long>(n - got),
                                       net_deadline_ms(pnm_wait_ms));
        if (count <= 0) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: read error.\n");
            return static_cast<int>(count);
        }
        got += static_cast<int>(count);
    }
    return n;
}

// Fills the buffer from the converted packets. The descriptor argument is unused because the state
// has its own.
int pnm_read(int, unsigned char *buffer, int length, NetStreamControl *control) {
    auto *state = static_cast<PnmState *>(control->data);
    if (!state || length < 0) return 0;
    // A reported error is final: later calls return -1 without reading the socket.
    if (state->failed) return -1;
    int delivered = deliver(state, buffer, length);
    while (delivered < length) {
        int got = next_packet(state);
        if (got < 0) {
            // The bytes already delivered in this call are good; the error ends the next one.
            state->failed = 1;
            return delivered > 0 ? delivered : -1;
        }
        // Too few bytes end this call with what it has, but failed is not set, so the next call
        // tries the socket again.
        if (got == 0) break;
        delivered += deliver(state, buffer + delivered, length - delivered);
    }
    return delivered;
}

// Until the state exists the control is freed alone; afterwards it owns the state. An unreachable
// host and a failed setup both give STREAM_UNSUPPORTED, while STREAM_ERROR means there was no
// control.
int pnm_open(ByteStream *s, int, void *, int *file_format) {
    NetStreamControl *control = http_control_for_url(s->url.c_str());
    if (!control) return STREAM_ERROR;
    int fd = control->url
                 ? net_connect(control->url->host, control->url->port ? control->url->port : pnm_default_port)
                 : -1;
    if (fd < 0) {
        net_ctrl_destroy(control);
        return STREAM_UNSUPPORTED;
    }
    auto *state = new (std::nothrow) PnmState;
    if (state) {
        state->fd = fd;
        state->path = url_request_target(control->url->file ? control->url->file : "");
        control->data = state;
        control->data_free = destroy_pnm_state;
    }
    // setup takes the control from the stream, so it has to be attached first and detached again
    // on failure.
    s->net_control = control;
    if (!state || setup(s, state, file_format) < 0) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "input_pnm: failed to set up stream\n");
        // net_ctrl_destroy frees the state but does not close its socket, so this is done here.
        close(fd);
        s->fd = -1;
        net_ctrl_destroy(control);
        s->net_control = nullptr;
        return STREAM_UNSUPPORTED;
    }
    s->close = net_stream_close;
    return STREAM_OK;
}

const StreamDriver stream_driver_pnm = {"pnm", "pnm", "", "", pnm_open, {"pnm"}, nullptr, 0};
