#pragma once
// The state a network driver hangs off its ByteStream: the protocol's read and seek hooks, the
// payload bytes that arrived with a reply header, and the protocol's own data. The stream layer
// reads through these hooks; the network drivers fill the record.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ByteStream;
struct HttpChunked;
struct HttpInflate;
struct UrlRecord;

// A body length announced beyond 64 bits: more than will ever come, and no source length.
constexpr int64_t net_length_unreal = INT64_MAX;
// A body that gives fewer bytes than this while its reader waits net_timing.stall_window_ms for
// them has stalled: 1 KB in 30 s is under 300 bit/s, slower than any sound coding, and a server
// that drips bytes would otherwise hold its reader without end.
constexpr int64_t net_stall_bytes = 1024;
// How many of a file's first bytes are kept to tell another version of it by.
constexpr size_t net_head_kept = 64 * 1024;

struct NetStreamControl {
    UrlRecord *url = nullptr;  // the URL actually used, after proxy rewriting and redirects
    int status = 0;            // 1 once streaming has started
    int buffering = 0;         // non-zero: the cache size follows the prebuffer size
    int prebuffer_size = 0;
    unsigned char *kept = nullptr;  // payload that came with a reply header, served first
    int kept_size = 0;
    int kept_pos = 0;
    int bandwidth = 0;  // bytes per second allowed; 0 = no limit
    // The protocol's reader; 0 or less ends the stream.
    int (*read)(int fd, unsigned char *buffer, int length, NetStreamControl *control) = nullptr;
    // The protocol's seek; negative means refused.
    int (*seek)(int fd, int64_t position, NetStreamControl *control) = nullptr;
    // What net_read_prebuffered saw of a plain body: where it starts, its announced length (-1 unknown), the
    // bytes served, whether the connection has ended, and whether a receive failed (a time-out or a
    // reset) rather than ended. Written by whoever reads the source (the cache's filler), read by the
    // player at the end of the file.
    std::atomic<int64_t> body_start{0};  // where in the source the body begins (a range's start)
    std::atomic<int64_t> body_length{-1};
    std::atomic<int64_t> body_served{0};
    std::atomic<bool> body_ended{false};
    std::atomic<int> receive_failed{0};
    // The body's own framing ended it early: a chunked body without its last chunk, or with
    // chunk framing that does not parse.
    std::atomic<bool> body_cut{false};
    // The decoder of a body in the chunked transfer coding; null for a body sent as it is.
    HttpChunked *chunked = nullptr;
    // The decoder of a body in a content coding (gzip, deflate); null for the file's own bytes.
    HttpInflate *inflate = nullptr;
    // The body's progress while its reader waits for it: the body's bytes (not the framing's), and
    // the time waited, since net_stall_bytes last came, over every connection the stream made.
    // The reader's own.
    int64_t stall_bytes = 0;
    int64_t stall_waited_ms = 0;
    // The body's content coding broke: nothing after that point inflates.
    std::atomic<bool> coding_broken{false};
    // The body ended, whole by its framing, inside its coded data.
    std::atomic<bool> coding_cut{false};
    // The body ended because it stalled (fewer than net_stall_bytes in the window).
    std::atomic<bool> stalled{false};
    // The whole source's length when known (the first reply's): a range reply may stop short of it
    // and say so in its own length.
    std::atomic<int64_t> source_length{-1};
    // The version of the file that the reply that opened it serves: its strong ETag and its
    // Last-Modified ("" when it gave none), which range requests name (If-Range). A reply is taken
    // for another file only when it shows one: another length, or other bytes where the head
    // below lies. Written while the stream opens.
    std::string etag, last_modified;
    // The file's first bytes (up to net_head_kept) as its first reply gave them: a reply that
    // names another version shows by its own whether it is another file. Written by whoever reads
    // the source.
    std::string head;
    // The versions (ETags, else dates) of whole replies shown to serve the same file: a server
    // farm's nodes, each with its own. Once there is one, range requests name no version, and a
    // range under a version not among these and the opening's is asked again naming it. Written
    // by whoever reads the source.
    std::vector<std::string> same_file_versions;
    // Whether a range has been served (206): a whole file in answer to a range is then one node's
    // refusal, or a passing one, not the server's. Written by whoever reads the source.
    bool ranges_served = false;
    // Where a reply showed the file changed on the server (-1: it did not): the body ends there.
    std::atomic<int64_t> changed_at{-1};
    // Range requests in a row whose connection gave no byte (a server that answers ranges and
    // never serves them), and whether the working connection answers a range request.
    int barren_ranges = 0;
    bool range_connection = false;
    // The last position whose range request the server refused (-1: none): a server that
    // refused a byte is not asked for it again.
    std::atomic<int64_t> refused_range{-1};
    // While the file opens, a way back that its server refused as a range may read the body again
    // from its start (a container that went ahead for its index must come back to its data).
    // Afterwards a refused seek leaves the stream where it stood. Cleared by the player's thread,
    // read by the cache's filler.
    std::atomic<bool> opening{true};
    // Where the player's reading stood when the file had opened; set before `opening` is cleared.
    std::atomic<int64_t> opened_at{0};
    // Why the last range request was not answered ("" when it was, or said nothing), for the line
    // of a body that ended after it. Written by whoever reads the source, read by the player.
    mutable std::mutex range_refusal_lock;
    std::string range_refusal;
    // Why the last seek that could not be made in the end was not served ("" while none failed),
    // for a line once the file has played. Under range_refusal_lock.
    std::string seek_failure;
    void *data = nullptr;                     // the protocol's state
    void (*data_free)(void *data) = nullptr;  // releases data; none: nothing to release
};

// A zeroed control, or null when memory runs out.
NetStreamControl *net_ctrl_create();
// Frees the URL record, the kept bytes, the protocol data and the control; null is ignored.
void net_ctrl_destroy(NetStreamControl *control);
// Keeps a copy of the bytes to serve before the socket; the size, or -1 when memory runs out.
int net_keep_prebuffer(NetStreamControl *control, const unsigned char *data, int size);
// Serves kept bytes first, then makes one receive for what is missing. A chunked body goes
// through its decoder (the kept bytes too), which receives until it has a byte to give, and a
// body in a content coding through its inflater.
int net_read_prebuffered(int fd, unsigned char *buffer, int length, NetStreamControl *control);
// The same below the content coding: the body's bytes as they came, its framing undone.
int net_read_framed(int fd, unsigned char *buffer, int length, NetStreamControl *control);
// One receive of a body's bytes (net_receive), which also ends once the body has stalled: -1
// then, with control->stalled set. The caller counts what the body gave (net_body_gave).
long net_receive_body(int fd, void *buffer, unsigned long length, NetStreamControl *control);
// Counts bytes of the body given to the reader, below any content coding and above any framing.
void net_body_gave(NetStreamControl *control, int64_t bytes);
// A new connection's body: its progress goes on being counted, from nothing again only after a
// stall was said.
void net_body_progress_reset(NetStreamControl *control);
// True when a plain body has ended early: before its announced length or the source's, before
// its last chunk, by a failed receive or a stall, or because the file changed on the server.
bool net_body_cut_short(const NetStreamControl *control);
// Keeps why the last range request was not answered ("" for one that was), to be said with
// where a body ended.
void net_note_range_refusal(NetStreamControl *control, const std::string &why);
// Keeps why a seek to `position` could not be made in the end, though the stream still seeks.
void net_note_seek_failure(NetStreamControl *control, int64_t position, const std::string &why);
// What net_note_seek_failure kept, for the user ("a seek to byte 4153344 was not served (the
// server answered 503 Service Unavailable)"); empty when no seek failed so. Null is no control.
std::string net_seek_failure(const NetStreamControl *control);
// Where such a body ended, for the user ("the body ended at byte 695521 of 2086563", "the server
// stalled at byte 30000"); empty when it was not cut short.
std::string net_body_cut_short_reason(const NetStreamControl *control);
// Whether a body cut short can be asked for again from where it stopped, by a source at `position`:
// the connection gave bytes (one that gave none is a loss, not a pause) and stopped there, and
// did not stall (a server that drips would drip again, and the stall is said once its window
// passed), and the file did not change on the server.
bool net_body_resumable(const NetStreamControl *control, int64_t position);
// A plain body's connection set aside while another serves the stream, to be taken up again
// where it stood.
struct NetParkedBody {
    int fd = -1;
    int64_t body_start = 0;
    int64_t body_length = -1;
    int64_t body_served = 0;
    bool range_connection = false;
};
// Sets the stream's connection aside, leaving the stream with none; false, and nothing changed,
// when its body is not read as it comes (bytes kept from the reply, a framing, a coding or
// metadata to undo) or has ended.
bool net_park_body(ByteStream *s, NetParkedBody *parked);
// Makes a parked connection the stream's again, closing the one it has.
void net_resume_body(ByteStream *s, NetParkedBody *parked);
// Closes a parked connection.
void net_drop_parked(NetParkedBody *parked);
// Refuses every seek.
int net_seek_none(int fd, int64_t position, NetStreamControl *control);
// Sizes cache_size_kb from the prebuffer size once, for the first buffering stream.
void net_fix_cache_size(ByteStream *s);
// The close hook of the network drivers: releases the stream's control.
void net_stream_close(ByteStream *s);
