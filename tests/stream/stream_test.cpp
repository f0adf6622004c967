#include "stream/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "stream/net_control.h"
#include "tests/support/scripted_stream.h"

namespace {
StreamPtr memory_stream(const std::string &data) {
    return StreamPtr(stream_from_memory(data.data(), static_cast<int>(data.size())));
}
}  // namespace

TEST(MemoryStream, ServesItsBytesThenTheEndValueOnEveryCall) {
    StreamPtr s = memory_stream("\x01\x02");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, STREAM_TYPE_MEMORY);
    EXPECT_EQ(s->fd, -1);
    EXPECT_EQ(s->end_pos, 2);
    EXPECT_EQ(stream_get_byte(s.get()), 1);
    EXPECT_EQ(stream_get_byte(s.get()), 2);
    EXPECT_EQ(stream_at_end(s.get()), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
    EXPECT_NE(stream_at_end(s.get()), 0);
    EXPECT_LT(stream_get_be16(s.get()), 0);
    EXPECT_EQ(stream_get_bytes(s.get(), nullptr, 0), 0);
}

TEST(MemoryStream, NegativeLengthMakesNoStream) {
    EXPECT_EQ(stream_from_memory("", -1), nullptr);
}

TEST(MemoryStream, HoldsDataLargerThanARefill) {
    std::string data = patterned_bytes(10000);
    StreamPtr s = memory_stream(data);
    std::string out(10000, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 20000), 10000);
    EXPECT_EQ(out, data);
}

TEST(MemoryStream, SeeksInsideTheBufferOnlyAndEmptiesItOnFailure) {
    StreamPtr s = memory_stream("0123456789");
    EXPECT_EQ(stream_move_to(s.get(), 7), 1);
    EXPECT_EQ(stream_get_byte(s.get()), '7');
    EXPECT_EQ(stream_move_to(s.get(), 2), 1);
    EXPECT_EQ(stream_position(s.get()), 2);
    EXPECT_EQ(stream_move_to(s.get(), 10), 0);
    EXPECT_EQ(s->buffer_len, 0);
    EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
}

TEST(StreamReaders, ComposeIntegersInBothByteOrders) {
    const std::string bytes("\x81\x02\x03\x04\x05\x06\x07\xF8", 8);
    struct Case {
        const char *name;
        std::function<uint64_t(ByteStream *)> read;
        uint64_t expected;
    } cases[] = {
        {"be16", [](ByteStream *s) { return static_cast<uint64_t>(stream_get_be16(s)); }, 0x8102},
        {"be24", [](ByteStream *s) { return static_cast<uint64_t>(stream_get_be24(s)); }, 0x810203},
        {"be32", [](ByteStream *s) { return uint64_t{stream_get_be32(s)}; }, 0x81020304},
        {"be64", [](ByteStream *s) { return stream_get_be64(s); }, 0x81020304050607F8ull},
        {"le16", [](ByteStream *s) { return static_cast<uint64_t>(stream_get_le16(s)); }, 0x0281},
        {"le32", [](ByteStream *s) { return uint64_t{stream_get_le32(s)}; }, 0x04030281},
        {"le64", [](ByteStream *s) { return stream_get_le64(s); }, 0xF807060504030281ull},
    };
    for (const Case &c : cases) {
        // Chunks of 3 bytes make every reader cross refills.
        StreamPtr s(scripted_stream_create(bytes, {.chunk = 3}));
        EXPECT_EQ(c.read(s.get()), c.expected) << c.name;
        EXPECT_EQ(stream_at_end(s.get()), 0) << c.name;
    }
}

TEST(StreamReaders, GetLineTruncatesLongLinesAndDropsTheirRest) {
    StreamPtr s = memory_stream("abcdefgh\nxy");
    char line[16];
    ASSERT_NE(stream_get_line(s.get(), line, 5), nullptr);
    EXPECT_STREQ(line, "abcd");
    EXPECT_EQ(stream_get_byte(s.get()), 'x');
    ASSERT_NE(stream_get_line(s.get(), line, 16), nullptr);
    EXPECT_STREQ(line, "y");  // the last line needs no newline
    EXPECT_EQ(stream_get_line(s.get(), line, 16), nullptr);
}

TEST(StreamReaders, GetLineCrossesRefillsAndKeepsTheNewline) {
    std::string first(3000, 'a');
    StreamPtr s(scripted_stream_create(first + "\n" + "second\n", {.chunk = 700}));
    std::string line(4000, '\0');
    ASSERT_NE(stream_get_line(s.get(), line.data(), 4000), nullptr);
    EXPECT_EQ(std::string(line.c_str()), first + "\n");
    ASSERT_NE(stream_get_line(s.get(), line.data(), 4000), nullptr);
    EXPECT_STREQ(line.c_str(), "second\n");
    EXPECT_EQ(stream_get_line(s.get(), line.data(), 4000), nullptr);
}

TEST(StreamReaders, GetBytesCopiesAcrossRefillsAndStopsShortAtTheEnd) {
    std::string data = patterned_bytes(5000);
    StreamPtr s(scripted_stream_create(data, {.chunk = 333}));
    std::string out(6000, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 6000), 5000);
    EXPECT_EQ(out.substr(0, 5000), data);
    EXPECT_NE(stream_at_end(s.get()), 0);
    EXPECT_EQ(stream_position(s.get()), 5000);
}

TEST(StreamSkip, ReadsUpToTheThresholdAndSeeksBeyondIt) {
    struct Case {
        const char *name;
        int flags;
        int64_t skip;
        bool expect_seek;
        int result;
        int64_t position;  // after the skip, which starts at 300 with bytes 200..299 buffered
    } cases[] = {
        {"4096 is read", STREAM_SEEK, 4096, false, 1, 4396},
        {"4097 seeks", STREAM_SEEK, 4097, true, 1, 4397},
        {"large on a forward-only stream is read", 0, 9000, false, 1, 9300},
        {"negative seeks back", STREAM_SEEK, -250, true, 1, 50},
        {"negative within the buffer moves in it", STREAM_SEEK, -50, false, 1, 250},
        {"negative without backward seeking does nothing", STREAM_SEEK_FORWARD, -250, false, 0, 300},
        {"zero does nothing", STREAM_SEEK, 0, false, 1, 300},
    };
    std::string data = patterned_bytes(20000);
    for (const Case &c : cases) {
        StreamPtr s(scripted_stream_create(data, {.flags = c.flags, .chunk = 100}));
        ASSERT_EQ(stream_skip_bytes(s.get(), 300), 1);
        ScriptedSource *source = scripted_source(s.get());
        source->seeks.clear();
        EXPECT_EQ(stream_skip_bytes(s.get(), c.skip), c.result) << c.name;
        EXPECT_EQ(!source->seeks.empty(), c.expect_seek) << c.name;
        EXPECT_EQ(stream_position(s.get()), c.position) << c.name;
        EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[c.position])) << c.name;
    }
}

TEST(StreamSeek, AlignsToTheSectorAndLandsOnTheTarget) {
    std::string data = patterned_bytes(20000);
    StreamPtr s(scripted_stream_create(data));
    ASSERT_EQ(stream_seek_to(s.get(), 5000), 1);
    EXPECT_EQ(scripted_source(s.get())->seeks, std::vector<int64_t>{4096});
    EXPECT_EQ(stream_position(s.get()), 5000);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[5000]));

    // A target inside the next sector needs no seek of the source.
    ASSERT_EQ(stream_seek_to(s.get(), 6200), 1);
    EXPECT_EQ(scripted_source(s.get())->seeks.size(), 1u);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[6200]));

    s->sector_size = 1000;
    ASSERT_EQ(stream_seek_to(s.get(), 12345), 1);
    EXPECT_EQ(scripted_source(s.get())->seeks.back(), 12000);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[12345]));
}

TEST(StreamSeek, TargetInTheSectorAfterTheBufferReadsOnWithoutSeeking) {
    std::string data = patterned_bytes(5000);
    StreamPtr s(scripted_stream_create(data, {.seek_hook = false}));
    stream_get_byte(s.get());
    EXPECT_EQ(stream_seek_to(s.get(), 3000), 1);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[3000]));
}

TEST(StreamSeek, FailsWithAnEmptyBufferWhenTheSourceCannotSeek) {
    std::string data = patterned_bytes(5000);
    StreamPtr no_hook(scripted_stream_create(data, {.seek_hook = false}));
    stream_get_byte(no_hook.get());
    EXPECT_EQ(stream_seek_to(no_hook.get(), 100), 0);
    EXPECT_EQ(no_hook->buffer_len, 0);

    StreamPtr beyond(scripted_stream_create(data));
    EXPECT_EQ(stream_seek_to(beyond.get(), 9000), 0);
    EXPECT_EQ(beyond->buffer_len, 0);
}

TEST(StreamSeek, RefusedNetworkSeekFailsAndLeavesTheStreamWhereItWas) {
    std::string data = patterned_bytes(5000);
    StreamPtr s(scripted_stream_create(
        data, {.type = STREAM_TYPE_STREAM, .flags = 0, .seek_hook = false, .net_seek_hook = true}));
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[0]));
    EXPECT_EQ(stream_seek_to(s.get(), 4500), 0);
    EXPECT_EQ(scripted_source(s.get())->seeks, std::vector<int64_t>{4500});
    // The next read goes on from where the reader stood, the bytes it was reading still there.
    EXPECT_EQ(s->buffer_len, 2048);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[1]));
    ASSERT_EQ(stream_skip_bytes(s.get(), 2046), 1);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[2048]));
    // Where the source stands a refused seek is no loss: the bytes there are the ones asked for.
    EXPECT_EQ(stream_seek_to(s.get(), 4096 + 10), 1);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[4096 + 10]));
}

TEST(StreamEof, IsStickyUntilReset) {
    std::string data = patterned_bytes(3000);
    StreamPtr s(scripted_stream_create(data));
    std::string out(4000, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 4000), 3000);
    ASSERT_NE(stream_at_end(s.get()), 0);
    int fills = scripted_source(s.get())->fills;
    EXPECT_EQ(stream_refill(s.get()), 0);
    EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
    EXPECT_EQ(scripted_source(s.get())->fills, fills);  // the source is not asked again

    stream_reset_eof(s.get());
    EXPECT_EQ(stream_at_end(s.get()), 0);
    EXPECT_EQ(s->pos, 0);
    EXPECT_EQ(scripted_source(s.get())->controls, std::vector<int>{STREAM_CTRL_RESET});
    ASSERT_EQ(stream_seek_to(s.get(), 10), 1);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[10]));
}

TEST(StreamEof, ResetWhenNotAtTheEndOnlySendsTheResetControl) {
    StreamPtr s(scripted_stream_create(patterned_bytes(3000)));
    stream_get_byte(s.get());
    stream_reset_eof(s.get());
    EXPECT_EQ(s->pos, 2048);
    EXPECT_EQ(scripted_source(s.get())->controls, std::vector<int>{STREAM_CTRL_RESET});
}

TEST(StreamControl, WithoutAControlHookEveryCommandIsUnsupported) {
    StreamPtr s = memory_stream("abc");
    for (int command : {0, 1, 2, 3, 4, 6, 7, 8})
        EXPECT_EQ(stream_send_control(s.get(), command, nullptr), -1);
    StreamPtr scripted(scripted_stream_create("abc"));
    EXPECT_EQ(stream_send_control(scripted.get(), STREAM_CTRL_RESET, nullptr), 1);
    EXPECT_EQ(stream_send_control(scripted.get(), 3, nullptr), -1);
}
