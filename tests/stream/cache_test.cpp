// The cache's fill and read steps driven by hand, without a filler thread, so that the window
// arithmetic can be checked pass by pass.

#include "stream/cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/scripted_stream.h"

namespace {
struct CacheDeleter {
    void operator()(ReadCache *cache) const { cache_free(cache); }
};
using CachePtr = std::unique_ptr<ReadCache, CacheDeleter>;

// A cache whose private copy reads the given stream, as stream_start_cache sets it up; no
// thread runs, so reads never wait: outside the window they return what they have.
CachePtr manual_cache(ByteStream *s, int64_t size, int64_t seek_limit = 0) {
    CachePtr cache(cache_create(size, 2048));
    cache->seek_limit = static_cast<int>(seek_limit);
    cache->stream = std::make_unique<ByteStream>(*s);
    cache->stream->close = nullptr;
    return cache;
}

void fill_until_idle(ReadCache *cache) {
    while (cache_fill_step(cache) > 0) {
    }
}

std::string read_cache(ReadCache *cache, int n) {
    std::string out(static_cast<size_t>(n), '\0');
    int got = cache_read_bytes(cache, reinterpret_cast<unsigned char *>(out.data()), n);
    out.resize(static_cast<size_t>(got));
    return out;
}

void seek_cache(ReadCache *cache, int64_t position) {
    cache->seek_from.store(cache->read_pos.load());
    cache->read_pos.store(position);
    cache->eof.store(0);
    cache->seek_count.fetch_add(1);
}
}  // namespace

TEST(CacheCreate, RoundsToWholeSectorsWithAtLeastSixteen) {
    struct Case {
        int64_t asked;
        int size;
    } cases[] = {{4096, 32768}, {32767, 32768}, {65536, 65536}, {65537, 65536}, {100000, 98304}};
    for (const Case &c : cases) {
        CachePtr cache(cache_create(c.asked, 2048));
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->size, c.size) << c.asked;
        EXPECT_EQ(cache->back_size, c.size / 2) << c.asked;
        EXPECT_EQ(cache->fill_limit, 16384) << c.asked;
        EXPECT_NE(cache->buffer, nullptr) << c.asked;
    }
}

// The largest ring is 1 GiB (cat --cache 1048576 reads through it); a sector more is refused.
TEST(CacheCreate, RefusesASizeBeyondTheLargestRing) {
    EXPECT_EQ(cache_create(int64_t{1} << 40, 2048), nullptr);
    EXPECT_EQ(cache_create(cache_size_max + 2048, 2048), nullptr);
}

TEST(CacheFill, StopsWhenLessThanTheFillLimitIsFreeAndHoldsHistoryBack) {
    std::string data = patterned_bytes(300000);
    StreamPtr s(scripted_stream_create(data));
    CachePtr cache = manual_cache(s.get(), 65536);
    fill_until_idle(cache.get());
    // Passes of 4 sectors go on while 8 sectors are free.
    EXPECT_EQ(cache->max_pos.load(), 57344);
    EXPECT_EQ(read_cache(cache.get(), 40000), data.substr(0, 40000));

    // 17344 unread bytes and 32768 bytes of history leave less than the fill limit.
    EXPECT_EQ(cache_fill_step(cache.get()), 0);
    EXPECT_EQ(read_cache(cache.get(), 10000), data.substr(40000, 10000));
    fill_until_idle(cache.get());
    // The ring has turned: the oldest bytes left, half the ring stays behind the reader.
    EXPECT_EQ(cache->max_pos.load(), 73728);
    EXPECT_EQ(cache->min_pos.load(), 8192);
    EXPECT_EQ(cache->offset.load(), 65536);
    EXPECT_EQ(read_cache(cache.get(), 23728), data.substr(50000, 23728));
}

TEST(CacheFill, BackwardSeekWithinTheHistoryNeedsNoSourceRequest) {
    std::string data = patterned_bytes(300000);
    StreamPtr s(scripted_stream_create(data));
    CachePtr cache = manual_cache(s.get(), 65536);
    std::string got;
    while (got.size() < 120000) {
        fill_until_idle(cache.get());
        got += read_cache(cache.get(), 2048);
    }
    ASSERT_EQ(got, data.substr(0, got.size()));
    size_t seeks = scripted_source(s.get())->seeks.size();
    seek_cache(cache.get(), static_cast<int64_t>(got.size()) - 30000);
    fill_until_idle(cache.get());
    EXPECT_EQ(read_cache(cache.get(), 30000), data.substr(got.size() - 30000, 30000));
    EXPECT_EQ(scripted_source(s.get())->seeks.size(), seeks);
}

TEST(CacheFill, NetworkJumpWithinTheSeekLimitReadsOnInsteadOfSeeking) {
    std::string data = patterned_bytes(200000);
    struct Case {
        int64_t jump;  // beyond the filled end
        bool source_seeked;
    } cases[] = {{10240, false}, {40960, true}};
    for (const Case &c : cases) {
        StreamPtr s(scripted_stream_create(
            data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .net_seek_hook = true}));
        CachePtr cache = manual_cache(s.get(), 65536, 32768);
        ASSERT_EQ(cache_fill_step(cache.get()), 8192);
        int64_t target = 8192 + c.jump;
        seek_cache(cache.get(), target);
        for (int i = 0; i < 20 && cache->max_pos.load() <= target; i++) cache_fill_step(cache.get());
        EXPECT_EQ(!scripted_source(s.get())->seeks.empty(), c.source_seeked) << c.jump;
        if (!c.source_seeked) {
            EXPECT_EQ(read_cache(cache.get(), 100), data.substr(target, 100)) << c.jump;
        }
    }
}

TEST(CacheFill, AJumpOfASourceWithoutSeeksReadsOnByWhereTheReaderStoodNotByHowFarTheFillerGot) {
    // A source that takes no seeks at all (a server without byte ranges): a jump ahead within what
    // the ring holds ahead of the reader and the seek limit beyond reads on, whether the filler has
    // read one pass or filled the ring; one further ahead is refused either way.
    std::string data = patterned_bytes(200000);
    const struct Case {
        const char *name;
        int64_t target;
        bool reads_on;
    } cases[] = {{"within reach", 65536 + 30000, true}, {"beyond reach", 65536 + 32768 + 2048, false}};
    for (const Case &c : cases) {
        for (bool filled : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (filled ? ", the ring filled" : ", one pass"));
            StreamPtr s(scripted_stream_create(
                data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .net_seek_hook = false}));
            CachePtr cache = manual_cache(s.get(), 65536, 32768);
            ASSERT_EQ(cache_fill_step(cache.get()), 8192);
            if (filled) fill_until_idle(cache.get());
            seek_cache(cache.get(), c.target);
            for (int i = 0; i < 40 && cache->max_pos.load() <= c.target; i++) cache_fill_step(cache.get());
            EXPECT_EQ(read_cache(cache.get(), 100), c.reads_on ? data.substr(c.target, 100) : "");
        }
    }
}

TEST(CacheFill, JumpsTheSourceRefusesAreRefusedToTheReaderAndKeepWhatTheRingHolds) {
    std::string data = patterned_bytes(400000);
    StreamPtr s(scripted_stream_create(
        data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .net_seek_hook = true}));
    CachePtr cache = manual_cache(s.get(), 65536, 32768);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 200000; i++) {
        cache_fill_step(cache.get());
        got += read_cache(cache.get(), 8192);
    }
    ASSERT_EQ(got, data.substr(0, got.size()));
    const int64_t end = static_cast<int64_t>(got.size());
    struct Case {
        const char *name;
        int64_t target;
        bool held;  // the ring still holds it: read from there, no source seek
    } cases[] = {
        {"back behind the history", 4096, false},
        {"far ahead", end + 100000, false},
        {"back into the history after the refusals", end - 20000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t asked = scripted_source(s.get())->seeks.size();
        seek_cache(cache.get(), c.target);
        for (int i = 0; i < 3; i++) cache_fill_step(cache.get());
        EXPECT_EQ(scripted_source(s.get())->seeks.size(), asked + (c.held ? 0 : 1)) << "one try per seek";
        if (c.held) {
            EXPECT_EQ(read_cache(cache.get(), 100), data.substr(static_cast<size_t>(c.target), 100));
        } else {
            // Not the end of the data: the reader is told the seek was refused, and goes back.
            EXPECT_EQ(cache->refused_seek.load(), cache->seek_count.load());
            EXPECT_EQ(cache->eof.load(), 0);
            EXPECT_EQ(read_cache(cache.get(), 100), "") << "bytes from elsewhere";
        }
    }

    // Reading on from the newest byte held goes on with the source's own bytes.
    const int64_t next = cache->max_pos.load();
    seek_cache(cache.get(), next);
    std::string on;
    for (int i = 0; i < 10 && on.size() < 10000; i++) {
        cache_fill_step(cache.get());
        on += read_cache(cache.get(), 10000 - static_cast<int>(on.size()));
    }
    EXPECT_EQ(on, data.substr(static_cast<size_t>(next), 10000));
}

TEST(CacheFill, ReseatsAfterTheEndOfData) {
    std::string data = patterned_bytes(100000);
    StreamPtr s(scripted_stream_create(data));
    CachePtr cache = manual_cache(s.get(), 65536);
    std::string got;
    for (int i = 0; i < 1000 && !cache->eof.load(); i++) {
        cache_fill_step(cache.get());
        got += read_cache(cache.get(), 4096);
    }
    ASSERT_EQ(cache->eof.load(), 1);
    got += read_cache(cache.get(), 100000);
    EXPECT_EQ(got, data);
    EXPECT_TRUE(cache->stream->eof);

    // The start has left the ring: the window jumps back and the copy is rewound.
    seek_cache(cache.get(), 0);
    cache_fill_step(cache.get());
    EXPECT_EQ(cache->min_pos.load(), 0);
    EXPECT_FALSE(cache->stream->eof);
    EXPECT_EQ(read_cache(cache.get(), 5000), data.substr(0, 5000));
}
