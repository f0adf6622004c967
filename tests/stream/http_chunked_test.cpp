// The chunked transfer coding of HTTP/1.1 replies: the decoder on its own, fed in pieces of
// every size, and the reads of a chunked body through the stream's read hook.

#include "stream/http_chunked.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "stream/http_icy.h"
#include "stream/net_control.h"
#include "tests/support/loopback_server.h"
#include "tests/support/net_fixture.h"
#include "tests/support/scripted_stream.h"

namespace {
using Phase = HttpChunked::Phase;

// The body decoded from `coded` fed `piece` bytes at a time, and where decoding stood after.
std::string decode(const std::string &coded, size_t piece, Phase *phase) {
    // A fresh decoder for each call, so nothing carries over from one case or piece size to the
    // next.
    HttpChunked chunked;
    std::string body;
    unsigned char out[5];  // small: a take ends inside chunks too
    // `piece` must be at least 1, since a step of zero would never reach the end; the last piece
    // is whatever is left.
    for (size_t at = 0; at < coded.size(); at += piece) {
        http_chunked_feed(&chunked, coded.data() + at, std::min(piece, coded.size() - at));
        // Everything that can be taken is taken before the next feed, five bytes at most at a
        // time. Any result not above zero ends the loop, so only the phase tells broken framing
        // from a decoder that wants more bytes.
        for (int got; (got = http_chunked_take(&chunked, out, sizeof out)) > 0;)
            body.append(reinterpret_cast<char *>(out), static_cast<size_t>(got));
    }
    *phase = chunked.phase;
    return body;
}

// A socket pair stands in for the connection: the read hook reads fd[0], and the test plays the
// server on fd[1]. The control carries a decoder, which makes each test's body a chunked one.
class HttpChunkedRead : public NetFixture {
  protected:
    void SetUp() override {
        NetFixture::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
        control = net_ctrl_create();
        control->chunked = new HttpChunked;
    }
    void TearDown() override {
        net_ctrl_destroy(control);
        close(fd[0]);
        // After hang_up() the descriptor is -1 and must not be closed again: its number may belong
        // to something else by then.
        if (fd[1] >= 0) close(fd[1]);
        NetFixture::TearDown();
    }
    void keep(const std::string &bytes) {
        net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }
    // The tests send and then read on one thread, so what is sent must fit in the socket's buffer,
    // or the send would wait for a reader that never comes.
    void send(const std::string &bytes) { ASSERT_TRUE(send_all(fd[1], bytes)); }
    // The reader still gets the bytes already sent, and only then the end of the connection.
    void hang_up() {
        close(fd[1]);
        fd[1] = -1;
    }
    // Every read until one gives nothing.
    std::string read_all(int length = 4096) {
        std::string body, buffer(static_cast<size_t>(length), '\0');
        // An end and a failure both stop the loop, so the tests look at the control's fields to
        // tell them apart.
        for (int got; (got = net_read_prebuffered(fd[0], reinterpret_cast<unsigned char *>(buffer.data()),
                                                  length, control)) > 0;)
            body.append(buffer, 0, static_cast<size_t>(got));
        return body;
    }

    int fd[2] = {-1, -1};
    NetStreamControl *control = nullptr;
};
}  // namespace

TEST(HttpChunked, DecodesWhateverThePiecesItArrivesIn) {
    // With "5;" in front, the size line is already over the limit by the extension alone.
    const std::string long_extension(http_chunk_line_max, 'e');
    std::string many_trailers;
    // Each field adds 1013 bytes, and the loop stops at the first total above the limit.
    while (many_trailers.size() <= http_chunk_trailers_max)
        many_trailers += "X-Padding: " + std::string(1000, 'p') + "\r\n";
    // `body` is what comes out before decoding stops, even when it breaks: of "abcd" under a size
    // of 3, "abc" is delivered, and the "d" found where the line end belongs breaks the framing.
    // Leading zeros do not count towards the fifteen digits a size may have.
    const struct Case {
        const char *name;
        std::string coded, body;
        Phase phase;
    } cases[] = {
        {"plain", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", Phase::done},
        {"hex in both cases, leading zeros", "00A\r\n0123456789\r\nf\r\nabcdefghijklmno\r\n000\r\n\r\n",
         "0123456789abcdefghijklmno", Phase::done},
        {"extensions and blanks", "5 ;name=\"va;lue\"\r\nhello\r\n3\t; flag\r\nabc\r\n0;last\r\n\r\n",
         "helloabc", Phase::done},
        {"bare line feeds", "3\nabc\n0\n\n", "abc", Phase::done},
        {"trailer fields", "2\r\nhi\r\n0\r\nX-Checksum: 1\r\nX-Other: 2\r\n\r\n", "hi", Phase::done},
        {"chunk data holding line ends", "5\r\n0\r\n\r\n\r\n0\r\n\r\n", "0\r\n\r\n", Phase::done},
        {"the last chunk without its blank line yet", "2\r\nhi\r\n0\r\n", "hi", Phase::trailers},
        {"cut inside a chunk", "a\r\n01234", "01234", Phase::data},
        {"cut inside a size line", "2\r\nhi\r\n1", "hi", Phase::size_line},
        {"fifteen hex digits", "00fffffffffffffff\r\nab", "ab", Phase::data},
        {"sixteen hex digits", "1000000000000000\r\nab", "", Phase::broken},
        {"a sign", "-5\r\nhello\r\n0\r\n\r\n", "", Phase::broken},
        {"a prefix", "0x5\r\nhello\r\n0\r\n\r\n", "", Phase::broken},
        {"an empty size line", "\r\nhello\r\n", "", Phase::broken},
        {"junk after the size", "5 five\r\nhello\r\n", "", Phase::broken},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc", Phase::broken},
        {"a size line too long", "5;" + long_extension + "\r\nhello\r\n", "", Phase::broken},
        {"a size line that never ends", "5;" + long_extension + long_extension, "", Phase::broken},
        {"trailers too long", "2\r\nhi\r\n0\r\n" + many_trailers + "\r\n", "hi", Phase::broken},
    };
    for (const Case &c : cases) {
        // Single bytes part every CR from its LF and every size digit from the next; the last size
        // feeds the whole input at once.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, c.coded.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            Phase phase;
            EXPECT_EQ(decode(c.coded, piece, &phase), c.body);
            EXPECT_EQ(static_cast<int>(phase), static_cast<int>(c.phase));
        }
    }
}

TEST_F(HttpChunkedRead, ABodyEndsAtItsLastChunkWhetherOrNotTheConnectionCloses) {
    // The bytes that came with the reply header first, then the socket; the connection stays
    // open after the last chunk, as a server that keeps it would: the body ends there all the same.
    const std::string body = patterned_bytes(50000, 3);
    const std::string coded = chunked_body(body);
    keep(coded.substr(0, 100));
    send(coded.substr(100));
    EXPECT_TRUE(read_all() == body);
    EXPECT_TRUE(control->body_ended.load());
    // The count is of decoded bytes: size lines and line ends are not in it.
    EXPECT_EQ(control->body_served.load(), 50000);
    EXPECT_EQ(net_body_cut_short_reason(control), "");
    EXPECT_EQ(control->receive_failed.load(), 0);
}

TEST_F(HttpChunkedRead, AConnectionEndingBeforeTheLastChunkIsABodyCutShort) {
    const struct Case {
        const char *name;
        std::string sent;
        // How many bytes of "hello0123456789" come out. In the first case the size 10 is
        // hexadecimal, so 16 bytes were due and ten came: 5 + 10 = 15.
        size_t got;
        const char *why;
    } cases[] = {
        {"inside a chunk", "5\r\nhello\r\n10\r\n0123456789", 15, "the body ended at byte 15"},
        {"between chunks", "5\r\nhello\r\n", 5, "the body ended at byte 5"},
        {"inside the last chunk's line", "5\r\nhello\r\n0", 5, "the body ended at byte 5"},
        {"framing that does not parse", "5\r\nhello\r\nzz\r\n", 5, "the body ended at byte 5"},
        {"after the last chunk, before its blank line", "5\r\nhello\r\n0\r\n", 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new connection and a new control, since the last one left its body
        // ended and its socket hung up. The pair of calls keeps the framework's own SetUp and
        // TearDown balanced.
        TearDown();
        SetUp();
        send(c.sent);
        hang_up();
        // Reads of three bytes are shorter than the first chunk, so a chunk is spread over several
        // of them.
        EXPECT_EQ(read_all(3), std::string("hello0123456789").substr(0, c.got));
        EXPECT_TRUE(control->body_ended.load());
        EXPECT_EQ(net_body_cut_short_reason(control), c.why);
        // An empty reason and a body that is not cut short must go together.
        EXPECT_EQ(net_body_cut_short(control), *c.why != '\0');
    }
}

TEST_F(HttpChunkedRead, IcyMetadataInsideAChunkedBodyIsTakenOut) {
    // The chunks are undone below the metadata: blocks and chunks cut across each other.
    auto *state = new IcyState;
    // After every six bytes of audio comes a length byte, counting the metadata in units of 16:
    // the 16 bytes of `meta` make it 1, and the block after "ghijkl" is empty, with a length of 0.
    state->interval = 6;
    control->data = state;
    // The state is handed to the control together with the function that frees it, so the test
    // does not delete it.
    control->data_free = http_icy_state_free;
    const std::string meta = "StreamTitle='x';";
    const std::string radio =
        "abcdef" + std::string(1, '\x01') + meta + "ghijkl" + std::string(1, '\0') + "mn";
    send(chunked_body(radio));
    hang_up();
    std::string audio;
    // Smaller than the interval, so reads also end in the middle of a run of audio.
    unsigned char buffer[4];
    for (int got; (got = http_metadata_read(fd[0], buffer, sizeof buffer, control)) > 0;)
        audio.append(reinterpret_cast<char *>(buffer), static_cast<size_t>(got));
    EXPECT_EQ(audio, "abcdefghijklmn");
    EXPECT_EQ(net_body_cut_short_reason(control), "");
}
