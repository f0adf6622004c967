#pragma once
// Read-ahead cache: a filler thread reads a stream ahead of its reader into a ring of whole
// sectors and keeps half of the ring as history for short backward seeks. Once a cache runs,
// stream_refill and stream_seek_to take their data from it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "stream/net_control.h"
#include "stream/stream.h"

// Returns a ring's pages to the system.
struct RingUnmap {
    size_t size = 0;
    void operator()(unsigned char *ring) const;
};

struct ReadCache {
    // The ring, pages mapped from the system untouched: a page is backed only once the filler
    // writes it, so a ring larger than its source takes the source's memory, not its own, and
    // costs no time to clear.
    std::unique_ptr<unsigned char[], RingUnmap> buffer;
    int size = 0;  // whole sectors, at least 16
    // How far into the ring the filler has ever written: what lies beyond holds nothing. The
    // filler's own.
    int written = 0;
    int sector_size = 0;
    int back_size = 0;   // history kept behind the read position
    int fill_limit = 0;  // the filler reads only when at least this much is free
    int seek_limit = 0;  // forward jumps of a forward-only stream below this read on instead of seeking

    // Shared by the reader and the filler. The filler writes the ring, then publishes
    // max_pos with release order; the reader loads it with acquire order.
    std::atomic<int> eof{0};  // filler end of data; cleared by a cached seek
    std::atomic<int64_t> min_pos{0};
    std::atomic<int64_t> max_pos{0};
    std::atomic<int64_t> offset{0};  // source position of ring index 0 in this turn of the ring
    std::atomic<int64_t> read_pos{0};
    std::atomic<int> seek_count{0};     // cached seeks so far, so a pass can tell it was overtaken
    std::atomic<int64_t> seek_from{0};  // the read position the last seek left
    // The seek count the filler's current pass started from. While it equals seek_count, that
    // pass writes only slots behind the reader, who may then copy without the lock.
    std::atomic<int> filler_seeks{-1};
    std::atomic<int> stop{0};  // set by cache_stop_thread
    // The copy's descriptor, which a seek of the source may replace (a new connection), for
    // cache_stop_thread to end a blocked receive on.
    std::atomic<int> source_fd{-1};
    std::atomic<int> running{0};  // 1 while the filler thread runs

    // Orders the reader's window check and copy against the filler's window moves after a seek,
    // and carries the waits of both sides.
    std::mutex lock;
    std::condition_variable wake_filler;
    std::condition_variable wake_reader;
    // Who is asleep, so that each side wakes the other only when it waits. Written under lock;
    // the reader also looks at filler_waiting without it, after a full fence.
    std::atomic<bool> filler_waiting{false};
    int readers_waiting = 0;
    int wake_room = 0;  // a reader wakes the waiting filler once this much of the ring is free

    // The seek count of the last seek the source refused while standing still: the filler keeps
    // the window as it was and its reader goes back to where it stood, whose bytes are still
    // held. Written by the filler, read by the reader.
    std::atomic<int> refused_seek{-1};
    // Whether the source still takes seeks: a server that refused a byte range is asked for none
    // again, and the ring's history is then the reader's only way back. Written by the filler.
    std::atomic<bool> source_seeks{true};

    // The filler's own. A copy that moved or broke on a seek is lost: its bytes would belong
    // elsewhere, and nothing is read until a later seek positions it.
    bool source_lost = false;
    int lost_at_seek = -1;  // the seek count of the seek that lost it
    // Whether a seek of the source has landed on a new connection whose body starts where it was
    // asked to: the server's byte ranges work.
    bool ranges_worked = false;
    // The seek count (seek_count) when the player last sought (cache_note_player_seek), and the
    // last such count whose jump the filler made by a new request. Written by the reader and by
    // the filler.
    std::atomic<int> player_seek_count{-1};
    int player_seek_count_served = -1;

    // The first connection, set aside with the ring's bytes while the opening reads ahead (a tag,
    // an index at the end of the file) over a second one: coming back to where they stand costs
    // no request. The filler's own.
    struct Parked {
        NetParkedBody body;
        std::vector<unsigned char> ring;
        int64_t min = 0, max = 0, offset = 0;
        // The copy as it stood: its position, end flag and the buffer it was reading.
        std::vector<unsigned char> buffer;
        int64_t pos = 0;
        int eof = 0, buffer_pos = 0, buffer_len = 0;
    };
    std::optional<Parked> parked;

    // The filler's private copy of the stream record: it shares the descriptor, URL and
    // network control of the reader's record and owns none of them.
    std::unique_ptr<ByteStream> stream;
    std::thread thread;
};

// Process-wide cache settings (the engine's; never changed by the user).
extern std::atomic<int> cache_size_kb;       // -1: automatic; a network stream sets it and it stays
extern std::atomic<int> cache_fill_percent;  // unread share of the ring, for the player screen
constexpr float cache_prefill_percent = 20.0f;
constexpr float cache_seek_percent = 50.0f;
// Back to the process-start values (tests).
void cache_settings_reset();

// 1 when the cache runs and the prefill is reached (or the stream is not cached at all); 0 when
// the cache cannot be made or the wait was interrupted ("quit" heading the command queue).
int stream_start_cache(ByteStream *s, int64_t size, int64_t prefill, int64_t seek_limit);
// The same for a ring of `kb` KB, with the prefill and seek limit every reader of a file takes.
int stream_start_cache_kb(ByteStream *s, int kb);
// What a reader says when either fails: whether the ring could not be made or the wait ended, it
// never held the prefill asked for.
constexpr const char *cache_fill_failure = "the cache did not fill";
// The largest ring, 1 GiB: its size and its seek limit (less than the size) added up stay an int.
constexpr int64_t cache_size_max = int64_t{1} << 30;
// A ring of `size` rounded down to whole sectors (at least 16); null above cache_size_max.
ReadCache *cache_create(int64_t size, int sector_size);
void cache_free(ReadCache *cache);
int cache_read_bytes(ReadCache *cache, unsigned char *destination, int length);
// Like cache_read_bytes, but points *data at the bytes in the ring instead of copying them; they
// stay there until the next read or seek. -1 when only a copy is safe now (a seek's first pass is
// pending), 0 at the end of data.
int cache_lend_bytes(ReadCache *cache, const unsigned char **data, int length);
int cache_fill_step(ReadCache *cache);
void cache_filler_thread(ReadCache *cache);
// Stops the filler, waits for it, and frees the stream copy, the ring and the cache.
void cache_stop_thread(ByteStream *s);
// The cached seek behind stream_seek_to.
int cache_seek(ByteStream *s, int64_t position);
// The next jump is the player's seek, not the reading's skip over what it does not take: beyond
// the cache's seek limit it goes by a new request, however near it lies. Within that limit it is
// read through as any jump is: under half the ring, the bytes on the way cost less than a new
// request, and a source without byte ranges has no other way.
void cache_note_player_seek(ByteStream *s);
inline int cache_sector_size(const ReadCache *cache) {
    return cache->sector_size;
}
