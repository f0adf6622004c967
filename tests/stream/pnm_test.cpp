// The PNM request layout and the choice of stream for each chunk.

#include "stream/pnm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Builds a request in a buffer of the client's own scratch size. A negative length, the sign that
// the path did not fit, becomes an empty string.
std::string request_for(const std::string &path) {
    std::vector<unsigned char> out(pnm_scratch_size);
    int length = pnm_build_request(path.c_str(), out.data(), static_cast<int>(out.size()));
    return length < 0 ? "" : std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(length));
}
}  // namespace

TEST(Pnm, TheRequestForATenCharacterPathIs389BytesEndingInYB) {
    const std::string request = request_for("/clip01.rm");
    // The last field starts at 373 and has 4 bytes of tag and length, the 10 path bytes and "yB":
    // 373 + 16 = 389.
    ASSERT_EQ(request.size(), 389u);
    struct Field {
        size_t offset;
        std::string bytes;
    };
    // The lengths are spelled out because the fields contain zero bytes, which would end a plain C
    // string early. Some literals are split because a hex escape would otherwise swallow a
    // following digit or letter, as in "\x64" before "dnet".
    const Field fields[] = {
        {0, std::string("PNA\0\x0A\0\x14\0\x02\0\x01", 11)},
        {11, std::string("\0\x04\0\x20", 4)},
        {47, std::string("\0\x03\0\x7E\x07\x8A", 6)},
        {53, std::string("pnrv\0\x90pnrv\0\x64"
                         "dnet\0\x46",
                         18)},
        {167, std::string("lpcJ\0\x07"
                          "05_6",
                          10)},
        {177, std::string("\0\x0A\0\0\0\x0C\0\0\0\x0D\0\0", 12)},
        {189, std::string("\0\x16\0\x02\0\x01", 6)},
        {195, std::string("\0\x17\0\x1B[15/06/1999:22:22:49 00:00]", 31)},
        {226, std::string("\0\x05\0\x04\x28\0\xA0\0", 8)},
        {234, std::string("\0\x08\0\0\0\x0E\0\0\0\x0F\0\0\0\x11\0\0\0\x10\0\0\0\x15\0\0\0\x12\0\0", 28)},
        {262, std::string("\0\x13\0\x24"
                          "5ada5557-12c7-03f7-e1cb-b2a2c15fc6e7",
                          40)},
        {302, std::string("\0\x18\0\x10", 4)},
        {328, std::string("\x63\0\x28WinNT_9.0_6.0.6.45_plus32_MP60_en-US_686l\0", 45)},
        {373, std::string("\0\x52\0\x0A/clip01.rmyB", 16)},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.offset);
        // Only the listed ranges are compared. Offsets between them, such as 15 to 46, are not
        // checked here.
        EXPECT_EQ(request.substr(f.offset, f.bytes.size()), f.bytes);
    }
}

TEST(Pnm, APathThatDoesNotFitTheScratchBufferFailsTheRequest) {
    // The longest path that fits: with it the request fills the buffer to the last byte, and one
    // more character has to fail.
    const size_t room = pnm_scratch_size - pnm_request_fixed;
    EXPECT_EQ(request_for(std::string(room, 'p')).size(), static_cast<size_t>(pnm_scratch_size));
    EXPECT_EQ(request_for(std::string(room + 1, 'p')), "");
}

TEST(Pnm, ChunksGoToTheStreamTheirNumbersOrTimesPointAt) {
    struct Chunk {
        int sequence;
        int stream_byte;
        uint32_t time;
        int stream;
    };
    struct Case {
        const char *what;
        std::vector<Chunk> chunks;
    };
    // In the second case both streams start by expecting number 0. The first chunk goes to stream
    // 0, which then expects 1, so the next chunk numbered 0 can only belong to stream 1. In the
    // third, number 7 fits neither stream, but byte 10 follows the 9 last seen on stream 1.
    const Case cases[] = {
        {"one stream", {{0, 0, 0, 0}, {1, 1, 100, 0}, {2, 2, 200, 0}, {3, 3, 300, 0}}},
        {"two streams numbered apart",
         {{0, 0, 0, 0}, {0, 0, 34, 1}, {1, 1, 100, 0}, {1, 1, 69, 1}, {2, 2, 200, 0}, {2, 2, 104, 1}}},
        {"the stream byte decides when the numbers do not",
         {{0, 5, 0, 0}, {0, 9, 10, 1}, {7, 10, 20, 1}, {9, 6, 30, 0}, {8, 11, 40, 1}}},
        // Unmatched numbers: a time behind stream 1 goes to 0, behind stream 0 only to 1, and
        // neither changes what the streams expect next.
        {"times decide last",
         {{0, 0, 300, 0},
          {0, 0, 100, 1},
          {50, 50, 200, 1},
          {51, 51, 150, 0},
          {1, 1, 400, 0},
          {1, 1, 450, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One state lives through all chunks of a case, since each choice depends on the numbers
        // and times left by the earlier ones.
        PnmState state;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const Chunk &chunk = c.chunks[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(pnm_calc_stream(&state, chunk.sequence, chunk.stream_byte, chunk.time), chunk.stream);
            // The time is stored even when it alone decided. In the last case 200 becomes stream
            // 1's time, which is why 150 then counts as behind it and goes to stream 0.
            EXPECT_EQ(state.last_time[chunk.stream], chunk.time);
        }
    }
}
