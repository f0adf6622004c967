/*
 * Small helpers that drive the stream layer from a test: opening, reading to the end, starting the
 * cache and timing.
 */
#include "tests/support/stream_reading.h"

#include "stream/cache.h"

StreamPtr open_url(const std::string &url, int *file_format) {
    int ignored = 0;
    // The opener always gets a valid place for its hint, even when the caller wants none.
    if (!file_format) file_format = &ignored;
    *file_format = 0;
    return StreamPtr(stream_open_url(url.c_str(), nullptr, file_format));
}

std::string read_all(ByteStream *s, int piece) {
    std::string out;
    std::string chunk(static_cast<size_t>(piece), '\0');
    int got;
    // A short read is not the end; only a result of zero or less stops the loop.
    while ((got = stream_get_bytes(s, chunk.data(), piece)) > 0)
        out.append(chunk, 0, static_cast<size_t>(got));
    return out;
}

int start_engine_cache(ByteStream *s) {
    int64_t size = int64_t{cache_size_kb.load()} * 1024;
    // Both thresholds are percentages of the size in bytes: 20 percent of 1024 KB gives 209715.
    return stream_start_cache(s, size, static_cast<int64_t>(size * cache_prefill_percent * 0.01),
                              static_cast<int64_t>(size * cache_seek_percent * 0.01));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
