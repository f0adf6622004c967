#include "stream/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {
struct StreamDeleter {
    void operator()(ByteStream *s) const { stream_destroy(s); }
};
using StreamPtr = std::unique_ptr<ByteStream, StreamDeleter>;

StreamPtr memory_stream(const std::string &data) {
    return StreamPtr(stream_from_memory(data.data(), static_cast<int>(data.size())));
}
}  // namespace

TEST(MemoryStream, ServesItsBytesThenTheEndValueOnEveryCall) {
    StreamPtr s = memory_stream("\x01\x02");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, STREAM_TYPE_MEMORY);
    EXPECT_EQ(s->fd, -1);
    EXPECT_EQ(stream_get_byte(s.get()), 1);
    EXPECT_EQ(stream_get_byte(s.get()), 2);
    EXPECT_EQ(stream_at_end(s.get()), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(stream_get_byte(s.get()), STREAM_EOF_BYTE);
    EXPECT_NE(stream_at_end(s.get()), 0);
    EXPECT_LT(stream_get_be16(s.get()), 0);
}

TEST(MemoryStream, NegativeLengthMakesNoStream) {
    EXPECT_EQ(stream_from_memory("", -1), nullptr);
}
