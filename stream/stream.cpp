#include "stream/stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "stream/cache.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"

int (*stream_interrupt_hook)() = nullptr;
const std::atomic<int> *stream_quit_flag = nullptr;

int stream_check_interrupt() {
    return stream_interrupt_hook ? stream_interrupt_hook() : 0;
}

int (*stream_quit_pending_hook)() = nullptr;

int stream_quit_pending() {
    return stream_quit_pending_hook ? stream_quit_pending_hook() : 0;
}

ByteStream *stream_from_memory(const void *data, int length) {
    if (length < 0) return nullptr;
    auto *s = new ByteStream;
    s->fd = -1;
    s->type = STREAM_TYPE_MEMORY;
    s->buffer.assign(std::max(length, STREAM_BUFFER_SIZE), 0);
    if (length > 0) std::memcpy(s->buffer.data(), data, static_cast<size_t>(length));
    s->buffer_len = length;
    s->pos = length;
    s->end_pos = length;
    return s;
}

void stream_destroy(ByteStream *s) {
    if (!s) return;
    if (s->cache_thread) cache_stop_thread(s);
    if (s->close) s->close(s);
    if (s->fd > 0) ::close(s->fd);
    delete s;
}

bool stream_reads_at_hand(const ByteStream *s) {
    if (s->type == STREAM_TYPE_FILE) return s->fd >= 0;
    if (s->type != STREAM_TYPE_STREAM) return false;
    return !s->net_control || !s->net_control->read || s->net_control->read == net_read_prebuffered;
}

bool stream_can_go_back(const ByteStream *s) {
    return (s->flags & STREAM_SEEK_BACKWARD) || s->cache_thread || s->keeping;
}

namespace {
// Whether the source seeks back. One that refused a seek and takes none since (a server that
// announced byte ranges and then refused one) is read as one that never took any.
bool source_seeks_back(const ByteStream *s) {
    if (!(s->flags & STREAM_SEEK_BACKWARD)) return false;
    return s->cache_thread ? s->cache->source_seeks.load() : s->seek != nullptr;
}
}  // namespace

int64_t stream_back_reach(const ByteStream *s) {
    if (s->type == STREAM_TYPE_MEMORY || source_seeks_back(s)) return INT64_MAX;
    if (s->keeping) return stream_keep_reach;
    const ReadCache *cache = s->cache_thread ? s->cache : nullptr;
    if (!cache) return 0;
    // A source no longer than the ring, held from its first byte on, is never overwritten.
    if (s->end_pos > 0 && s->end_pos <= cache->size && cache->min_pos.load() == 0) return INT64_MAX;
    return cache->back_size;
}

namespace {
int64_t kept_end(const ByteStream *s) {
    return s->kept_from + static_cast<int64_t>(s->kept.size());
}

// Whether the reader stands among the bytes kept, behind where the source stands.
bool reads_kept(const ByteStream *s) {
    return !s->kept.empty() && s->pos >= s->kept_from && s->pos < kept_end(s);
}

void let_go_of_kept(ByteStream *s) {
    std::vector<unsigned char>().swap(s->kept);
}

void keep(ByteStream *s, const unsigned char *data, int count) {
    s->kept.insert(s->kept.end(), data, data + count);
    // The oldest bytes go a reach at a time, so that each byte is moved about once.
    const auto size = static_cast<int64_t>(s->kept.size());
    if (size > 2 * stream_keep_reach) {
        s->kept.erase(s->kept.begin(), s->kept.begin() + (size - stream_keep_reach));
        s->kept_from += size - stream_keep_reach;
    }
}
}  // namespace

void stream_keep_reads(ByteStream *s, bool on) {
    if (!on) {
        s->keeping = false;
        if (!reads_kept(s)) let_go_of_kept(s);
        return;
    }
    if (s->keeping || s->type != STREAM_TYPE_STREAM || s->net_control || s->cache_thread ||
        (s->flags & STREAM_SEEK_BACKWARD))
        return;
    s->keeping = true;
    if (reads_kept(s)) return;
    // Room for the most it keeps, so that it never holds a larger copy while it grows.
    s->kept.reserve(static_cast<size_t>(2 * stream_keep_reach) + STREAM_BUFFER_SIZE);
    // What the buffer holds was read from the source too.
    s->kept.assign(s->buffer.begin(), s->buffer.begin() + s->buffer_len);
    s->kept_from = s->pos - s->buffer_len;
}

int stream_read_direct(ByteStream *s, unsigned char *destination, int length) {
    if (length > 0 && reads_kept(s)) {
        const int count = static_cast<int>(std::min<int64_t>(length, kept_end(s) - s->pos));
        std::memcpy(destination, s->kept.data() + (s->pos - s->kept_from), static_cast<size_t>(count));
        s->buffer_pos = s->buffer_len = 0;
        s->pos += count;
        return count;
    }
    int count = 0;
    // A network source whose length is known ends there, whatever its peer sends beyond.
    if (s->net_control && s->end_pos > 0)
        length = static_cast<int>(std::min<int64_t>(length, std::max<int64_t>(0, s->end_pos - s->pos)));
    if (length > 0) {
        if (s->type == STREAM_TYPE_STREAM && s->net_control && s->net_control->read) {
            count = s->net_control->read(s->fd, destination, length, s->net_control);
            // A body cut short goes on from where it stopped when its server serves byte ranges.
            // A new connection that gives nothing is not asked after again: the bytes are lost.
            if (count <= 0 && s->seek && !net_stopping() && net_body_resumable(s->net_control, s->pos)) {
                // A refusal of this request is no refusal of the reader's own seeks (an opening
                // that must go back): those meet the server's answer themselves.
                int (*const seek)(ByteStream *, int64_t) = s->seek;
                if (seek(s, s->pos) == 1)
                    count = s->net_control->read(s->fd, destination, length, s->net_control);
                else if (!s->seek)
                    s->seek = seek;
            }
        } else if (s->type == STREAM_TYPE_STREAM) {
            count = static_cast<int>(::read(s->fd, destination, static_cast<size_t>(length)));
        } else if (s->fill_buffer) {
            // A demuxer stream's fill hook reads its packets (stream_from_demux_stream installs it).
            count = s->fill_buffer(s, destination, length);
        }
    }
    s->buffer_pos = s->buffer_len = 0;
    if (count <= 0) {
        s->eof = 1;
        return 0;
    }
    count = std::min(count, length);
    s->pos += count;
    if (s->keeping)
        keep(s, destination, count);
    else if (!s->kept.empty())
        let_go_of_kept(s);  // read past
    return count;
}

int stream_refill_direct(ByteStream *s) {
    int count = stream_read_direct(s, s->buffer.data(), STREAM_REFILL_SIZE);
    s->buffer_len = count;
    return count;
}

int stream_refill(ByteStream *s) {
    if (s->eof) {
        s->buffer_pos = s->buffer_len = 0;
        return 0;
    }
    if (!s->cache_thread) return stream_refill_direct(s);
    int count = cache_read_bytes(s->cache, s->buffer.data(), cache_sector_size(s->cache));
    if (count <= 0) {
        s->eof = 1;
        s->buffer_pos = s->buffer_len = 0;
        return 0;
    }
    s->buffer_pos = 0;
    s->buffer_len = count;
    s->pos += count;
    return count;
}

namespace {
// Reads on from pos until the reader stands `remainder` bytes further; 0 when the data end first.
int refill_to(ByteStream *s, int64_t remainder) {
    for (;;) {
        if (stream_refill_direct(s) <= 0) return 0;
        if (remainder <= s->buffer_len) {
            s->buffer_pos = static_cast<int>(remainder);
            return 1;
        }
        remainder -= s->buffer_len;
    }
}
}  // namespace

int stream_seek_direct(ByteStream *s, int64_t position) {
    const int stood_buffer_pos = s->buffer_pos, stood_buffer_len = s->buffer_len;
    const int64_t stood = s->pos;
    s->buffer_pos = s->buffer_len = 0;
    if ((s->keeping || !s->kept.empty()) && position >= s->kept_from) {
        // What was kept is read again, and the source read on from where it stands.
        s->pos = std::min(position, kept_end(s));
        return refill_to(s, position - s->pos);
    }
    int64_t sector = s->sector_size > 0 ? s->sector_size : STREAM_REFILL_SIZE;
    int64_t aligned =
        position >= 0 ? position / sector * sector : -((-position + sector - 1) / sector) * sector;
    int64_t remainder = position - aligned;

    if (aligned == 0 || aligned != s->pos) {
        if (s->type == STREAM_TYPE_STREAM) {
            bool refused = s->seek ? !s->seek(s, aligned)
                                   : !s->net_control || !s->net_control->seek ||
                                         s->net_control->seek(s->fd, position, s->net_control) < 0;
            // A source that cannot seek stays where it was: only when that is where the reader
            // wants to be may reading go on, else the bytes would be another place's. One that
            // still stands there keeps the bytes it was reading.
            if (refused && (s->seek || aligned != s->pos)) {
                if (s->pos == stood) {
                    s->buffer_pos = stood_buffer_pos;
                    s->buffer_len = stood_buffer_len;
                }
                return 0;
            }
        } else {
            if (!s->seek) return 0;
            if (!s->seek(s, aligned)) return 0;
        }
    }
    return refill_to(s, remainder);
}

int stream_seek_to(ByteStream *s, int64_t position) {
    if (s->net_control && s->end_pos > 0 && position >= s->end_pos) {
        // The end of a network source whose length is known: nothing there to ask its peer for.
        s->buffer_pos = s->buffer_len = 0;
        s->pos = position;
        s->eof = 1;
        return 0;
    }
    if (s->cache_thread) return cache_seek(s, position);
    return stream_seek_direct(s, position);
}

void stream_reset_eof(ByteStream *s) {
    if (s->eof) {
        s->eof = 0;
        s->pos = 0;
    }
    if (s->control) s->control(s, STREAM_CTRL_RESET, nullptr);
}

int stream_send_control(ByteStream *s, int command, void *arg) {
    if (!s->control) return -1;
    return s->control(s, command, arg);
}

void stream_opened(ByteStream *s) {
    if (!s || !s->net_control) return;
    s->net_control->opened_at.store(stream_position(s), std::memory_order_relaxed);
    s->net_control->opening.store(false, std::memory_order_release);
}

int stream_get_bytes(ByteStream *s, void *destination, int n) {
    auto *out = static_cast<unsigned char *>(destination);
    int total = 0;
    while (n > 0) {
        int available = s->buffer_len - s->buffer_pos;
        if (available <= 0) {
            if (s->cache_thread && !s->eof && n >= cache_sector_size(s->cache)) {
                // Whole sectors come straight from the cache's ring; the buffer would only be a
                // second copy.
                int count = cache_read_bytes(s->cache, out + total,
                                             n / cache_sector_size(s->cache) * cache_sector_size(s->cache));
                if (count <= 0) {
                    s->eof = 1;
                    s->buffer_pos = s->buffer_len = 0;
                    break;
                }
                s->buffer_pos = s->buffer_len = 0;
                s->pos += count;
                total += count;
                n -= count;
                continue;
            }
            if (stream_refill(s) <= 0) break;
            continue;
        }
        int piece = std::min(available, n);
        std::memcpy(out + total, s->buffer.data() + s->buffer_pos, static_cast<size_t>(piece));
        s->buffer_pos += piece;
        total += piece;
        n -= piece;
    }
    return total;
}

int stream_lend_bytes(ByteStream *s, const unsigned char **data, int n) {
    int available = s->buffer_len - s->buffer_pos;
    if (available > 0) {
        int piece = std::min(available, n);
        *data = s->buffer.data() + s->buffer_pos;
        s->buffer_pos += piece;
        return piece;
    }
    if (!s->cache_thread || s->eof) return 0;
    int sector = cache_sector_size(s->cache);
    if (n < sector) return 0;
    int count = cache_lend_bytes(s->cache, data, n / sector * sector);
    if (count <= 0) return 0;
    s->buffer_pos = s->buffer_len = 0;
    s->pos += count;
    return count;
}

char *stream_get_line(ByteStream *s, char *destination, int maximum) {
    if (maximum < 1) return nullptr;
    int copied = 0;
    bool line_done = false;
    for (;;) {
        if (s->buffer_pos >= s->buffer_len && stream_refill(s) <= 0) break;
        const unsigned char *start = s->buffer.data() + s->buffer_pos;
        int available = s->buffer_len - s->buffer_pos;
        const void *newline = std::memchr(start, '\n', static_cast<size_t>(available));
        int through =
            newline ? static_cast<int>(static_cast<const unsigned char *>(newline) - start) + 1 : available;
        int take = std::min(through, maximum - 1 - copied);
        std::memcpy(destination + copied, start, static_cast<size_t>(take));
        copied += take;
        s->buffer_pos += through;  // what does not fit is dropped
        if (newline) {
            line_done = true;
            break;
        }
    }
    destination[copied] = '\0';
    if (copied == 0 && !line_done && s->eof) return nullptr;
    return destination;
}

int stream_move_to(ByteStream *s, int64_t position) {
    int64_t buffer_start = s->pos - s->buffer_len;
    if (position >= buffer_start && position < s->pos) {
        s->buffer_pos = static_cast<int>(position - buffer_start);
        return 1;
    }
    return stream_seek_to(s, position);
}

int stream_skip_bytes(ByteStream *s, int64_t n) {
    if ((n > STREAM_SKIP_READ_LIMIT && (s->flags & STREAM_SEEK_FORWARD)) || n < 0) {
        if (n < 0 && !(s->flags & STREAM_SEEK_BACKWARD)) return 0;
        const int64_t from = stream_position(s);
        if (stream_move_to(s, from + n)) return 1;
        // A forward seek the source refused left the stream where it stood (a server that got
        // byte ranges wrong): the bytes are read through, as on a stream that cannot seek.
        if (n < 0 || stream_position(s) != from || s->eof) return 0;
    }
    while (n > 0) {
        if (s->buffer_pos >= s->buffer_len && stream_refill(s) <= 0) return 0;
        int piece = static_cast<int>(std::min<int64_t>(n, s->buffer_len - s->buffer_pos));
        s->buffer_pos += piece;
        n -= piece;
    }
    return 1;
}
