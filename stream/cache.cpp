#include "stream/cache.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"

std::atomic<int> cache_size_kb{-1};
std::atomic<int> cache_fill_percent{0};

void cache_settings_reset() {
    cache_size_kb.store(-1);
    cache_fill_percent.store(0);
}

namespace {
constexpr int cache_sector = 2048;
constexpr auto filler_idle_wait = std::chrono::milliseconds(50);
constexpr auto reader_wait = std::chrono::milliseconds(10);
constexpr int sectors_per_pass = 4;
// A source that reads what is at hand fills up to this much with one read per pass: system calls
// of 2 KiB would cost more than the copying, and 128 KiB reads of a loopback socket measured a
// fifth slower than 64 KiB ones.
constexpr int sectors_per_whole_read = 32;
constexpr int min_sectors = 16;
// A jump forward of the reading (over what it does not take) of a source that seeks by new
// requests is read through on the connection it has when it is shorter than this. Such a jump
// skips what lies between the packets the player takes, a share of the file's own bytes, which a
// link that plays the file delivers in about the time they play; the player's own seeks beyond
// the seek limit are new requests.
constexpr int64_t read_through_max = 4 << 20;
// How far the reader reads on past where the opening left it before a parked connection closes.
constexpr int64_t parked_read_on = 64 << 10;
constexpr int fill_limit_sectors = 8;

// Ring index of a source position held in the window.
int ring_index(const ReadCache *cache, int64_t position) {
    int64_t index = position - cache->offset.load(std::memory_order_relaxed);
    if (index < 0) index += cache->size;
    if (index >= cache->size) index -= cache->size;
    return static_cast<int>(index);
}

// Free room the filler may write: the ring less the unread data and the history kept.
int64_t free_room(const ReadCache *cache, int64_t read, int64_t min, int64_t max) {
    return cache->size - std::max<int64_t>(0, max - read) -
           std::min<int64_t>(std::max<int64_t>(0, read - min), cache->back_size);
}

// A reader's wait for the filler; the caller holds the lock.
void reader_wait_for_data(ReadCache *cache, std::unique_lock<std::mutex> &guard) {
    cache->readers_waiting++;
    cache->wake_reader.wait_for(guard, reader_wait);
    cache->readers_waiting--;
}

// Whether the source refused the reader's last seek; the reader then goes back where it stood.
bool seek_refused(const ReadCache *cache) {
    return cache->refused_seek.load() == cache->seek_count.load();
}

// A reader's wait when the read position lies outside the window, waking a sleeping filler first;
// false when no data will come: the end, a seek the source refused, or a filler that has stopped
// (on "quit").
bool reader_wait_for_filler(ReadCache *cache, std::unique_lock<std::mutex> &guard) {
    if (cache->eof.load() || seek_refused(cache) || !cache->running.load()) return false;
    if (cache->filler_waiting.load(std::memory_order_relaxed)) cache->wake_filler.notify_one();
    reader_wait_for_data(cache, guard);
    return true;
}

// Whether the filler's current pass began after the last seek: it then writes only slots behind
// the read position it started from, so the reader may use the window without the lock.
bool pass_after_last_seek(const ReadCache *cache) {
    return cache->filler_seeks.load(std::memory_order_acquire) ==
           cache->seek_count.load(std::memory_order_relaxed);
}

// Copies from the window at the read position and moves the read position on; the read position
// lies in [min position, max position).
int copy_out(ReadCache *cache, int64_t read, int64_t max, unsigned char *destination, int length) {
    int index = ring_index(cache, read);
    int piece = static_cast<int>(std::min<int64_t>({length, max - read, cache->size - index}));
    std::memcpy(destination, cache->buffer.get() + index, static_cast<size_t>(piece));
    // Release: the filler reuses these slots only after it has seen the read position pass them.
    cache->read_pos.store(read + piece, std::memory_order_release);
    return piece;
}

// The reader's copies while no seek has happened since the filler's current pass began: that
// pass writes only slots behind the read position it started from, so neither the window check
// nor the copy needs the lock. After a seek (a backward one may land on history that pass is
// overwriting) the reader takes the lock until the filler starts a pass from the new position.
int read_unlocked(ReadCache *cache, unsigned char *destination, int length) {
    if (!pass_after_last_seek(cache)) return 0;
    int total = 0;
    while (total < length) {
        int64_t read = cache->read_pos.load(std::memory_order_relaxed);
        int64_t max = cache->max_pos.load(std::memory_order_acquire);
        if (read < cache->min_pos.load(std::memory_order_relaxed) || read >= max) break;
        total += copy_out(cache, read, max, destination + total, length - total);
    }
    return total;
}

// Whether a sleeping filler has work: a seek it has not started from, or (before the end of
// data) enough free room. Waking it for less would trade every sector for a wake-up.
bool filler_wake_due(const ReadCache *cache) {
    if (cache->seek_count.load(std::memory_order_relaxed) !=
        cache->filler_seeks.load(std::memory_order_relaxed))
        return true;
    return !cache->eof.load(std::memory_order_relaxed) &&
           free_room(cache, cache->read_pos.load(std::memory_order_relaxed),
                     cache->min_pos.load(std::memory_order_relaxed),
                     cache->max_pos.load(std::memory_order_relaxed)) >= cache->wake_room;
}

// After a read has freed room: wakes a sleeping filler that has work now.
void wake_filler_if_due(ReadCache *cache) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (cache->filler_waiting.load(std::memory_order_relaxed) && filler_wake_due(cache)) {
        // Under the lock, so that the filler is either asleep already or sees the room itself.
        std::lock_guard<std::mutex> guard(cache->lock);
        cache->wake_filler.notify_one();
    }
}

void update_fill_percent(const ReadCache *cache) {
    // A reader that sought outside the data held has nothing unread there.
    int64_t read = cache->read_pos.load(std::memory_order_relaxed);
    int64_t max = cache->max_pos.load(std::memory_order_relaxed);
    int64_t unread = read >= cache->min_pos.load(std::memory_order_relaxed) && read <= max ? max - read : 0;
    cache_fill_percent.store(static_cast<int>(unread * 100 / cache->size), std::memory_order_relaxed);
}

// Moves the window; the reader checks it under the lock.
void set_window(ReadCache *cache, int64_t min, int64_t max, int64_t offset) {
    std::lock_guard<std::mutex> guard(cache->lock);
    cache->min_pos.store(min, std::memory_order_relaxed);
    cache->max_pos.store(max, std::memory_order_release);
    cache->offset.store(offset, std::memory_order_relaxed);
}

bool is_socket(int fd) {
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}
}  // namespace

ReadCache *cache_create(int64_t size, int sector_size) {
    if (sector_size <= 0) return nullptr;
    size = size / sector_size * sector_size;
    if (size < int64_t{min_sectors} * sector_size) size = int64_t{min_sectors} * sector_size;
    if (size > cache_size_max) return nullptr;
    auto *cache = new (std::nothrow) ReadCache;
    if (!cache) return nullptr;
    void *pages = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) {
        delete cache;
        return nullptr;
    }
    cache->buffer = {static_cast<unsigned char *>(pages), RingUnmap{static_cast<size_t>(size)}};
    cache->size = static_cast<int>(size);
    cache->sector_size = sector_size;
    cache->fill_limit = fill_limit_sectors * sector_size;
    cache->back_size = cache->size / 2;
    // Waking the filler for every sector taken costs more than the copy; it sleeps until an
    // eighth of the ring (half the read-ahead) is free.
    cache->wake_room = std::max(cache->fill_limit, cache->size / 8);
    return cache;
}

void RingUnmap::operator()(unsigned char *ring) const {
    munmap(ring, size);
}

void cache_free(ReadCache *cache) {
    delete cache;
}

namespace {
// The window as one pass of the filler sees it.
struct FillWindow {
    int64_t min, max, offset;
};

// Where the copy stands and what its buffer holds, to put back when a seek gets it nowhere.
struct SourcePlace {
    int64_t pos;
    int eof, buffer_pos, buffer_len;
};

SourcePlace source_place(const ByteStream *source) {
    return {source->pos, source->eof, source->buffer_pos, source->buffer_len};
}

void put_back(ByteStream *source, const SourcePlace &place) {
    source->pos = place.pos;
    source->eof = place.eof;
    source->buffer_pos = place.buffer_pos;
    source->buffer_len = place.buffer_len;
}

// Whether the read position asks for the window to move: it lies outside, or a copy that was lost
// waits for the next seek to position it, wherever it goes. A seek the source refused is not
// tried again.
bool window_must_move(const ReadCache *cache, int seeks, int64_t read, const FillWindow &window) {
    const bool retry = cache->source_lost && seeks != cache->lost_at_seek;
    const bool refused = cache->refused_seek.load(std::memory_order_relaxed) == seeks;
    return (read < window.min || read > window.max || retry) && !refused;
}

// Whether the player sought and the filler has not yet made that jump.
bool player_seek_waits(const ReadCache *cache, int seeks) {
    const int at = cache->player_seek_count.load(std::memory_order_acquire);
    return at >= 0 && seeks > at && at != cache->player_seek_count_served;
}

// Whether the source can be asked to go elsewhere, by a seek of its own or of its protocol.
bool source_takes_seeks(const ByteStream *source) {
    const NetStreamControl *control = source->net_control;
    return source->seek || (control && control->seek && control->seek != net_seek_none);
}

// A source whose reader jumped a little past the window (within the seek limit) reads on to it,
// whoever jumped, the player too. So does one whose seeks are new requests that have landed
// before (a server that serves byte ranges) for a jump of the reading, not the player's, of a few
// megabytes: a reader that skips the pictures between its sound packets (a high bit rate) would
// otherwise cost a request for every picture. A server whose ranges are not known to work is
// asked at the first jump, while the ring still holds where the reader stood for the case it
// refuses.
bool reads_on_to(const ReadCache *cache, int seeks, int64_t read, const FillWindow &window) {
    const ByteStream *source = cache->stream.get();
    if (cache->source_lost || source->type != STREAM_TYPE_STREAM || read <= window.max) return false;
    if (read < window.max + cache->seek_limit) return true;
    // A source that takes no seeks has no other way there. How far the filler had read when the
    // reader jumped is a matter of speed: a jump from where the reader stood within the most the
    // ring ever holds ahead of it, and the seek limit beyond, reads on however far that was.
    if (!source_takes_seeks(source) &&
        read - cache->seek_from.load(std::memory_order_relaxed) < int64_t{cache->size} + cache->seek_limit)
        return true;
    return source->seek && cache->ranges_worked && read - window.max < read_through_max &&
           !player_seek_waits(cache, seeks);
}

// Whether a jump ahead while the file opens sets the copy's connection aside instead of dropping
// it: an opening that reads the file's tail comes back to where it stood.
bool parks_for(const ReadCache *cache, int64_t read, const FillWindow &window) {
    const ByteStream *source = cache->stream.get();
    return !cache->parked && !cache->source_lost && source->type == STREAM_TYPE_STREAM && source->seek &&
           source->net_control && source->net_control->opening.load(std::memory_order_relaxed) &&
           read > window.max && window.max > window.min;
}

// Sets the copy's connection and the ring's bytes aside.
bool park_source(ReadCache *cache, const FillWindow &window, const SourcePlace &place) {
    ByteStream *source = cache->stream.get();
    ReadCache::Parked parked;
    if (!net_park_body(source, &parked.body)) return false;
    parked.ring.assign(cache->buffer.get(), cache->buffer.get() + cache->written);
    parked.min = window.min;
    parked.max = window.max;
    parked.offset = window.offset;
    parked.buffer = source->buffer;
    parked.pos = place.pos;
    parked.eof = place.eof;
    parked.buffer_pos = place.buffer_pos;
    parked.buffer_len = place.buffer_len;
    cache->parked = std::move(parked);
    return true;
}

// Makes the parked connection the copy's again, standing where it stood; the ring's bytes are the
// caller's.
void unpark_source(ReadCache *cache) {
    ByteStream *source = cache->stream.get();
    ReadCache::Parked &parked = *cache->parked;
    net_resume_body(source, &parked.body);
    source->buffer.swap(parked.buffer);
    put_back(source, {parked.pos, parked.eof, parked.buffer_pos, parked.buffer_len});
    cache->source_lost = false;
    cache->source_fd.store(source->fd, std::memory_order_relaxed);
    cache->parked.reset();
}

// Whether what the parked connection had read reaches the read position.
bool parked_holds(const ReadCache::Parked &parked, int64_t read) {
    return read >= parked.min && read <= parked.max;
}

// Closes a parked connection once the file has opened and the reading has left what it held for
// good: at a jump elsewhere, or once the reader has read on from where the opening left it. Going
// by the reader's bytes, not by when the filler happens to look, keeps the way back for an opening
// whose return comes just after it ends; only an opening comes back, and a connection held for
// the whole playback ties up the server's. Whether one is still parked.
bool drop_parked_passed(ReadCache *cache, int64_t read, bool jumped) {
    if (!cache->parked) return false;
    if (parked_holds(*cache->parked, read)) return true;
    const NetStreamControl *control = cache->stream->net_control;
    if (control && control->opening.load(std::memory_order_acquire)) return true;
    if (control && !jumped && read - control->opened_at.load(std::memory_order_relaxed) < parked_read_on)
        return true;
    net_drop_parked(&cache->parked->body);
    cache->parked.reset();
    return false;
}

// A jump back into what the parked connection had read takes it up again, with the ring's bytes,
// instead of a new request.
bool resume_parked(ReadCache *cache, int64_t read, FillWindow *window) {
    if (!drop_parked_passed(cache, read, true)) return false;
    ReadCache::Parked &parked = *cache->parked;
    if (!parked_holds(parked, read)) return false;
    // The window is empty now, so the reader takes nothing from the ring while it is put back.
    std::memcpy(cache->buffer.get(), parked.ring.data(), parked.ring.size());
    *window = {parked.min, parked.max, parked.offset};
    unpark_source(cache);
    set_window(cache, window->min, window->max, window->offset);
    return true;
}

// Moves the window and the copy to the read position.
void reseat_window(ReadCache *cache, int seeks, int64_t read, FillWindow *window) {
    ByteStream *source = cache->stream.get();
    if (player_seek_waits(cache, seeks)) cache->player_seek_count_served = cache->player_seek_count.load();
    // The window and the copy as they were, for a source that cannot get there.
    const FillWindow old_window = *window;
    const SourcePlace old_place = source_place(source);
    set_window(cache, read, read, read);
    *window = {read, read, read};
    if (resume_parked(cache, read, window)) return;
    if (source->eof) stream_reset_eof(source);
    const int64_t buffer_start = source->pos - source->buffer_len;
    const int64_t pos_before_seek = source->pos;
    const bool in_buffer = read >= buffer_start && read < source->pos;
    const int fd_before = source->fd;
    const bool parked =
        !in_buffer && parks_for(cache, read, old_window) && park_source(cache, old_window, old_place);
    const bool sought = !in_buffer && stream_seek_direct(source, read);
    // A jump that got nowhere leaves the first connection where it stood, as a refusal does.
    if (parked && !sought) unpark_source(cache);
    // Told before the refusal below, so that a reader who sees that sees this too.
    cache->source_seeks.store(source->seek != nullptr);
    if (in_buffer) {
        source->buffer_pos = static_cast<int>(read - buffer_start);
        cache->source_lost = false;
    } else if (sought) {
        cache->source_lost = false;
        // A new connection whose body starts past the file's start: the server's ranges work (a
        // server that refused one may have been read again from the start instead).
        if (source->fd != fd_before && source->net_control &&
            source->net_control->body_start.load(std::memory_order_relaxed) > 0)
            cache->ranges_worked = true;
    } else if (!cache->source_lost && source->pos == pos_before_seek) {
        // The source stands where it stood (a network server that serves no ranges, or refused
        // this one): the window and the copy go back as they were, and the reader goes back to
        // where it stood, whose bytes are still held.
        put_back(source, old_place);
        *window = old_window;
        cache->refused_seek.store(seeks);
        set_window(cache, window->min, window->max, window->offset);
    } else {
        // Moved or broken: its bytes would belong elsewhere, so none is read until a later seek
        // positions it.
        cache->source_lost = true;
        cache->lost_at_seek = seeks;
    }
    cache->source_fd.store(source->fd, std::memory_order_relaxed);
}

// Reads up to `amount` bytes from the copy into the ring at `ring`; the bytes read.
int read_into_ring(ByteStream *source, unsigned char *ring, int amount, bool whole_reads) {
    int got = 0;
    while (got < amount) {
        if (source->buffer_pos >= source->buffer_len && (whole_reads || amount - got >= STREAM_REFILL_SIZE)) {
            // Reads go straight into the ring instead of through the copy's buffer. One read of
            // what is at hand ends the pass, so that a slow source's bytes are published at once.
            int count =
                stream_read_direct(source, ring + got, whole_reads ? amount - got : STREAM_REFILL_SIZE);
            if (count <= 0) break;
            got += count;
            if (whole_reads) break;
            continue;
        }
        if (source->buffer_pos >= source->buffer_len && stream_refill_direct(source) <= 0) break;
        int piece = std::min(amount - got, source->buffer_len - source->buffer_pos);
        std::memcpy(ring + got, source->buffer.data() + source->buffer_pos, static_cast<size_t>(piece));
        source->buffer_pos += piece;
        got += piece;
    }
    return got;
}

// Publishes what a pass read at ring index `index` (or the end of data when it read nothing);
// whether a waiting reader is to be woken.
bool publish_pass(ReadCache *cache, int seeks, const FillWindow &window, int64_t index, int got,
                  bool reseated) {
    std::lock_guard<std::mutex> guard(cache->lock);
    if (got == 0) {
        // A seek made during this pass asked for other data; its end is not this one's.
        if (cache->seek_count.load(std::memory_order_relaxed) == seeks) cache->eof.store(1);
    } else {
        cache->max_pos.store(window.max + got, std::memory_order_release);
        if (index + got == cache->size)
            cache->offset.store(window.offset + cache->size, std::memory_order_relaxed);
    }
    // A reader that ran dry while reading on is woken once a good share is there to take, so that
    // the two threads do not hand over every pass; one that jumped elsewhere gets its first data
    // at once, and so does any when this pass is the last for now (the source ended or the ring
    // is full). Its own timed wait covers a slow source.
    if (cache->readers_waiting == 0) return false;
    int64_t now_read = cache->read_pos.load(std::memory_order_relaxed);
    int64_t now_max = cache->max_pos.load(std::memory_order_relaxed);
    return reseated || cache->stream->eof || now_max - now_read >= cache->wake_room ||
           free_room(cache, now_read, cache->min_pos.load(std::memory_order_relaxed), now_max) <
               cache->fill_limit;
}
}  // namespace

int cache_fill_step(ReadCache *cache) {
    ByteStream *source = cache->stream.get();
    const int seeks = cache->seek_count.load(std::memory_order_acquire);
    const int64_t read = cache->read_pos.load(std::memory_order_acquire);
    FillWindow window{cache->min_pos.load(std::memory_order_relaxed),
                      cache->max_pos.load(std::memory_order_relaxed),
                      cache->offset.load(std::memory_order_relaxed)};

    drop_parked_passed(cache, read, false);
    bool reseated = false;
    if (window_must_move(cache, seeks, read, window) && !reads_on_to(cache, seeks, read, window)) {
        reseat_window(cache, seeks, read, &window);
        reseated = true;
    }

    // Only now may the reader go without the lock: before the window is moved to the position it
    // sought, it could pair the new position with the old window's bounds.
    cache->filler_seeks.store(seeks, std::memory_order_release);

    if (cache->refused_seek.load(std::memory_order_relaxed) == seeks) {
        // Nothing is read until the reader has gone back: the room depends on where it stands.
        cache->wake_reader.notify_all();
        return 0;
    }
    int64_t room = free_room(cache, read, window.min, window.max);
    if (room < cache->fill_limit) return 0;

    int64_t index = window.max - window.offset;
    if (index >= cache->size) index -= cache->size;
    const bool whole_reads = stream_reads_at_hand(source);
    const int64_t pass_limit =
        int64_t{whole_reads ? sectors_per_whole_read : sectors_per_pass} * cache->sector_size;
    // Nothing is read from a lost copy.
    int amount =
        cache->source_lost ? 0 : static_cast<int>(std::min<int64_t>({room, pass_limit, cache->size - index}));

    {
        // Whatever lay in the slots about to be written leaves the window before they change.
        std::lock_guard<std::mutex> guard(cache->lock);
        cache->min_pos.store(std::max(window.min, window.max + amount - cache->size),
                             std::memory_order_relaxed);
    }

    int got = read_into_ring(source, cache->buffer.get() + index, amount, whole_reads);
    cache->written = std::max(cache->written, static_cast<int>(index) + got);

    // A body cut short goes on over a new connection, which cache_stop_thread must reach.
    if (source->fd != cache->source_fd.load(std::memory_order_relaxed))
        cache->source_fd.store(source->fd, std::memory_order_relaxed);

    if (publish_pass(cache, seeks, window, index, got, reseated)) cache->wake_reader.notify_all();
    return got;
}

void cache_filler_thread(ReadCache *cache) {
    // Its connects and receives (a range seek's reply) end with the cache's own stop or the
    // player's quit flag; a "quit" still queued is the reader's to take.
    net_run_in_background(&cache->stop);
    while (!cache->stop.load() && !(stream_quit_flag && stream_quit_flag->load())) {
        int added = cache_fill_step(cache);
        update_fill_percent(cache);
        if (added == 0) {
            // The reader wakes the filler early when it has freed enough room, runs dry or seeks.
            std::unique_lock<std::mutex> guard(cache->lock);
            if (!cache->stop.load()) {
                cache->filler_waiting.store(true, std::memory_order_relaxed);
                std::atomic_thread_fence(std::memory_order_seq_cst);
                // A reader that freed the room before it could see the flag woke nobody.
                if (!filler_wake_due(cache)) cache->wake_filler.wait_for(guard, filler_idle_wait);
                cache->filler_waiting.store(false, std::memory_order_relaxed);
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        cache->running.store(0);
    }
    cache->wake_reader.notify_all();
}

int cache_read_bytes(ReadCache *cache, unsigned char *destination, int length) {
    int total = read_unlocked(cache, destination, length);
    length -= total;
    if (length > 0) {
        std::unique_lock<std::mutex> guard(cache->lock);
        while (length > 0) {
            int64_t read = cache->read_pos.load(std::memory_order_relaxed);
            int64_t min = cache->min_pos.load(std::memory_order_relaxed);
            int64_t max = cache->max_pos.load(std::memory_order_acquire);
            if (read < min || read >= max) {
                if (!reader_wait_for_filler(cache, guard)) break;
                continue;
            }
            int piece = copy_out(cache, read, max, destination + total, length);
            total += piece;
            length -= piece;
        }
    }
    wake_filler_if_due(cache);
    return total;
}

int cache_lend_bytes(ReadCache *cache, const unsigned char **data, int length) {
    // Lent bytes must outlive the next read's move: the filler overwrites only what lies further
    // behind the read position than the history kept.
    length = std::min(length, cache->back_size);
    for (;;) {
        // While a seek's pass is pending the filler may be overwriting history the reader landed
        // on; only the locked copy is safe then.
        if (!pass_after_last_seek(cache)) return -1;
        int64_t read = cache->read_pos.load(std::memory_order_relaxed);
        int64_t max = cache->max_pos.load(std::memory_order_acquire);
        if (read >= cache->min_pos.load(std::memory_order_relaxed) && read < max) {
            int index = ring_index(cache, read);
            int piece = static_cast<int>(std::min<int64_t>({length, max - read, cache->size - index}));
            *data = cache->buffer.get() + index;
            cache->read_pos.store(read + piece, std::memory_order_release);
            wake_filler_if_due(cache);
            return piece;
        }
        std::unique_lock<std::mutex> guard(cache->lock);
        read = cache->read_pos.load(std::memory_order_relaxed);
        max = cache->max_pos.load(std::memory_order_acquire);
        if (read >= cache->min_pos.load(std::memory_order_relaxed) && read < max) continue;
        if (!reader_wait_for_filler(cache, guard)) return 0;
    }
}

namespace {
// Moves the reader to a position; a seek of its own for the filler, whose pass over the old
// position may still be writing history there.
void cache_move_reader(ReadCache *cache, int64_t position) {
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        cache->seek_from.store(cache->read_pos.load(std::memory_order_relaxed), std::memory_order_relaxed);
        cache->read_pos.store(position, std::memory_order_release);
        cache->eof.store(0);
        cache->seek_count.fetch_add(1, std::memory_order_release);
    }
    cache->wake_filler.notify_one();
}
}  // namespace

void cache_note_player_seek(ByteStream *s) {
    if (s && s->cache)
        s->cache->player_seek_count.store(s->cache->seek_count.load(std::memory_order_acquire));
}

int cache_seek(ByteStream *s, int64_t position) {
    ReadCache *cache = s->cache;
    int64_t sector = cache->sector_size;
    int64_t aligned =
        position >= 0 ? position / sector * sector : -((-position + sector - 1) / sector) * sector;
    // Where the reader stands, for a seek the source refuses: its buffer stays as it is until a
    // read fills it, and the read position of the cache is the stream's position.
    const int64_t stood = s->pos;
    const int stood_buffer_pos = s->buffer_pos, stood_buffer_len = s->buffer_len;
    cache_move_reader(cache, aligned);
    s->pos = aligned;
    s->buffer_pos = s->buffer_len = 0;
    if (!s->eof) {
        int count = cache_read_bytes(cache, s->buffer.data(), cache->sector_size);
        if (count <= 0 && seek_refused(cache)) {
            // The bytes the reader was reading are still held: it goes on from there.
            cache_move_reader(cache, stood);
            s->pos = stood;
            s->buffer_pos = stood_buffer_pos;
            s->buffer_len = stood_buffer_len;
            return 0;
        }
        if (count <= 0) {
            // Nothing there: the end of the data, or a source that could not get there.
            s->eof = 1;
            return 0;
        } else {
            s->buffer_len = count;
            s->pos += count;
        }
    }
    int64_t remainder = position - aligned;
    if (remainder > s->buffer_len) return 0;
    s->buffer_pos = static_cast<int>(remainder);
    return 1;
}

int stream_start_cache_kb(ByteStream *s, int kb) {
    const int64_t size = int64_t{kb} * 1024;
    const auto prefill = static_cast<int64_t>(static_cast<double>(size) * cache_prefill_percent * 0.01);
    const auto seek_limit = static_cast<int64_t>(static_cast<double>(size) * cache_seek_percent * 0.01);
    return stream_start_cache(s, size, prefill, seek_limit);
}

int stream_start_cache(ByteStream *s, int64_t size, int64_t prefill, int64_t seek_limit) {
    if (s->type == STREAM_TYPE_STREAM && s->fd < 0) return 1;
    if (s->cache_thread) return 1;
    ReadCache *cache = cache_create(size, cache_sector);
    if (!cache) return 0;
    int64_t cap = cache->size - cache->fill_limit;
    cache->seek_limit = static_cast<int>(std::clamp<int64_t>(seek_limit, 0, cap));
    prefill = std::min(prefill, cap);

    // The reader goes on from the bytes behind its buffer; the copy reads from there too.
    cache->read_pos.store(s->pos);
    cache->min_pos.store(s->pos);
    cache->max_pos.store(s->pos);
    cache->offset.store(s->pos);
    cache->stream = std::make_unique<ByteStream>(*s);
    cache->source_fd.store(s->fd);
    cache->source_seeks.store(s->seek != nullptr);
    ByteStream *copy = cache->stream.get();
    copy->close = nullptr;
    copy->cache = nullptr;
    copy->cache_thread = nullptr;
    copy->buffer_pos = copy->buffer_len;

    s->cache = cache;
    cache->running.store(1);
    cache->thread = std::thread(cache_filler_thread, cache);
    s->cache_thread = &cache->thread;

    std::unique_lock<std::mutex> guard(cache->lock);
    for (;;) {
        int64_t read = cache->read_pos.load(std::memory_order_relaxed);
        if (read >= cache->min_pos.load(std::memory_order_relaxed) &&
            cache->max_pos.load(std::memory_order_relaxed) - read >= prefill)
            return 1;
        if (cache->eof.load()) return 1;
        if (!cache->running.load()) return 0;
        guard.unlock();
        int interrupted = stream_check_interrupt();
        guard.lock();
        if (interrupted > 0) return 0;
        reader_wait_for_data(cache, guard);
    }
}

void cache_stop_thread(ByteStream *s) {
    ReadCache *cache = s->cache;
    if (!cache) return;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        cache->stop.store(1);
    }
    cache->wake_filler.notify_all();
    // A filler blocked in a receive returns once the socket is shut down; the descriptor is
    // closed by stream_destroy right after.
    int source_fd = cache->source_fd.load(std::memory_order_relaxed);
    if (is_socket(source_fd)) shutdown(source_fd, SHUT_RDWR);
    if (cache->thread.joinable()) cache->thread.join();
    // A seek of the source may have replaced its descriptor (a new connection); the copy's is
    // the one open now, for stream_destroy to close.
    s->fd = cache->stream->fd;
    if (cache->parked) net_drop_parked(&cache->parked->body);
    s->cache_thread = nullptr;
    s->cache = nullptr;
    cache_free(cache);
}
