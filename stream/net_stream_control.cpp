/*
 * Moves the body of a network stream from its socket to the reader and keeps the record of how
 * that body is going. net_read_prebuffered is the outer read; it goes to the inflater or to
 * net_read_framed, which goes to the chunked reader, or else takes kept bytes first and then the
 * socket through net_receive_body. These reads leave counters and flags in NetStreamControl, from
 * which net_body_cut_short, its reason text and net_body_resumable later judge whether the body
 * ended early. Parking and resuming carry a socket and its counters out of a stream and back. The
 * refusal and seek failure texts are strings, so range_refusal_lock guards them, while the
 * counters and flags shared with them are relaxed atomics.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stream/cache.h"
#include "stream/http_chunked.h"
#include "stream/http_content.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
// Below this prebuffer size the cache gets its smallest size.
constexpr int small_prebuffer = 13312;
constexpr int small_cache_kb = 64;
// At the 13312-byte threshold this gives 13 * 5 = 65 KB, just above the 64 KB used below it, so
// the size does not drop where the formula takes over.
constexpr int cache_kb_per_prebuffer_kb = 5;

// The pointer, size and position fall together, because the readers test only kept_size to learn
// whether kept bytes remain.
void drop_kept(NetStreamControl *control) {
    std::free(control->kept);
    control->kept = nullptr;
    control->kept_size = 0;
    control->kept_pos = 0;
}
}  // namespace

// Gives null when memory runs out instead of throwing, so the caller has to test the result.
NetStreamControl *net_ctrl_create() {
    return new (std::nothrow) NetStreamControl;
}

// Frees what the control owns and accepts null. It closes no socket: the descriptor belongs to the
// stream, and the caller must also clear its own pointer to the control.
void net_ctrl_destroy(NetStreamControl *control) {
    if (!control) return;
    url_destroy(control->url);
    drop_kept(control);
    http_chunked_free(control->chunked);
    http_inflate_free(control->inflate);
    // The driver's data is untyped here, so only the function stored beside it can free it, as
    // pnm_open does with destroy_pnm_state. Data without such a function is left alone.
    if (control->data && control->data_free) control->data_free(control->data);
    delete control;
}

// Replaces the kept bytes with a copy, so the caller still owns its data, which must not point
// into the old kept block because that is freed first. Returns the size, 0 when there is nothing
// to keep and -1 when memory runs out; in each case the earlier kept bytes are gone.
int net_keep_prebuffer(NetStreamControl *control, const unsigned char *data, int size) {
    drop_kept(control);
    if (size <= 0) return 0;
    control->kept = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (!control->kept) return -1;
    std::memcpy(control->kept, data, static_cast<size_t>(size));
    control->kept_size = size;
    return size;
}

int net_read_prebuffered(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    // Whatever connection the stream has, none of the file as it now stands is mixed with what
    // came of it before.
    if (control && control->changed_at.load(std::memory_order_relaxed) >= 0) return 0;
    // An inflated body returns from here, so this function adds none of its bytes to the head.
    if (control && control->inflate) return http_inflate_read(fd, buffer, length, control);
    // The position is taken before the read, since net_read_framed advances body_served. A head of
    // 1000 bytes grows only from a read that began at byte 1000; one that began at 5000 after a
    // seek leaves it alone, so the head has no gaps or repeats.
    const int64_t at = control ? control->body_start.load(std::memory_order_relaxed) +
                                     control->body_served.load(std::memory_order_relaxed)
                               : -1;
    const int got = net_read_framed(fd, buffer, length, control);
    // The head grows only with the bytes that follow it, from the first connection on.
    if (got > 0 && at >= 0 && at == static_cast<int64_t>(control->head.size()) &&
        control->head.size() < net_head_kept)
        control->head.append(reinterpret_cast<const char *>(buffer),
                             std::min(static_cast<size_t>(got), net_head_kept - control->head.size()));
    return got;
}

// Returns the bytes delivered, and 0 for both an end and a failure; the two are told apart by
// receive_failed. A chunked body is left wholly to its own reader.
int net_read_framed(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    if (control && control->chunked) return http_chunked_read(fd, buffer, length, control);
    int total = 0;
    if (control && control->kept_size > 0) {
        // Kept bytes may take several reads. With 1000 kept and reads of 600, the first gives 600,
        // and the second gives the last 400, drops the block and asks the socket for 200 more.
        int piece = std::min(length, control->kept_size - control->kept_pos);
        std::memcpy(buffer, control->kept + control->kept_pos, static_cast<size_t>(piece));
        control->kept_pos += piece;
        total = piece;
        if (control->kept_pos >= control->kept_size) drop_kept(control);
    }
    // A read already filled from the kept bytes, or one of length 0, never reaches the socket, so
    // it can't be taken for the end of the body.
    if (total < length) {
        const unsigned long want = static_cast<unsigned long>(length - total);
        long got = control ? net_receive_body(fd, buffer + total, want, control)
                           : net_receive(fd, buffer + total, want);
        if (got > 0) total += static_cast<int>(got);
        // Bytes gathered before the failure are still returned; the flag is what remembers that
        // the connection failed.
        if (got < 0 && control) control->receive_failed.store(1, std::memory_order_relaxed);
        // An orderly close and a failure both end the body. net_body_cut_short then decides
        // whether anything was missing.
        if (got <= 0 && control) control->body_ended.store(true, std::memory_order_relaxed);
    }
    if (control) {
        // Kept bytes count like received ones, so body_start + body_served is the position of the
        // next byte to deliver.
        control->body_served.fetch_add(total, std::memory_order_relaxed);
        net_body_gave(control, total);
    }
    return total;
}

namespace {
// Whether the reader has waited the window since net_stall_bytes of body last came; the body has
// then stalled.
bool stall_window_passed(NetStreamControl *control) {
    // There is no stall while enough bytes have come, while the summed wait is below the window,
    // or while the network is being stopped, so a shutdown is not recorded as a server's stall.
    if (control->stall_bytes >= net_stall_bytes || control->stall_waited_ms < net_timing.stall_window_ms ||
        net_stopping())
        return false;
    control->stalled.store(true, std::memory_order_relaxed);
    return true;
}
}  // namespace

// Receives once, with the wait charged to the stall window. Only time spent inside the receive
// counts, so a reader that pauses between calls does not use up the window. A stall gives -1 like
// a failure, and once it is set later calls return without touching the socket.
long net_receive_body(int fd, void *buffer, unsigned long length, NetStreamControl *control) {
    // Bytes that came at the window's end were counted by the caller since: they may have made it.
    if (control->stalled.load(std::memory_order_relaxed) || stall_window_passed(control)) return -1;
    const long long window = net_timing.stall_window_ms;
    const long long start = net_deadline_ms(0);
    // The receive ends when the window does, so that the stall is said when it passes.
    const long long left = std::max<long long>(0, window - control->stall_waited_ms);
    // The shorter of the ordinary timeout and the rest of the window applies. With a window of
    // 10000 ms and 7000 already waited, the receive gets at most 3000 ms.
    const long got =
        net_receive_until(fd, buffer, length, start + std::min<long long>(net_timing.io_timeout_ms, left));
    // The wait is added even when bytes came, so a server that sends a slow trickle still runs
    // into the window unless net_stall_bytes arrive in time.
    control->stall_waited_ms += net_deadline_ms(0) - start;
    // Only a failed receive is checked here. Bytes that did arrive are returned first, and the
    // caller counts them before the next call judges the window.
    if (got < 0 && stall_window_passed(control)) return -1;
    return got;
}

// Counts progress toward net_stall_bytes. Reaching it clears the bytes and the wait together and
// so starts a new window; bytes above the mark are not carried over.
void net_body_gave(NetStreamControl *control, int64_t bytes) {
    if (bytes <= 0) return;
    control->stall_bytes += bytes;
    if (control->stall_bytes >= net_stall_bytes) {
        control->stall_bytes = 0;
        control->stall_waited_ms = 0;
    }
}

void net_body_progress_reset(NetStreamControl *control) {
    // The count goes on over a new connection: a server that stalls on each one has stalled all
    // the same. Once a stall was said, a connection the reader asks for anew counts afresh.
    if (!control->stalled.load(std::memory_order_relaxed)) return;
    control->stall_bytes = 0;
    control->stall_waited_ms = 0;
    control->stalled.store(false, std::memory_order_relaxed);
}

// Hands the socket and its counters to `parked` and leaves the stream without a connection. On
// false nothing has changed. It refuses when the body has state that NetParkedBody does not hold,
// such as kept bytes, a decoder, driver data or another read function, and when the body has ended
// or stalled.
bool net_park_body(ByteStream *s, NetParkedBody *parked) {
    NetStreamControl *control = s->net_control;
    if (!control || s->fd < 0 || control->kept_size > 0 || control->chunked || control->inflate ||
        control->data || control->read != net_read_prebuffered ||
        control->body_ended.load(std::memory_order_relaxed) ||
        control->stalled.load(std::memory_order_relaxed))
        return false;
    parked->fd = s->fd;
    parked->body_start = control->body_start.load(std::memory_order_relaxed);
    parked->body_length = control->body_length.load(std::memory_order_relaxed);
    parked->body_served = control->body_served.load(std::memory_order_relaxed);
    parked->range_connection = control->range_connection;
    // From here `parked` alone owns the descriptor, which must end in net_resume_body or
    // net_drop_parked.
    s->fd = -1;
    return true;
}

// Puts a parked body back in place of whatever the stream reads now. The stream must have a
// control, and `parked` is empty afterwards.
void net_resume_body(ByteStream *s, NetParkedBody *parked) {
    NetStreamControl *control = s->net_control;
    // The comparison keeps the socket that is about to be put back from being closed.
    if (s->fd >= 0 && s->fd != parked->fd) close(s->fd);
    s->fd = parked->fd;
    parked->fd = -1;
    control->body_start.store(parked->body_start, std::memory_order_relaxed);
    control->body_length.store(parked->body_length, std::memory_order_relaxed);
    control->body_served.store(parked->body_served, std::memory_order_relaxed);
    // net_park_body takes no body that has ended, so these marks can only come from the connection
    // used in between.
    control->body_ended.store(false, std::memory_order_relaxed);
    control->receive_failed.store(0, std::memory_order_relaxed);
    control->body_cut.store(false, std::memory_order_relaxed);
    control->range_connection = parked->range_connection;
    // The connection that served another body may have left a decoder behind.
    http_chunked_free(control->chunked);
    // net_read_framed and net_read_prebuffered choose their path by these pointers, so they must
    // be null for the plain body to be read from the socket.
    control->chunked = nullptr;
    http_inflate_free(control->inflate);
    control->inflate = nullptr;
    drop_kept(control);
    net_body_progress_reset(control);
}

// Setting the descriptor to -1 makes a second call, or one after net_resume_body, do nothing.
void net_drop_parked(NetParkedBody *parked) {
    if (parked->fd >= 0) close(parked->fd);
    parked->fd = -1;
}

// Judges a body that has ended; one still running is not cut short unless the file changed. A null
// control gives false.
bool net_body_cut_short(const NetStreamControl *control) {
    if (control && control->changed_at.load(std::memory_order_relaxed) >= 0) return true;
    if (!control || !control->body_ended.load(std::memory_order_relaxed)) return false;
    if (control->body_cut.load(std::memory_order_relaxed) ||
        control->coding_cut.load(std::memory_order_relaxed) ||
        control->stalled.load(std::memory_order_relaxed) ||
        control->coding_broken.load(std::memory_order_relaxed))
        return true;
    const int64_t served = control->body_served.load(std::memory_order_relaxed);
    const int64_t length = control->body_length.load(std::memory_order_relaxed);
    const int64_t whole = control->source_length.load(std::memory_order_relaxed);
    // A negative length or a whole size of 0 or less means unknown and is not compared. A body
    // that starts at 1000 and served 500 of a 2000-byte file has reached 1500, so it is cut even
    // without a length.
    if ((length >= 0 && served < length) ||
        (whole > 0 && control->body_start.load(std::memory_order_relaxed) + served < whole))
        return true;
    // A connection that fails after every byte it announced lost nothing; without a length
    // there is no telling.
    return control->receive_failed.load(std::memory_order_relaxed) && length < 0 && whole <= 0;
}

// Keeps only the latest reason, which net_body_cut_short_reason adds in brackets. The lock is
// needed because a string can't be read while it is replaced.
void net_note_range_refusal(NetStreamControl *control, const std::string &why) {
    std::lock_guard<std::mutex> guard(control->range_refusal_lock);
    control->range_refusal = why;
}

// Builds a text such as "a seek to byte 4096 was not served (reason)"; an empty reason leaves out
// the brackets. It shares the lock of range_refusal.
void net_note_seek_failure(NetStreamControl *control, int64_t position, const std::string &why) {
    std::lock_guard<std::mutex> guard(control->range_refusal_lock);
    control->seek_failure = "a seek to byte " + std::to_string(position) + " was not served";
    if (!why.empty()) control->seek_failure += " (" + why + ")";
}

// The copy is made under the lock, so the caller can use it while a later seek writes a new text.
std::string net_seek_failure(const NetStreamControl *control) {
    if (!control) return "";
    std::lock_guard<std::mutex> guard(control->range_refusal_lock);
    return control->seek_failure;
}

namespace {
// Where a body ended, without why the range request after it was not answered.
std::string body_end_reason(const NetStreamControl *control) {
    const int64_t changed_at = control->changed_at.load(std::memory_order_relaxed);
    if (changed_at >= 0) return "the file changed on the server at byte " + std::to_string(changed_at);
    const int64_t start = control->body_start.load(std::memory_order_relaxed);
    const int64_t at = start + control->body_served.load(std::memory_order_relaxed);
    const int64_t length = control->body_length.load(std::memory_order_relaxed);
    int64_t whole = control->source_length.load(std::memory_order_relaxed);
    // Without a source length the end is worked out: a start of 1000 and a length of 500 give
    // 1500. net_length_unreal is passed on unchanged, since adding the start would hide it from
    // the test below.
    if (whole <= 0 && length >= 0) whole = length == net_length_unreal ? length : start + length;
    // A body whose bytes all came by its framing, but not all of its coded data.
    const bool coding_cut = control->coding_cut.load(std::memory_order_relaxed) &&
                            !control->body_cut.load(std::memory_order_relaxed) &&
                            !(length >= 0 && control->body_served.load(std::memory_order_relaxed) < length);
    if (coding_cut && !control->stalled.load(std::memory_order_relaxed) &&
        !control->coding_broken.load(std::memory_order_relaxed) &&
        !control->receive_failed.load(std::memory_order_relaxed))
        return "the compressed body was cut short at byte " + std::to_string(at);
    // The order matters: a stall makes net_receive_body return -1, and net_read_framed then sets
    // receive_failed too. Testing the stall first keeps it from being reported as a failed
    // connection.
    std::string reason = control->stalled.load(std::memory_order_relaxed)
                             ? "the server stalled at byte " + std::to_string(at)
                         : control->coding_broken.load(std::memory_order_relaxed)
                             ? "the compressed body is damaged before byte " + std::to_string(at)
                         : control->receive_failed.load(std::memory_order_relaxed)
                             ? "the connection failed at byte " + std::to_string(at)
                             : "the body ended at byte " + std::to_string(at);
    if (whole == net_length_unreal)
        reason += " of a length too large to be real";
    else if (whole > 0)
        reason += " of " + std::to_string(whole);
    return reason;
}

}  // namespace

// Empty when the body was not cut short. Otherwise it reads like "the connection failed at byte
// 1500 of 2000 (reason)", with the bracketed part only when a range refusal was noted.
std::string net_body_cut_short_reason(const NetStreamControl *control) {
    if (!net_body_cut_short(control)) return "";
    std::string reason = body_end_reason(control);
    // A file that changed ended there whatever the request that showed it was answered.
    if (control->changed_at.load(std::memory_order_relaxed) >= 0) return reason;
    std::lock_guard<std::mutex> guard(control->range_refusal_lock);
    if (!control->range_refusal.empty()) reason += " (" + control->range_refusal + ")";
    return reason;
}

// True only when a new request at `position` would go on exactly where this body broke off. A
// stalled body, a changed file and a connection that served no bytes are all turned down.
bool net_body_resumable(const NetStreamControl *control, int64_t position) {
    return net_body_cut_short(control) && !control->stalled.load(std::memory_order_relaxed) &&
           control->changed_at.load(std::memory_order_relaxed) < 0 &&
           control->body_served.load(std::memory_order_relaxed) > 0 &&
           control->body_start.load(std::memory_order_relaxed) +
                   control->body_served.load(std::memory_order_relaxed) ==
               position;
}

// A seek function for streams that can't seek: it refuses every position.
int net_seek_none(int, int64_t, NetStreamControl *) {
    return -1;
}

// Chooses a cache size only while cache_size_kb is negative, so a size already set is kept. It
// reads buffering and prebuffer_size, which must be filled in before the call.
void net_fix_cache_size(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    if (!control || !control->buffering || cache_size_kb.load() >= 0) return;
    // The division drops part of a KB before the multiplication: 65536 bytes give 64 * 5 = 320 KB.
    int size = control->prebuffer_size / 1024 * cache_kb_per_prebuffer_kb;
    if (control->prebuffer_size < small_prebuffer) size = small_cache_kb;
    cache_size_kb.store(size);
}

// The close function for streams whose only extra state is the control. It leaves s->fd as it is.
void net_stream_close(ByteStream *s) {
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
}
