#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/temp_root.h"

namespace {
// Fake drivers that record which of them was asked, in order, and answer as told.
std::vector<std::string> opened;
int file_format_seen;

template <int Answer>
int answering_open(ByteStream *s, int, void *, int *file_format) {
    opened.push_back(s->url);
    file_format_seen = *file_format;
    *file_format = 99;
    return Answer;
}

const StreamDriver mms_streaming = {"mms streaming", "",      "", "", answering_open<STREAM_UNSUPPORTED>,
                                    {"mms", "http"}, nullptr, 0};
const StreamDriver http_mms = {"http", "", "", "", answering_open<STREAM_ERROR>, {"mms"}, nullptr, 0};
const StreamDriver late_mms = {"late", "", "", "", answering_open<STREAM_OK>, {"mms"}, nullptr, 0};
const StreamDriver twice = {"twice",        "",      "", "", answering_open<STREAM_UNSUPPORTED>,
                            {"dup", "dup"}, nullptr, 0};
const StreamDriver plain = {"plain", "", "", "", answering_open<STREAM_OK>, {""}, nullptr, 0};

const StreamDriver *const fake_list[] = {&mms_streaming, &http_mms, &late_mms, &twice, &plain, nullptr};
}  // namespace

TEST(StreamOpen, WalksTheDriversInOrder) {
    struct Case {
        const char *url;
        bool opens;
        size_t asked;  // drivers whose open was called
    } cases[] = {
        {"/some/path.avi", true, 1},  // the empty protocol takes a plain path
        {"://odd", true, 1},          // and a URL that starts with "://"
        {"HTTP://host/a", false, 0},  // protocols are case-sensitive
        {"mms://host/a", false, 2},   // -1 moves on, 0 ends the walk before "late"
        {"http://host/a", false, 1},  // -1 from the only http driver, then nothing matches
        {"dup://x", false, 1},        // only the first matching protocol of a driver is tried
        {"mmsx://x", false, 0},
    };
    for (const Case &c : cases) {
        opened.clear();
        int file_format = 7;
        StreamPtr s(stream_open_from_list(fake_list, c.url, STREAM_READ, nullptr, &file_format));
        EXPECT_EQ(s != nullptr, c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.asked) << c.url;
        if (c.asked) {
            EXPECT_EQ(file_format_seen, 0) << c.url;  // each match starts from format 0
        }
    }
}

TEST(StreamOpen, OpenUrlKeepsThePlaylistCodeUnlessADriverMatches) {
    int file_format = STREAM_FORMAT_PLAYLIST;
    EXPECT_EQ(stream_open_url("gopher://nobody/x", nullptr, &file_format), nullptr);
    EXPECT_EQ(file_format, STREAM_FORMAT_PLAYLIST);
    file_format = 5;
    EXPECT_EQ(stream_open_url("gopher://nobody/x", nullptr, &file_format), nullptr);
    EXPECT_EQ(file_format, 0);
}

namespace {
int bits_without_hook_open(ByteStream *s, int, void *, int *) {
    s->flags |= STREAM_SEEK_FORWARD;
    return STREAM_OK;
}
int hook_without_bits_open(ByteStream *s, int, void *, int *) {
    s->seek = [](ByteStream *, int64_t) { return 1; };
    return STREAM_OK;
}
}  // namespace

TEST(StreamOpen, SeekBitsFollowTheSeekHook) {
    const StreamDriver bits = {"", "", "", "", bits_without_hook_open, {""}, nullptr, 0};
    const StreamDriver hook = {"", "", "", "", hook_without_bits_open, {""}, nullptr, 0};
    int result;
    int file_format = 0;
    StreamPtr a(stream_open_with_driver(&bits, "x", STREAM_READ, nullptr, &file_format, &result));
    ASSERT_EQ(result, STREAM_OK);
    EXPECT_EQ(a->flags & STREAM_SEEK, 0);
    StreamPtr b(stream_open_with_driver(&hook, "x", STREAM_READ, nullptr, &file_format, &result));
    EXPECT_EQ(b->flags & STREAM_SEEK, STREAM_SEEK);
    EXPECT_EQ(b->url, "x");
}

class FileStreamTest : public TempRootTest {
  protected:
    std::string make_file(const std::string &name, const std::string &contents) {
        std::string path = root + "/" + name;
        write_file(path, contents);
        return path;
    }
};

TEST_F(FileStreamTest, PlainPathsAndFileUrlsOpenTheFile) {
    std::string data = patterned_bytes(5000);
    std::string path = make_file("a.bin", data);
    for (const std::string &url : {path, "file://" + path}) {
        int file_format = 3;
        StreamPtr s(stream_open_url(url.c_str(), nullptr, &file_format));
        ASSERT_NE(s, nullptr) << url;
        EXPECT_EQ(file_format, 0);
        EXPECT_EQ(s->type, STREAM_TYPE_FILE);
        EXPECT_EQ(s->end_pos, 5000);
        EXPECT_EQ(s->flags & STREAM_SEEK, STREAM_SEEK);
        EXPECT_GT(s->fd, 2);
        EXPECT_EQ(s->url, url);
        std::string out(6000, '\0');
        EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 6000), 5000);
        EXPECT_EQ(out.substr(0, 5000), data);
        ASSERT_EQ(stream_seek_to(s.get(), 4321), 1);
        EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[4321]));
    }
}

TEST_F(FileStreamTest, MissingFilesAndEmptyFileUrlsDoNotOpen) {
    int file_format = 0;
    for (std::string url : {root + "/absent", "file://" + root + "/absent", std::string("file://")}) {
        EXPECT_EQ(stream_open_url(url.c_str(), nullptr, &file_format), nullptr) << url;
    }
}

TEST_F(FileStreamTest, LengthControlLeavesThePositionAlone) {
    std::string data = patterned_bytes(7000);
    int file_format = 0;
    StreamPtr s(stream_open_url(make_file("b.bin", data).c_str(), nullptr, &file_format));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(stream_skip_bytes(s.get(), 3000), 1);
    int64_t length = 0;
    EXPECT_EQ(stream_send_control(s.get(), STREAM_CTRL_GET_SIZE, &length), 1);
    EXPECT_EQ(length, 7000);
    EXPECT_EQ(stream_send_control(s.get(), 3, &length), -1);
    EXPECT_EQ(stream_position(s.get()), 3000);
    std::string out(10000, '\0');
    EXPECT_EQ(stream_get_bytes(s.get(), out.data(), 10000), 4000);
    EXPECT_EQ(out.substr(0, 4000), data.substr(3000));
}

TEST_F(FileStreamTest, PipesAreForwardOnlyAndSeekByReading) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data = patterned_bytes(9000);
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fds[1]);
    std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    int file_format = 0;
    StreamPtr s(stream_open_url(path.c_str(), nullptr, &file_format));
    close(fds[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, STREAM_TYPE_STREAM);
    EXPECT_EQ(s->flags & STREAM_SEEK, STREAM_SEEK_FORWARD);
    int64_t length = 0;
    EXPECT_EQ(stream_send_control(s.get(), STREAM_CTRL_GET_SIZE, &length), -1);

    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[0]));
    ASSERT_EQ(stream_seek_to(s.get(), 7000), 1);
    EXPECT_EQ(stream_get_byte(s.get()), static_cast<unsigned char>(data[7000]));
    EXPECT_EQ(stream_seek_to(s.get(), 100), 0);  // behind: a pipe cannot go back
    EXPECT_EQ(stream_skip_bytes(s.get(), -10), 0);
    // Seeking past the end reads everything and stops at the end of data.
    EXPECT_EQ(stream_seek_to(s.get(), 20000), 0);
    EXPECT_NE(stream_at_end(s.get()), 0);
}

// A pipe that keeps what it reads goes back over it as a file does, over the last reach of it once
// it has read more than twice that; once it stops keeping, what was kept is read again and then
// let go, and it goes back no more.
TEST_F(FileStreamTest, APipeThatKeepsItsReadsGoesBackOverThem) {
    const std::string data = patterned_bytes(static_cast<size_t>(2 * stream_keep_reach + 300000));
    FILE *cat = popen(("cat '" + make_file("c.bin", data) + "'").c_str(), "r");
    ASSERT_NE(cat, nullptr);
    int file_format = 0;
    StreamPtr s(
        stream_open_url(("/proc/self/fd/" + std::to_string(fileno(cat))).c_str(), nullptr, &file_format));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->type, STREAM_TYPE_STREAM);
    const auto byte_at = [&](int64_t at) {
        return static_cast<unsigned char>(data[static_cast<size_t>(at)]);
    };

    EXPECT_EQ(stream_get_byte(s.get()), byte_at(0));  // read before it keeps: in its buffer
    stream_keep_reads(s.get(), true);
    EXPECT_TRUE(stream_can_go_back(s.get()));
    EXPECT_EQ(stream_back_reach(s.get()), stream_keep_reach);
    ASSERT_EQ(stream_skip_bytes(s.get(), 100000), 1);
    ASSERT_EQ(stream_seek_to(s.get(), 0), 1);
    EXPECT_EQ(stream_get_byte(s.get()), byte_at(0));
    ASSERT_EQ(stream_seek_to(s.get(), 99999), 1);
    EXPECT_EQ(stream_get_byte(s.get()), byte_at(99999));
    // Ahead of where the source stands: read on from there.
    ASSERT_EQ(stream_seek_to(s.get(), 150001), 1);
    EXPECT_EQ(stream_get_byte(s.get()), byte_at(150001));

    // Past twice the reach: the last reach is still there, the start no more.
    const int64_t far = 2 * stream_keep_reach + 200000;
    ASSERT_EQ(stream_seek_to(s.get(), far), 1);
    ASSERT_EQ(stream_seek_to(s.get(), far - stream_keep_reach), 1);
    EXPECT_EQ(stream_get_byte(s.get()), byte_at(far - stream_keep_reach));
    EXPECT_EQ(stream_seek_to(s.get(), 1000), 0);
    ASSERT_EQ(stream_seek_to(s.get(), far - 5000), 1);

    // Read again up to where the source stands, and on from there.
    stream_keep_reads(s.get(), false);
    EXPECT_FALSE(stream_can_go_back(s.get()));
    EXPECT_EQ(stream_back_reach(s.get()), 0);
    std::string rest(data.size(), '\0');
    const int got = stream_get_bytes(s.get(), rest.data(), static_cast<int>(rest.size()));
    EXPECT_TRUE(rest.substr(0, static_cast<size_t>(got)) == data.substr(static_cast<size_t>(far - 5000)));
    EXPECT_EQ(stream_seek_to(s.get(), far), 0);
    EXPECT_TRUE(s->kept.empty());
    pclose(cat);
}

TEST(StreamOpen, NullAndMultiDriversOpenWithoutASource) {
    int file_format = 0;
    StreamPtr null_stream(stream_open_url("null://", nullptr, &file_format));
    ASSERT_NE(null_stream, nullptr);
    EXPECT_EQ(null_stream->type, STREAM_TYPE_NULL);
    EXPECT_EQ(stream_get_byte(null_stream.get()), STREAM_EOF_BYTE);
    EXPECT_EQ(file_format, 0);

    StreamPtr multi(stream_open_url("0://a|b", nullptr, &file_format));
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->type, STREAM_TYPE_MULTI);
    EXPECT_EQ(file_format, STREAM_FORMAT_MULTI);
}

TEST(StreamOpen, StandardInputIsForwardOnlyAndStaysOpen) {
    // The test's own standard input may be absent, so a pipe stands in for it.
    int saved = dup(0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    close(fds[1]);

    int file_format = 0;
    ByteStream *s = stream_open_url("-", nullptr, &file_format);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fd, 0);
    EXPECT_EQ(s->type, STREAM_TYPE_STREAM);
    char line[16];
    ASSERT_NE(stream_get_line(s, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "hello");
    stream_destroy(s);
    EXPECT_NE(fcntl(0, F_GETFD), -1);

    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    } else {
        close(0);
    }
}
