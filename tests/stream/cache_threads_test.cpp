// The read-ahead cache with its filler thread running: data, fill percentage, interruption and
// shutdown.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/command.h"
#include "stream/cache.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/stream_reading.h"
#include "tests/support/temp_root.h"

namespace {
using Clock = std::chrono::steady_clock;

class CacheThreadsTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        cache_settings_reset();
        quit_requested.store(0);
        cmdq_clear_before(UINT64_MAX);
    }
    void TearDown() override {
        large.reset();
        if (direct >= 0) close(direct);
        cmdq_clear_before(UINT64_MAX);
        quit_requested.store(0);
        cache_settings_reset();
        TempRootTest::TearDown();
    }

    // Size, prefill and seek limit as the engine derives them from a size in KB.
    static int start_engine_cache(ByteStream *s, int kb) {
        int64_t size = int64_t{kb} * 1024;
        return stream_start_cache(s, size, static_cast<int64_t>(size * cache_prefill_percent * 0.01),
                                  static_cast<int64_t>(size * cache_seek_percent * 0.01));
    }

    // A large file of distinct words, read both through a cache of 320 KB and directly.
    void open_large_file(int megabytes);
    int direct = -1;
    StreamPtr large;
    int64_t length = 0;
};

// A forward-only stream reading one end of a new socket pair; the test writes to pair[1].
ByteStream *socket_pair_stream(int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return nullptr;
    auto *s = new ByteStream;
    s->fd = pair[0];
    s->type = STREAM_TYPE_STREAM;
    s->flags = STREAM_SEEK_FORWARD;
    return s;
}

// 50 MB whose every 8-byte word differs, written in 1 MB pieces.
void write_large_file(const std::string &path, size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block((1 << 20) / 8);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t m = 0; m < megabytes; m++) {
        for (uint64_t &word : block) {
            x += 0x9E3779B97F4A7C15ull;
            word = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
        }
        out.write(reinterpret_cast<const char *>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

void CacheThreadsTest::open_large_file(int megabytes) {
    std::string path = root + "/large.bin";
    write_large_file(path, static_cast<size_t>(megabytes));
    direct = open(path.c_str(), O_RDONLY);
    ASSERT_GE(direct, 0);
    length = int64_t{megabytes} << 20;
    int file_format = 0;
    large.reset(stream_open_url(path.c_str(), nullptr, &file_format));
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(start_engine_cache(large.get(), 320), 1);
    ASSERT_NE(large->cache_thread, nullptr);
}
}  // namespace

TEST_F(CacheThreadsTest, RandomSeeksThroughTheCacheMatchDirectReads) {
    ASSERT_NO_FATAL_FAILURE(open_large_file(50));

    std::mt19937_64 random(12345);
    std::vector<unsigned char> got(1 << 17);
    std::vector<unsigned char> want(1 << 17);
    auto check_piece = [&](int64_t position, int n) {
        ASSERT_EQ(stream_position(large.get()), position);
        int read = stream_get_bytes(large.get(), got.data(), n);
        ssize_t expected = pread(direct, want.data(), static_cast<size_t>(n), position);
        ASSERT_EQ(read, expected) << "at " << position;
        ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(read)), 0) << "at " << position;
    };

    // From the start: the prefilled data, then data the filler brings while the reader waits.
    for (int64_t at = 0; at < (4 << 20); at += 1 << 17) check_piece(at, 1 << 17);

    for (int i = 0; i < 400; i++) {
        int64_t here = stream_position(large.get());
        int64_t target;
        switch (i % 4) {
            case 0:  // anywhere in the file
                target = static_cast<int64_t>(random() % static_cast<uint64_t>(length));
                break;
            case 1:  // back within the history kept
                target = std::max<int64_t>(0, here - static_cast<int64_t>(random() % 150000));
                break;
            case 2:  // a little forward
                target = here + static_cast<int64_t>(random() % 300000);
                break;
            default:  // to the end
                target = length - static_cast<int64_t>(random() % 100000);
                break;
        }
        target = std::min(target, length - 1);
        if (stream_at_end(large.get())) stream_reset_eof(large.get());
        ASSERT_EQ(stream_seek_to(large.get(), target), 1) << target;
        check_piece(target, 1 + static_cast<int>(random() % got.size()));
    }

    // Reading past the end gives what is left, then the sticky end.
    if (stream_at_end(large.get())) stream_reset_eof(large.get());
    ASSERT_EQ(stream_seek_to(large.get(), length - 1000), 1);
    EXPECT_EQ(stream_get_bytes(large.get(), got.data(), 5000), 1000);
    EXPECT_NE(stream_at_end(large.get()), 0);
    EXPECT_EQ(stream_get_byte(large.get()), STREAM_EOF_BYTE);
}

TEST_F(CacheThreadsTest, JumpsOutOfTheWindowReadWhatWasSoughtWhileTheFillerMovesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(open_large_file(20));
    // Each jump lands outside the window, so the filler moves the window while the reader, right
    // after the seek, looks for its bytes; a reader pairing the new position with the old window
    // read the wrong bytes, or outside the ring.
    std::vector<unsigned char> got(4096);
    std::vector<unsigned char> want(4096);
    for (int i = 0; i < 10000; i++) {
        int64_t target = (i % 2 ? int64_t{i % 97} << 17 : length - (int64_t{i % 89 + 1} << 17)) + i;
        ASSERT_EQ(stream_seek_to(large.get(), target), 1) << target;
        int n = 1 + i % 4096;
        ASSERT_EQ(stream_get_bytes(large.get(), got.data(), n), n) << "at " << target;
        ASSERT_EQ(pread(direct, want.data(), static_cast<size_t>(n), target), n);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(n)), 0) << "at " << target;
    }
}

TEST_F(CacheThreadsTest, FillPercentMovesWhileTheFillerFills) {
    // About 1 MB/s, so the filling can be watched.
    StreamPtr s(scripted_stream_create(patterned_bytes(1 << 20), {.chunk = 2048, .delay_us = 2000}));
    ASSERT_EQ(start_engine_cache(s.get(), 128), 1);
    std::set<int> seen;
    auto start = Clock::now();
    while (seconds_since(start) < 10) {
        int percent = cache_fill_percent.load();
        seen.insert(percent);
        if (percent >= 80) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(seen.size(), 3u);
    EXPECT_GE(*seen.rbegin(), 80);

    // Reading takes the unread share down again.
    std::vector<unsigned char> sink(100000);
    stream_get_bytes(s.get(), sink.data(), static_cast<int>(sink.size()));
    start = Clock::now();
    while (cache_fill_percent.load() >= 80 && seconds_since(start) < 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LT(cache_fill_percent.load(), 80);
}

TEST_F(CacheThreadsTest, FillPercentIsNeverNegativeWhileTheReaderWaitsAhead) {
    // A network-like source at about 1 MB/s; the reader jumps ahead of the filled end by less
    // than the seek limit, so the filler reads on towards it while the screen shows the fill.
    std::string data = patterned_bytes(1 << 20);
    StreamPtr s(scripted_stream_create(
        data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .chunk = 2048, .delay_us = 2000}));
    s->fd = 0;  // a network stream is cached only with a descriptor; reads go through its control
    ASSERT_EQ(start_engine_cache(s.get(), 128), 1);
    ASSERT_NE(s->cache_thread, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> lowest{0};
    std::thread screen([&] {
        while (!done.load()) {
            lowest.store(std::min(lowest.load(), cache_fill_percent.load()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int64_t target = 80 * 1024;
    EXPECT_EQ(stream_seek_to(s.get(), target), 1);
    std::string got(100, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), got.data(), 100), 100);
    done.store(true);
    screen.join();
    EXPECT_TRUE(got == data.substr(target, 100));
    EXPECT_EQ(lowest.load(), 0);
}

TEST_F(CacheThreadsTest, PrefillEndsAtOnceWhenTheSourceEndsFirst) {
    std::string data = patterned_bytes(1000);
    StreamPtr s(scripted_stream_create(data));
    ASSERT_EQ(start_engine_cache(s.get(), 64), 1);
    std::string out(5000, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 5000), 1000);
    EXPECT_EQ(out.substr(0, 1000), data);
    EXPECT_NE(stream_at_end(s.get()), 0);
}

TEST_F(CacheThreadsTest, SizesAreCappedBelowTheFillLimit) {
    struct Case {
        int64_t size, seek_limit;
        int ring, capped_seek_limit;
    } cases[] = {
        {65536, 32768, 65536, 32768},
        {65536, 60000, 65536, 49152},
        {4096, 2048, 32768, 2048},
    };
    for (const Case &c : cases) {
        StreamPtr s(scripted_stream_create(patterned_bytes(1000)));
        ASSERT_EQ(stream_start_cache(s.get(), c.size, 100, c.seek_limit), 1);
        EXPECT_EQ(s->cache->size, c.ring);
        EXPECT_EQ(s->cache->seek_limit, c.capped_seek_limit);
    }
}

TEST_F(CacheThreadsTest, QuitDuringThePrefillInterruptsItAndPauseDoesNot) {
    // The prefill of a 256 KB cache would take about 2.5 s at this pace.
    StreamPtr s(scripted_stream_create(patterned_bytes(1 << 20), {.chunk = 2048, .delay_us = 100000}));
    // Timed from before the sender starts, so "quit" comes at least 0.2 s into the wait.
    auto start = Clock::now();
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cmdq_push(cmd_parse("pause"));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        cmdq_push(cmd_parse("quit"));
    });
    int result = start_engine_cache(s.get(), 256);
    double waited = seconds_since(start);
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited, 0.19);  // the pause did not end the wait
    EXPECT_LT(waited, 2.0);
    // "quit" stays queued for the player; the pause was taken off.
    PlayerCommand *head = cmdq_get(0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->id, CMD_QUIT);
    cmd_free(head);
    EXPECT_EQ(cmdq_get(1), nullptr);
    // The cache was left running; destroying the stream stops it.
    EXPECT_NE(s->cache_thread, nullptr);
    start = Clock::now();
    s.reset();
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(CacheThreadsTest, DestroyEndsAFillerBlockedOnASocket) {
    int pair[2];
    ByteStream *s = socket_pair_stream(pair);
    ASSERT_NE(s, nullptr);
    // Nothing ever arrives; a queued "quit" lets the prefill give up at once.
    cmdq_push(cmd_parse("quit"));
    EXPECT_EQ(stream_start_cache(s, 65536, 13107, 32768), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the filler is in its receive now
    auto start = Clock::now();
    stream_destroy(s);
    EXPECT_LT(seconds_since(start), 3.0);
    close(pair[1]);
}

TEST_F(CacheThreadsTest, ASectorFromASlowSocketReachesTheReaderWithoutAFullPass) {
    int pair[2];
    ByteStream *s = socket_pair_stream(pair);
    ASSERT_NE(s, nullptr);
    StreamPtr owner(s);
    std::string first = patterned_bytes(2048);
    ASSERT_EQ(write(pair[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // A filler that waited for a whole pass would only get its bytes from this late sender.
    std::atomic<bool> done{false};
    std::thread late([&] {
        for (int i = 0; i < 300 && !done.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string rest(20000, 'x');
        EXPECT_EQ(write(pair[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        shutdown(pair[1], SHUT_WR);
    });
    auto start = Clock::now();
    EXPECT_EQ(stream_start_cache(s, 65536, 2048, 32768), 1);
    std::string out(2048, '\0');
    EXPECT_EQ(stream_get_bytes(s, out.data(), 2048), 2048);
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_EQ(out, first);
    done.store(true);
    late.join();
    owner.reset();
    close(pair[1]);
}

// Files, pipes and plain network bodies fill the ring with large reads; readers that fill all
// they are asked for, or ask a peer for that much, keep getting one refill's worth at a time.
TEST_F(CacheThreadsTest, ProtocolReadersAreAskedForOneRefillAtATime) {
    const std::string data = patterned_bytes(300000);
    for (int type : {STREAM_TYPE_FILE, STREAM_TYPE_STREAM}) {
        StreamPtr s(scripted_stream_create(
            data, {.type = type, .flags = type == STREAM_TYPE_STREAM ? STREAM_SEEK_FORWARD : STREAM_SEEK}));
        ASSERT_EQ(start_engine_cache(s.get(), 256), 1);
        std::string out(data.size(), '\0');
        EXPECT_EQ(stream_get_bytes(s.get(), out.data(), static_cast<int>(out.size())),
                  static_cast<int>(data.size()));
        EXPECT_EQ(out, data) << type;
        EXPECT_EQ(scripted_source(s.get())->largest_ask.load(), STREAM_REFILL_SIZE) << type;
    }
}

TEST_F(CacheThreadsTest, DestroyEndsAnIdleFillerPromptly) {
    StreamPtr s(scripted_stream_create(patterned_bytes(1 << 20)));
    ASSERT_EQ(start_engine_cache(s.get(), 64), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // ring full: the filler waits
    auto start = Clock::now();
    s.reset();
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(CacheThreadsTest, QuitFlagEndsTheFillerAndTheReaderSeesTheEnd) {
    std::string data = patterned_bytes(1 << 20);
    StreamPtr s(scripted_stream_create(data));
    ASSERT_EQ(start_engine_cache(s.get(), 64), 1);
    quit_requested.store(1);
    // Whatever was held is served; then the data ends instead of waiting for a filler that is gone.
    std::string out(data.size(), '\0');
    int got = stream_get_bytes(s.get(), out.data(), static_cast<int>(out.size()));
    EXPECT_GT(got, 0);
    EXPECT_LT(got, static_cast<int>(data.size()));
    EXPECT_EQ(out.substr(0, static_cast<size_t>(got)), data.substr(0, static_cast<size_t>(got)));
    EXPECT_NE(stream_at_end(s.get()), 0);
}

TEST_F(CacheThreadsTest, LentBytesMatchDirectReadsAndStayPutWhileTheFillerRuns) {
    ASSERT_NO_FATAL_FAILURE(open_large_file(20));

    std::mt19937_64 random(777);
    std::vector<unsigned char> want(1 << 20);
    std::vector<unsigned char> copy(1 << 20);
    int lent_pieces = 0;
    int copied_pieces = 0;
    // Takes a piece the way the cat tool does: lent where it can be, else copied.
    auto check_piece = [&](int n) {
        int64_t position = stream_position(large.get());
        const unsigned char *data = nullptr;
        int got = stream_lend_bytes(large.get(), &data, n);
        if (got > 0) {
            lent_pieces++;
        } else {
            copied_pieces++;
            got = stream_get_bytes(large.get(), copy.data(), n);
            data = copy.data();
        }
        ASSERT_LE(got, n);
        ssize_t expected = pread(direct, want.data(), static_cast<size_t>(got), position);
        ASSERT_EQ(got, std::min<int64_t>(expected, n)) << "at " << position;
        ASSERT_EQ(std::memcmp(data, want.data(), static_cast<size_t>(got)), 0) << "at " << position;
        ASSERT_EQ(stream_position(large.get()), position + got);
        // The filler keeps filling the room the piece freed; the lent bytes must not move.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        ASSERT_EQ(std::memcmp(data, want.data(), static_cast<size_t>(got)), 0) << "later, at " << position;
    };

    for (int i = 0; i < 300; i++) {
        if (i % 10 == 0) {
            int64_t target = static_cast<int64_t>(random() % static_cast<uint64_t>(length));
            if (i % 20 == 0) target = std::max<int64_t>(0, stream_position(large.get()) - 100000);
            if (stream_at_end(large.get())) stream_reset_eof(large.get());
            ASSERT_EQ(stream_seek_to(large.get(), target), 1) << target;
        }
        check_piece(1 + static_cast<int>(random() % want.size()));
        if (HasFatalFailure()) break;
    }
    EXPECT_GT(lent_pieces, 100);
    EXPECT_GT(copied_pieces, 0);

    // At the end nothing is lent and the copy tells the end.
    if (stream_at_end(large.get())) stream_reset_eof(large.get());
    ASSERT_EQ(stream_seek_to(large.get(), length - 3000), 1);
    const unsigned char *data = nullptr;
    int total = 0;
    for (int got; (got = stream_lend_bytes(large.get(), &data, 1 << 20)) > 0;) total += got;
    total += stream_get_bytes(large.get(), copy.data(), 1 << 20);
    EXPECT_EQ(total, 3000);
    EXPECT_EQ(stream_lend_bytes(large.get(), &data, 1 << 20), 0);
    EXPECT_NE(stream_at_end(large.get()), 0);
}

TEST_F(CacheThreadsTest, AForwardOnlyStreamGoesBackOverWhatItReadThroughTheCache) {
    // A server without byte ranges: the stream cannot seek back, but once read through a cache
    // it goes back over bytes it read, also from before its buffer, without asking the source.
    const std::string data = patterned_bytes(100000);
    StreamPtr s(scripted_stream_create(
        data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .net_seek_hook = true}));
    EXPECT_FALSE(stream_can_go_back(s.get()));
    s->fd = open("/dev/null", O_RDONLY);  // a network stream without a descriptor is not cached
    ASSERT_EQ(start_engine_cache(s.get(), 64), 1);
    EXPECT_TRUE(stream_can_go_back(s.get()));
    std::string read(STREAM_REFILL_SIZE + 2, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), read.data(), static_cast<int>(read.size())),
              static_cast<int>(read.size()));
    // Back across the edge of the buffer, as a resync that steps back over a window does.
    ASSERT_EQ(stream_move_to(s.get(), STREAM_REFILL_SIZE - 6), 1);
    std::string again(8, '\0');
    ASSERT_EQ(stream_get_bytes(s.get(), again.data(), 8), 8);
    EXPECT_EQ(again, data.substr(STREAM_REFILL_SIZE - 6, 8));
    EXPECT_TRUE(scripted_source(s.get())->seeks.empty());
}
