#pragma once
// Byte streams: every byte that demuxers, subtitle readers and the engine read comes through a
// ByteStream, opened from a path or URL by walking the stream drivers in a fixed order. The
// buffer fields are public on purpose: subtitle readers take bytes straight from the buffer and
// call stream_refill when it is used up.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ByteStream;
struct ReadCache;
struct NetStreamControl;
struct OptionStruct;

// Stream types.
constexpr int STREAM_TYPE_FILE = 0;    // seekable file
constexpr int STREAM_TYPE_STREAM = 2;  // forward-only: pipes and every network protocol
constexpr int STREAM_TYPE_MEMORY = 4;  // memory buffer
constexpr int STREAM_TYPE_DEMUX = 8;   // the packets of a demuxer stream
constexpr int STREAM_TYPE_MULTI = 18;  // multi-file
constexpr int STREAM_TYPE_NULL = -1;   // nothing to read
constexpr int STREAM_TYPE_UNSET = -2;  // no driver set one

// Flag bits.
constexpr int STREAM_FLAG_WRITE = 1;
constexpr int STREAM_SEEK_BACKWARD = 2;
constexpr int STREAM_SEEK_FORWARD = 4;
constexpr int STREAM_SEEK = STREAM_SEEK_BACKWARD | STREAM_SEEK_FORWARD;

// Open modes.
constexpr int STREAM_READ = 0;
constexpr int STREAM_WRITE = 1;

// Driver open answers.
constexpr int STREAM_OK = 1;
constexpr int STREAM_ERROR = 0;
constexpr int STREAM_UNSUPPORTED = -1;

// Control commands.
constexpr int STREAM_CTRL_RESET = 0;
constexpr int STREAM_CTRL_GET_SIZE = 7;  // argument: int64_t *, receives the source length

// File-format codes a driver may hand up for the demuxer to open (the demuxer types of the
// same numbers).
constexpr int STREAM_FORMAT_ASF = 6;
constexpr int STREAM_FORMAT_REAL = 11;
// The playlist file-format code, which stream_open_url leaves in place.
constexpr int STREAM_FORMAT_PLAYLIST = 0x20000;
// The file-format code the multi-file driver reports.
constexpr int STREAM_FORMAT_MULTI = 16;

constexpr int STREAM_BUFFER_SIZE = 2352;  // room for one refill or one cache sector
constexpr int STREAM_REFILL_SIZE = 2048;
constexpr int STREAM_SKIP_READ_LIMIT = 4096;  // skips up to this are read, larger ones seek

constexpr int STREAM_EOF_BYTE = -256;  // what stream_get_byte answers at the end of data

struct ByteStream {
    // Reads at most max_length bytes; 0 or less means end of data or error.
    int (*fill_buffer)(ByteStream *s, unsigned char *buffer, int max_length) = nullptr;
    // Bytes written or -1; only the file driver has one.
    int (*write_buffer)(ByteStream *s, const unsigned char *data, int length) = nullptr;
    // 1 when the source is now positioned at the given position, 0 on failure.
    int (*seek)(ByteStream *s, int64_t position) = nullptr;
    // 1 done, 0 failed, -1 command not supported.
    int (*control)(ByteStream *s, int command, void *arg) = nullptr;
    // Releases what the driver opened.
    void (*close)(ByteStream *s) = nullptr;

    int fd = -2;  // -1 for memory and demuxer streams; descriptor 0 is never closed
    int type = STREAM_TYPE_UNSET;
    int flags = 0;
    int sector_size = 0;  // alignment of uncached seeks; 0 means 2048
    int buffer_pos = 0;   // next unread byte in buffer
    int buffer_len = 0;   // valid bytes in buffer
    int64_t pos = 0;      // source position just behind the last buffered byte
    int64_t start_pos = 0;
    int64_t end_pos = 0;  // source length when known, else 0
    int eof = 0;          // sticky: set when a refill produced nothing
    int mode = STREAM_READ;
    std::thread *cache_thread = nullptr;  // the filler, while a read-ahead cache runs
    ReadCache *cache = nullptr;
    void *priv = nullptr;  // driver data; for a demuxer stream the DemuxStream being read
    std::string url;
    // The demuxer a driver names for what it reads ("mfs"), as a demuxer name hint; empty when
    // it names none.
    std::string demuxer_hint;
    NetStreamControl *net_control = nullptr;
    // What a source that cannot go back gave while it kept its reads (stream_keep_reads): the
    // source bytes from kept_from on; the source stands behind the last of them.
    std::vector<unsigned char> kept;
    int64_t kept_from = 0;
    bool keeping = false;
    // At least STREAM_BUFFER_SIZE bytes; a memory stream's buffer holds its whole data.
    std::vector<unsigned char> buffer = std::vector<unsigned char>(STREAM_BUFFER_SIZE);
};

struct StreamDriver {
    const char *info;
    const char *name;
    const char *author;
    const char *comment;
    // 1 opened, 0 failed (the walk stops), -1 not this driver (the walk goes on). The driver
    // owns the options record it is given and releases it before it answers.
    int (*open)(ByteStream *s, int mode, void *options, int *file_format);
    const char *protocols[10];  // ends at the first null or at ten
    const OptionStruct *options;
    int url_options;  // non-zero: the URL is split into the options record before the open
};

// The drivers in walk order, ending with null.
extern const StreamDriver *const stream_drivers[];

extern const StreamDriver stream_driver_file;
extern const StreamDriver stream_driver_null;
extern const StreamDriver stream_driver_multi;

// Opening and closing.
// Resets *file_format to 0 unless it holds the playlist code, then opens for reading.
ByteStream *stream_open_url(const char *url, void *options, int *file_format);
ByteStream *stream_open_any(const char *url, int mode, void *options, int *file_format);
// Why the last stream_open_url on this thread found no stream, when a driver that reached the
// source refused what it answered ("the server's reply gives two different lengths"), or
// "cannot open (WHY)" when the source was not reached for a known reason (a connection refused,
// a scheme no driver reads, a file not readable), or "is a folder, not a file"; empty otherwise. A driver
// says so with stream_refuse_open.
const std::string &stream_open_refusal();
void stream_refuse_open(const char *why);
// The same as a line says it: "cannot open" when no reason is known.
std::string stream_open_failure();
// A system error code as a line says it, in lower case ("permission denied").
std::string stream_error_text(int code);
// Why a redirect to a URL of `scheme`, which the redirected client does not speak, is not
// followed: a scheme no driver reads gets the refusal a typed URL of it gets.
std::string stream_redirect_refusal(std::string_view scheme);
// The walk of stream_open_any over any null-terminated driver list.
ByteStream *stream_open_from_list(const StreamDriver *const *drivers, const char *url, int mode,
                                  void *options, int *file_format);
ByteStream *stream_open_with_driver(const StreamDriver *driver, const char *url, int mode, void *options,
                                    int *file_format, int *result);
// A type-4 stream over a private copy of the data; none for a negative length.
ByteStream *stream_from_memory(const void *data, int length);
void stream_destroy(ByteStream *s);

// Whether a waiting user command is to end a wait of the stream layer (a connect, the cache
// prefill): 1 to stop. The player installs it; without one nothing interrupts.
extern int (*stream_interrupt_hook)();
int stream_check_interrupt();
// 1 while a "quit" waits among the user's commands, which it leaves queued: network receives
// end on it. The player installs it; without one nothing does.
extern int (*stream_quit_pending_hook)();
int stream_quit_pending();
// The player's "quit asked" flag, which stops the cache's filler; null (the default) never does.
extern const std::atomic<int> *stream_quit_flag;

// Refilling and seeking.
int stream_refill(ByteStream *s);
int stream_refill_direct(ByteStream *s);
// One source read of at most `length` bytes straight into `destination`, bypassing and emptying
// the buffer; 0 at the end of data, which sets the end flag. Only a source that reads what is at
// hand is asked for more than STREAM_REFILL_SIZE at once.
int stream_read_direct(ByteStream *s, unsigned char *destination, int length);
// Whether a read of the source returns what is at hand, whatever length is asked: files, pipes
// and plain network bodies. Protocol readers that fill the length asked, or ask a peer for it, do not.
bool stream_reads_at_hand(const ByteStream *s);
int stream_seek_to(ByteStream *s, int64_t position);
// Whether the reader can move back over bytes it has just read: its source seeks backward, a
// read-ahead cache keeps them as history (a network stream that serves no byte ranges), or it
// keeps its reads (stream_keep_reads).
bool stream_can_go_back(const ByteStream *s);
// How far behind its read position the reader can surely still go back, whatever it reads in
// between: without bound (INT64_MAX) for memory, a source that seeks back and has refused no seek,
// or one its read-ahead cache holds whole; the history the cache keeps for another (a server
// without byte ranges, or one that refused a range it announced); `stream_keep_reach` while it
// keeps its reads; 0 otherwise.
int64_t stream_back_reach(const ByteStream *s);
// While on, a source that cannot go back and reads without a cache (a pipe) keeps what it gives
// (from where the reader stands, up to twice `stream_keep_reach` bytes, then the last
// `stream_keep_reach` of them), and the reader goes back over it as over a file: every format's
// check reads the input from its start, and the one that takes it from where its data begin. Once
// off, what was kept is still read again up to where the source stands, then let go.
void stream_keep_reads(ByteStream *s, bool on);
constexpr int64_t stream_keep_reach = 8 << 20;
int stream_seek_direct(ByteStream *s, int64_t position);
void stream_reset_eof(ByteStream *s);
int stream_send_control(ByteStream *s, int command, void *arg);
// The file on the stream has opened: from now on a seek its source refuses leaves it where it
// stood, and nothing is read again from the start to get back.
void stream_opened(ByteStream *s);

// Reading.
inline int64_t stream_position(const ByteStream *s) {
    return s->pos + s->buffer_pos - s->buffer_len;
}
inline int stream_at_end(const ByteStream *s) {
    return s->eof;
}

inline int stream_get_byte(ByteStream *s) {
    if (s->buffer_pos >= s->buffer_len && stream_refill(s) <= 0) return STREAM_EOF_BYTE;
    return s->buffer[s->buffer_pos++];
}

// The multi-byte readers compose in unsigned arithmetic; a byte missing at the end of data
// contributes -256, so the value is meaningless there and callers test stream_at_end.
inline int stream_get_be16(ByteStream *s) {
    uint32_t x = static_cast<uint32_t>(stream_get_byte(s)) << 8;
    x |= static_cast<uint32_t>(stream_get_byte(s));
    return static_cast<int>(x);
}
inline int stream_get_be24(ByteStream *s) {
    uint32_t x = static_cast<uint32_t>(stream_get_be16(s)) << 8;
    x |= static_cast<uint32_t>(stream_get_byte(s));
    return static_cast<int>(x);
}
inline uint32_t stream_get_be32(ByteStream *s) {
    uint32_t x = static_cast<uint32_t>(stream_get_be16(s)) << 16;
    x |= static_cast<uint32_t>(stream_get_be16(s));
    return x;
}
inline uint64_t stream_get_be64(ByteStream *s) {
    uint64_t x = static_cast<uint64_t>(stream_get_be32(s)) << 32;
    x |= stream_get_be32(s);
    return x;
}
inline int stream_get_le16(ByteStream *s) {
    uint32_t x = static_cast<uint32_t>(stream_get_byte(s));
    x |= static_cast<uint32_t>(stream_get_byte(s)) << 8;
    return static_cast<int>(x);
}
inline uint32_t stream_get_le32(ByteStream *s) {
    uint32_t x = static_cast<uint32_t>(stream_get_le16(s));
    x |= static_cast<uint32_t>(stream_get_le16(s)) << 16;
    return x;
}
inline uint64_t stream_get_le64(ByteStream *s) {
    uint64_t x = stream_get_le32(s);
    x |= static_cast<uint64_t>(stream_get_le32(s)) << 32;
    return x;
}

// Copies up to n bytes; fewer only at end of data.
int stream_get_bytes(ByteStream *s, void *destination, int n);
// Takes up to n bytes like stream_get_bytes without copying them where they already lie in memory
// (the stream's buffer, the cache's ring): *data points at them until the next read, seek or move
// on `s`. 0 when none can be lent now; stream_get_bytes then copies (and tells the end of data).
int stream_lend_bytes(ByteStream *s, const unsigned char **data, int n);
// Copies up to and including the next newline, at most maximum - 1 bytes, NUL-terminated; the
// rest of a longer line is consumed and dropped. Null when nothing was copied at end of data.
char *stream_get_line(ByteStream *s, char *destination, int maximum);
// 1 when the position could be reached; only the buffer position moves when it is buffered.
int stream_move_to(ByteStream *s, int64_t position);
// Reads and drops up to 4096 bytes (any amount on a stream that cannot seek forward), seeks
// beyond; a negative skip seeks back only on a stream that can seek backward. 1 on success.
int stream_skip_bytes(ByteStream *s, int64_t n);
