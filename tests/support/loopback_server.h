#pragma once
// A scripted TCP server for network tests: it listens on 127.0.0.1 on a free port and serves
// one connection at a time on its own thread, or each on a thread of its own (as a web server
// does, for a client that opens a second connection while it reads the first). Each
// connection's request header is read first (unless the test asks for the raw socket) and
// handed to the test's handler with the socket.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
  public:
    // Called once per connection with the socket, the request header ("" when not read) and
    // the connection's number from 0. The socket is closed after the handler returns.
    using Handler = std::function<void(int fd, const std::string &request, int index)>;

    enum Connections { one_at_a_time, side_by_side };
    explicit LoopbackServer(Handler handler, bool read_request = true,
                            Connections connections = one_at_a_time);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string &path) const;
    std::vector<std::string> requests() const;
    // Blocks until the peer closes the socket or the server stops: a server that never answers.
    void hold(int fd) const;
    // The same for at most `seconds`; true when that time passed with the peer still there.
    bool hold_for(int fd, double seconds) const;
    // Blocks until a request for which `match` holds has come, the server stops or `bound_s`
    // passes; whether one came.
    bool await_request(const std::function<bool(const std::string &)> &match, double bound_s) const;
    // What a scripted reply saw happen, for the test to read back.
    void note(const std::string &mark) const;
    std::vector<std::string> notes() const;

  private:
    void run();
    void serve(int fd, int index);

    Handler handler_;
    bool read_request_;
    Connections connections_;
    std::vector<std::thread> connection_threads_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable request_came_;
    std::vector<std::string> requests_;
    mutable std::vector<std::string> notes_;
    std::thread thread_;
};

// Sends everything (no SIGPIPE when the client has gone); false when the peer went away.
bool send_all(int fd, const std::string &data);
// Bytes until `count` arrived, the peer went away or `wait_ms` passed without any.
std::string receive_some(int fd, size_t count, int wait_ms);
// Exactly `count` bytes into `out`; false when the peer went away or stayed silent `wait_ms`.
bool receive_exactly(int fd, std::string *out, size_t count, int wait_ms);
// The same at no more than the rate (unlimited when 0 or less), as a slow link gives it.
bool send_at_rate(int fd, const std::string &data, int bytes_per_second);
// A port on 127.0.0.1 that nothing listens on.
int unused_loopback_port();
// "HTTP/1.0 <status>\r\n" + header lines + "\r\n" + body.
std::string http_reply(const std::string &status, const std::vector<std::string> &fields,
                       const std::string &body = "");
// The reply of a server that serves byte ranges for a GET of `file` from `from` on: "200 OK"
// with the whole file at 0, else "206" with its Content-Range; a length and `fields` besides.
std::string file_range_reply(const std::string &file, size_t from, std::vector<std::string> fields);
// The reply of a server farm's node that gives `file` its own ETag and date (the fields as
// "ETag: ..." and "Last-Modified: ..." values): a range is served when the request names no
// version (If-Range) or this node's, else the whole file, as a server that honours If-Range.
std::string farm_node_reply(const std::string &file, const std::string &request, const std::string &etag,
                            const std::string &date);
// The reply of a farm's node when each connection goes to the next of `nodes` (connection
// `index` to node index % nodes), each node giving `file` its own ETag ("5e-K" for node K) and
// answering as farm_node_reply, but node `ignoring`, which answers every request with the whole
// file (a node behind a cache, nginx's max_ranges 0).
std::string farm_turn_reply(const std::string &file, const std::string &request, int index, int nodes,
                            int ignoring, const std::string &date);
// The same with no node ignoring ranges, but node `refusing`, which answers every range with 416
// (a node whose copy is shorter, or whose front checks a stale length).
std::string farm_turn_refusing_reply(const std::string &file, const std::string &request, int index,
                                     int nodes, int refusing, const std::string &date);
// How many of `requests` after the first went to the node of such a farm that ignores ranges.
size_t farm_turn_met(size_t requests, int nodes, int ignoring);
// `body` compressed as a server does for "Content-Encoding: gzip" (`gzip` true) or "deflate"
// (the zlib wrapper).
std::string content_coded(const std::string &body, bool gzip);
// `body` in the chunked transfer coding: chunks of sizes from 1 byte to 40 KB, hex digits in
// both cases, some with extensions, and a trailer field after the last chunk.
std::string chunked_body(const std::string &body);
// The value of a request's header field (case-insensitive name), or "" when it is absent.
std::string request_field(const std::string &request, const std::string &name);
// The request line without its line end.
std::string request_line(const std::string &request);
// Answers a GET for `body` as a static file server does: "200 OK" with the whole body, or with
// `ranges` the announcement "Accept-Ranges: bytes" and, for a "Range: bytes=N-" request, "206"
// with the bytes from N on ("416" beyond the end). `honour_ranges` false announces ranges but
// sends the whole body anyway, as a server that got them wrong. A rate above 0 sends the reply at
// no more bytes a second than that.
void serve_http_file(int fd, const std::string &request, const std::string &body, bool ranges,
                     bool honour_ranges = true, int bytes_per_second = 0);
// The same with byte ranges for the file at `path`, read as it is sent: a sparse file of any
// length is served without holding it.
void serve_http_file_from_disk(int fd, const std::string &request, const std::string &path);
// serve_http_file with ranges, adding the body bytes the peer's socket took to `sent`. A reader
// that drops a reply has taken what it read and what its socket buffers held.
void serve_http_file_counted(int fd, const std::string &request, const std::string &body,
                             std::atomic<int64_t> *sent);

// Answers "GET /MODE/NAME" for `body` as a server that announces "Accept-Ranges: bytes" with the
// whole body (200) and then gets range requests wrong by MODE:
//   "ranges"      serves them right (206), as serve_http_file does;
//   "416"         "416 Range Not Satisfiable";
//   "200"         the whole body again;
//   "elsewhere"   a 206 whose Content-Range and bytes start 2048 bytes further on;
//   "unparsable"  a 206 whose Content-Range does not parse;
//   "redirect"    a 307 to the same file served right (as a CDN sends each range elsewhere);
//   "closed"      closes the connection without a word;
//   "empty"       a 206 that names the bytes asked for, then closes before the first of them;
//   "silent"      reads the request and never answers (until the client goes or the server stops);
//   "trickle"     the right reply, its header a byte every 50 ms;
//   "oversized"   a header line that makes the reply header larger than any client takes;
//   "coded"       a 206 of the bytes asked for in a content coding that is not undone ("br");
//   "gzipped"     a 206 of the bytes asked for, gzipped ("Content-Encoding: gzip");
//   "junk"        serves them right, and 64 KB of junk after the file's end on every reply;
//   "nolength"    announces neither ranges nor a length: the whole body on every request.
// and as servers whose replies stop short of the length they announce:
//   "third"       announces no ranges; a third of the body, then the connection closes;
//   "reset"       the same, and the connection is reset instead of closed;
//   "huge"        announces no ranges and a length of 999,999,999,999,999, then sends 5,000 bytes;
//   "unreal"      the same with a length of 10^24, beyond 64 bits;
//   "short"       announces ranges, stops 50,000 bytes short of the whole body and refuses every
//                 range (416);
//   "long"        announces ranges and a body 50,000 bytes longer than it is, sends the body to
//                 its end and refuses every range at or past it (416);
//   "cut"         serves ranges right, but every reply stops after a third of the whole body;
//   "8k"          the whole body first, then 8 KB of every range asked for;
// and as servers that tell HTTP/1.0 requests from HTTP/1.1 ones:
//   "http11"      as lighttpd: ranges are announced and served to HTTP/1.1 requests only; an
//                 HTTP/1.0 request gets the whole body (200), announced without ranges;
//   "chunked"     replies to HTTP/1.1 requests in the chunked transfer coding (chunks of many
//                 sizes, extensions, a trailer field), serving ranges so; HTTP/1.0 requests get
//                 the whole body without a length or ranges;
//   "chunkedcut"  the same without ranges, the connection closed inside a chunk a third of the way
//                 through the body;
// and as servers that answer by other rules, each request with byte ranges served right:
//   "to301", "to307", "to308"  every request redirected by that status to "/ranges/NAME";
//   "continue"    "HTTP/1.1 100 Continue" before every reply;
//   "hints"       "103 Early Hints" (with a Link field) and "102 Processing" before every reply;
//   "gzip"        the body gzipped ("Content-Encoding: gzip"), whatever the request accepts, as
//                 nginx's gzip_static always; ranges announced and served of the gzipped bytes;
//   "deflate"     the same in the deflate coding;
//   "drip"        announces the whole body, sends its first 30,000 bytes, then a byte a second
//                 for 90 s, and closes the connection;
//   "stalling"    serves ranges, but sends only the first 30,000 bytes of the first reply's body
//                 and 200 bytes of every later one's, and then nothing while the connection stays
//                 open; from the tenth request on the connection closes unanswered;
// and "twolengths", whose reply gives two Content-Length fields, half the body's size and then
// its whole size, and sends the whole body; "samelength" the same with the whole size in both
// fields, the second as "N, N".
// A mode may be followed by modifiers: "+serveN" serves the first N range requests right and
// answers the rest by the mode; "+slow" holds the first reply's body after more than the
// read-ahead cache of an HTTP stream takes until a range request has come (the opening asks for
// bytes of another place before the first reply came whole), and notes whether one came.
void serve_hostile_http(const LoopbackServer &server, int fd, const std::string &request,
                        const std::string &body);
