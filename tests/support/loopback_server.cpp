#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {
// Longest single wait of the polling loops, so that they see stop_ within about 20 ms.
constexpr int poll_step_ms = 20;
// Where "+slow" holds the first reply's body: beyond the 320 KB that the read-ahead cache of an
// HTTP stream takes, so that the cache waits for its reader and not for the server.
constexpr size_t slow_hold_at = 352 * 1024;
constexpr double slow_hold_limit_s = 30;
// A header that reaches this size without its blank line is passed on as it stands.
constexpr size_t max_request = 64 * 1024;
constexpr int send_limit_s = 30;

// Binds to port 0, so the system picks a free port and getsockname reads it back. On failure it
// returns -1 and leaves *port as it was.
int listen_on_loopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}
}  // namespace

// The socket listens before the thread starts, so url() is usable as soon as the constructor
// returns, and clients that come early wait in the listen queue.
LoopbackServer::LoopbackServer(Handler handler, bool read_request, Connections connections)
    : handler_(std::move(handler)), read_request_(read_request), connections_(connections) {
    listener_ = listen_on_loopback(&port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread(&LoopbackServer::run, this);
}

// The accepting thread is joined first because it is the one that adds to connection_threads_;
// after that the list can be walked. The listener closes last, since run polls it. A handler that
// does not return keeps the destructor waiting.
LoopbackServer::~LoopbackServer() {
    stop_.store(true);
    thread_.join();
    for (std::thread &connection : connection_threads_) connection.join();
    close(listener_);
}

// The path follows the port directly, so it must begin with a slash.
std::string LoopbackServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy made under the lock, so the caller can walk it while other connections add
// requests.
std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// Waits in rounds of 60 s until the client closes the connection or the server stops.
void LoopbackServer::hold(int fd) const {
    while (hold_for(fd, 60)) {
    }
}

// True means the time ran out with the connection still open. False means that the client closed
// it, that receiving failed or that the server is stopping, so callers can use it as a loop
// condition.
bool LoopbackServer::hold_for(int fd, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stop_.load() && std::chrono::steady_clock::now() < until) {
        pollfd peer{fd, POLLIN, 0};
        if (poll(&peer, 1, poll_step_ms) <= 0) continue;
        char scratch[512];
        // What the client sends meanwhile is read and dropped; left unread, it would make poll
        // return at once each time. A result of 0 is the client's close.
        if (recv(fd, scratch, sizeof scratch, 0) <= 0) return false;
    }
    return !stop_.load();
}

// Requests recorded before the call count too, and `seen` makes sure each is tested once. `match`
// runs with lock_ held, so it must not call requests() or note(), which lock the same mutex.
bool LoopbackServer::await_request(const std::function<bool(const std::string &)> &match,
                                   double bound_s) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound_s);
    std::unique_lock<std::mutex> guard(lock_);
    for (size_t seen = 0; !stop_.load() && std::chrono::steady_clock::now() < deadline;) {
        for (; seen < requests_.size(); seen++)
            if (match(requests_[seen])) return true;
        // Gives up the lock while waiting, so serve can add a request. The short limit matters
        // because stopping the server does not signal this condition.
        request_came_.wait_for(guard, std::chrono::milliseconds(poll_step_ms));
    }
    return false;
}

// Keeps a remark from a handler's thread for the test to read through notes().
void LoopbackServer::note(const std::string &mark) const {
    std::lock_guard<std::mutex> guard(lock_);
    notes_.push_back(mark);
}

std::vector<std::string> LoopbackServer::notes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
}

// Numbers the connections from 0 in the order they are accepted; handlers get that number as
// `index`.
void LoopbackServer::run() {
    for (int index = 0; !stop_.load();) {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, poll_step_ms) <= 0) continue;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that stops reading does not hold a send for ever.
        timeval limit{send_limit_s, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Side by side, each connection has a thread that is joined in the destructor. Otherwise
        // the handler runs right here, and the next client waits in the listen queue until it
        // returns.
        if (connections_ == side_by_side)
            connection_threads_.emplace_back(&LoopbackServer::serve, this, fd, index++);
        else
            serve(fd, index++);
    }
}

// Owns the socket and closes it after the handler, which therefore must not close it. If requests
// are not to be read, the handler gets an empty text and nothing is recorded.
void LoopbackServer::serve(int fd, int index) {
    std::string request;
    if (read_request_) {
        // The header may arrive in several pieces, so reading goes on until its blank line. Bytes
        // of a request body that came along stay in the text.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < max_request &&
               !stop_.load()) {
            pollfd peer{fd, POLLIN, 0};
            if (poll(&peer, 1, poll_step_ms) <= 0) continue;
            char chunk[2048];
            ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            // A client that closes early still has what it sent recorded and handed to the
            // handler.
            if (got <= 0) break;
            request.append(chunk, static_cast<size_t>(got));
        }
        // The lock is released at the end of this block, before the handler runs, so the handler
        // can call requests(). It then finds its own request already listed, which the counts in
        // the hostile modes rely on.
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        request_came_.notify_all();
    }
    handler_(fd, request, index);
    close(fd);
}

// One send may take just a part of the data, so it repeats from where the last one ended. False
// means the peer is gone or the socket's send time limit passed; part of the data may have been
// sent by then.
bool send_all(int fd, const std::string &data) {
    size_t at = 0;
    while (at < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE
        // would end the whole test process.
        ssize_t sent = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// Returns fewer than `count` bytes when the peer closes, receiving fails or nothing comes for
// wait_ms. That limit applies to each wait anew, not to the whole call.
std::string receive_some(int fd, size_t count, int wait_ms) {
    std::string out;
    while (out.size() < count) {
        pollfd peer{fd, POLLIN, 0};
        if (poll(&peer, 1, wait_ms) <= 0) break;
        char chunk[4096];
        // Asks for no more than is still wanted, so later bytes stay in the socket for the next
        // call.
        ssize_t got = recv(fd, chunk, std::min(sizeof chunk, count - out.size()), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

// On false, *out still holds the bytes that did come.
bool receive_exactly(int fd, std::string *out, size_t count, int wait_ms) {
    *out = receive_some(fd, count, wait_ms);
    return out->size() == count;
}

// Listens for a moment to learn a free port number, then gives it back, so connections to it are
// refused as long as nobody else takes it. Returns 0 if listening failed.
int unused_loopback_port() {
    int port = 0;
    int fd = listen_on_loopback(&port);
    if (fd >= 0) close(fd);
    return port;
}

// Fields are given without line ends. As the reply is HTTP/1.0, one without a Content-Length has
// its body ended by the close of the connection.
std::string http_reply(const std::string &status, const std::vector<std::string> &fields,
                       const std::string &body) {
    std::string text = "HTTP/1.0 " + status + "\r\n";
    for (const std::string &field : fields) text += field + "\r\n";
    return text + "\r\n" + body;
}

// Looks only at text that follows a line end, so the request line itself cannot match. The name is
// compared without regard to case, and an absent field gives the same "" as an empty one.
std::string request_field(const std::string &request, const std::string &name) {
    size_t at = 0;
    while ((at = request.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // Strictly greater, so that the position of the colon after the name is still inside the
        // text.
        if (request.size() - at > name.size() &&
            strncasecmp(request.c_str() + at, name.c_str(), name.size()) == 0 &&
            request[at + name.size()] == ':') {
            // For "Range: bytes=5-" the value starts 6 characters into the line, and skipping the
            // space makes it 7, which yields "bytes=5-".
            size_t value = at + name.size() + 1;
            while (value < request.size() && request[value] == ' ') ++value;
            // Without a further line end the length becomes huge, and substr cuts it to the rest
            // of the text.
            return request.substr(value, request.find("\r\n", value) - value);
        }
    }
    return "";
}

std::string request_line(const std::string &request) {
    return request.substr(0, request.find("\r\n"));
}

// Answers from byte `from` to the end of the file. For 100 bytes and from 40 that is a 206 with
// length 60 and "bytes 40-99/100"; from 0 gives a plain 200. `from` must not exceed the file's
// size.
std::string file_range_reply(const std::string &file, size_t from, std::vector<std::string> fields) {
    fields.push_back("Content-Length: " + std::to_string(file.size() - from));
    if (from > 0)
        fields.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                         std::to_string(file.size() - 1) + "/" + std::to_string(file.size()));
    return http_reply(from > 0 ? "206 Partial Content" : "200 OK", fields, file.substr(from));
}

// Honours a range if there is no If-Range or if it names this node's ETag or date. Any other
// If-Range gets the whole file with 200, as for a client whose copy is of another version.
std::string farm_node_reply(const std::string &file, const std::string &request, const std::string &etag,
                            const std::string &date) {
    const std::string range = request_field(request, "Range"), if_range = request_field(request, "If-Range");
    // A date stands for the version only where no ETag is named (one in quotes).
    const bool ranged = range.rfind("bytes=", 0) == 0 &&
                        (if_range.empty() || if_range == etag || (if_range[0] != '"' && if_range == date));
    // Just the start of the range is used: stoull stops at the dash, so "bytes=500-999" gives 500
    // and the reply runs to the end of the file.
    return file_range_reply(file, ranged ? std::stoull(range.substr(6)) : 0,
                            {"Accept-Ranges: bytes", "ETag: " + etag, "Last-Modified: " + date});
}

// Imitates several servers behind one address that take turns by connection number. With 3 nodes,
// index 4 goes to node 1, whose ETag is "5e-1"; the date is the same for all nodes.
std::string farm_turn_reply(const std::string &file, const std::string &request, int index, int nodes,
                            int ignoring, const std::string &date) {
    const int node = index % nodes;
    // The ignoring node is given a request without fields, so it sees no range and sends the whole
    // file. An `ignoring` of -1 matches no node.
    return farm_node_reply(file, node == ignoring ? "GET /\r\n\r\n" : request,
                           "\"5e-" + std::to_string(node) + "\"", date);
}

std::string farm_turn_refusing_reply(const std::string &file, const std::string &request, int index,
                                     int nodes, int refusing, const std::string &date) {
    // The refusing node turns away range requests alone; a request for the whole file is answered
    // as by the other nodes.
    if (index % nodes == refusing && !request_field(request, "Range").empty())
        return http_reply("416 Range Not Satisfiable",
                          {"Content-Range: bytes */" + std::to_string(file.size())});
    return farm_turn_reply(file, request, index, nodes, -1, date);
}

// Counts the requests after the first that land on the ignoring node. For 7 requests, 3 nodes and
// node 1, positions 1 and 4 match, giving 2.
size_t farm_turn_met(size_t requests, int nodes, int ignoring) {
    size_t met = 0;
    for (size_t at = 1; at < requests; at++)
        met += static_cast<int>(at % static_cast<size_t>(nodes)) == ignoring;
    return met;
}

// A rate of zero or less means no limit.
bool send_at_rate(int fd, const std::string &data, int bytes_per_second) {
    if (bytes_per_second <= 0) return send_all(fd, data);
    // Small pieces, each when the rate allows it, so that a reader gets its first bytes at once
    // and the rest at the link's pace.
    constexpr size_t piece = 4096;
    // Each piece's time is reckoned from this start and not from the piece before, so delays do
    // not add up. At 8192 bytes per second the piece at 4096 is due after 0.5 s.
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += piece) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(
                                                  static_cast<double>(at) * 1e6 / bytes_per_second)));
        if (!send_all(fd, data.substr(at, piece))) return false;
    }
    return true;
}

namespace {
// What a static file server answers first for a body of `size` bytes: the reply header, with
// where in the body the bytes it sends start in *from; false when it refused the range (416),
// which was then sent.
bool file_reply_header(int fd, const std::string &request, uint64_t size, bool ranges, bool honour_ranges,
                       std::string *header, uint64_t *from) {
    const std::string range = request_field(request, "Range");
    *from = ranges && honour_ranges && range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    // The second condition lets an empty body be answered with 200 when it is asked for from its
    // start.
    if (*from >= size && *from > 0) {
        send_all(fd, http_reply("416 Range Not Satisfiable", {"Content-Length: 0"}));
        return false;
    }
    std::vector<std::string> fields = {"Content-Type: video/mp4",
                                       "Content-Length: " + std::to_string(size - *from)};
    // Depends on `ranges` alone: with honour_ranges off, the server announces ranges but answers
    // each request with the whole body.
    if (ranges) fields.push_back("Accept-Ranges: bytes");
    if (*from > 0)
        fields.push_back("Content-Range: bytes " + std::to_string(*from) + "-" + std::to_string(size - 1) +
                         "/" + std::to_string(size));
    *header = http_reply(*from > 0 ? "206 Partial Content" : "200 OK", fields);
    return true;
}
}  // namespace

// The header goes out as part of the same text, so its bytes count towards the rate too.
void serve_http_file(int fd, const std::string &request, const std::string &body, bool ranges,
                     bool honour_ranges, int bytes_per_second) {
    std::string header;
    uint64_t from = 0;
    if (file_reply_header(fd, request, body.size(), ranges, honour_ranges, &header, &from))
        send_at_rate(fd, header + body.substr(from), bytes_per_second);
}

// Reads the file in 64 KB pieces as it sends, so a large file is not held in memory. If the file
// cannot be opened, nothing is sent.
void serve_http_file_from_disk(int fd, const std::string &request, const std::string &path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    std::string header;
    uint64_t from = 0;
    if (file >= 0 && fstat(file, &info) == 0 &&
        file_reply_header(fd, request, static_cast<uint64_t>(info.st_size), true, true, &header, &from) &&
        send_all(fd, header)) {
        std::string piece(64 * 1024, '\0');
        for (;;) {
            // Reads at an explicit offset, which starts at the range's first byte and moves on by
            // what was sent; 0 marks the end of the file.
            const ssize_t got = pread(file, piece.data(), piece.size(), static_cast<off_t>(from));
            if (got <= 0 || !send_all(fd, piece.substr(0, static_cast<size_t>(got)))) break;
            from += static_cast<uint64_t>(got);
        }
    }
    if (file >= 0) close(file);
}

// *sent counts body bytes without the header, and being atomic it can be read while the transfer
// runs. The socket's buffer takes bytes ahead of the client, so the count may exceed what the
// client has read.
void serve_http_file_counted(int fd, const std::string &request, const std::string &body,
                             std::atomic<int64_t> *sent) {
    std::string header;
    uint64_t from = 0;
    if (!file_reply_header(fd, request, body.size(), true, true, &header, &from) || !send_all(fd, header))
        return;
    // In pieces, each counted once the socket has taken it.
    constexpr size_t piece = 64 * 1024;
    for (size_t at = from; at < body.size(); at += piece) {
        const size_t length = std::min(piece, body.size() - at);
        // A piece that fails is not counted, even if some of it went out.
        if (!send_all(fd, body.substr(at, length))) return;
        sent->fetch_add(static_cast<int64_t>(length));
    }
}

namespace {
// How much of the body the "short" mode's reply leaves out, and how much more than the body the
// "long" mode's announces.
constexpr size_t short_by = 50000;

// The modes of serve_hostile_http whose replies stop short of the length they announce.
bool serve_cut_short(int fd, const std::string &mode, const std::string &range, const std::string &body) {
    // These modes announce and honour ranges; the others handled here answer every request from
    // the first byte. For a mode of neither kind the result is false and nothing is sent, so the
    // caller can try the next group.
    const bool ranges = mode == "cut" || mode == "8k" || mode == "short" || mode == "long";
    if (!ranges && mode != "third" && mode != "reset" && mode != "huge" && mode != "unreal" &&
        mode != "twolengths" && mode != "samelength")
        return false;
    const size_t from = ranges && range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    // "short" refuses every range past the start, so a client cannot fetch the bytes left out by
    // asking again.
    if ((from >= body.size() && from > 0) || (mode == "short" && from > 0)) {
        send_all(fd, http_reply("416 Range Not Satisfiable", {"Content-Length: 0"}));
        return true;
    }
    // The length of "huge" fits a 64-bit integer while that of "unreal" does not. With a body of
    // 200000 bytes, "long" announces 250000 from the start.
    const std::string length = mode == "huge"     ? "999999999999999"
                               : mode == "unreal" ? "1000000000000000000000000"
                               : mode == "long"   ? std::to_string(body.size() + short_by - from)
                                                  : std::to_string(body.size() - from);
    std::vector<std::string> fields = {"Content-Length: " + length};
    // Two fields that disagree: half the body's size comes first, then the full size, and the full
    // body is sent.
    if (mode == "twolengths")
        fields.insert(fields.begin(), "Content-Length: " + std::to_string(body.size() / 2));
    // Repeats the length in a second field, as a list of two equal values, so all the values
    // agree.
    if (mode == "samelength") fields.push_back("Content-Length: " + length + ", " + length);
    if (ranges) fields.push_back("Accept-Ranges: bytes");
    if (from > 0) {
        const size_t whole = mode == "long" ? body.size() + short_by : body.size();
        fields.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(whole - 1) +
                         "/" + std::to_string(whole));
    }
    // The default for "cut", "third" and "reset" is a third of the body, but at least one byte.
    // substr below cuts any count that goes past the end.
    size_t sent = std::max<size_t>(1, body.size() / 3);
    if (mode == "huge" || mode == "unreal") sent = 5000;
    if (mode == "twolengths" || mode == "samelength") sent = body.size();
    if (mode == "short") sent = body.size() > short_by ? body.size() - short_by : 1;
    // The first reply is whole, but each range yields at most 8192 bytes, so a client has to come
    // back again and again after seeking.
    if (mode == "8k") sent = from > 0 ? 8192 : body.size();
    if (mode == "long") sent = body.size();
    send_all(fd, http_reply(from > 0 ? "206 Partial Content" : "200 OK", fields, body.substr(from, sent)));
    if (mode == "reset") {
        // The close that follows resets the connection instead of ending it.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    return true;
}

// The modes of serve_hostile_http that answer HTTP/1.0 and HTTP/1.1 requests apart.
bool serve_by_version(int fd, const std::string &mode, const std::string &request, const std::string &range,
                      const std::string &body) {
    if (mode != "http11" && mode != "chunked" && mode != "chunkedcut") return false;
    const std::string line = request_line(request);
    const bool http11 = line.size() >= 8 && line.compare(line.size() - 8, 8, "HTTP/1.1") == 0;
    // Chunked coding belongs to HTTP/1.1, so an older client gets the plain body. Only "http11"
    // tells it the length; in the other modes the close ends the body.
    if (!http11) {
        std::vector<std::string> fields = {"Content-Type: application/octet-stream"};
        if (mode == "http11") fields.push_back("Content-Length: " + std::to_string(body.size()));
        send_all(fd, http_reply("200 OK", fields, body));
        return true;
    }
    // "chunkedcut" ignores ranges, so each new request meets the same cut from the start.
    const bool ranges = mode != "chunkedcut";
    const size_t from = ranges && range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    if (from >= body.size() && from > 0) {
        send_all(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return true;
    }
    std::string header = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    header += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (ranges) header += "Accept-Ranges: bytes\r\n";
    if (from > 0)
        header += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                  "/" + std::to_string(body.size()) + "\r\n";
    const std::string part = body.substr(from);
    if (mode == "http11") {
        send_all(fd, header + "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part);
        return true;
    }
    header += "Transfer-Encoding: chunked\r\n\r\n";
    if (mode == "chunked") {
        send_all(fd, header + chunked_body(part));
        return true;
    }
    // A third of the body in whole chunks, then a chunk of 4096 bytes of which half come.
    const size_t third = part.size() / 3;
    std::string coded = chunked_body(part.substr(0, third));
    // Cuts off the closing zero chunk and the trailer that chunked_body adds, so more chunks can
    // follow. The last "0\r\n" in the text is that chunk's line.
    coded.resize(coded.rfind("0\r\n"));
    // "1000" is hexadecimal for 4096, but at most 2048 bytes follow before the connection closes.
    send_all(fd, header + coded + "1000\r\n" + part.substr(third, 2048));
    return true;
}
// The modes of serve_hostile_http that redirect, code the body or drip it.
bool serve_other_rules(const LoopbackServer &server, int fd, const std::string &mode,
                       const std::string &request, const std::string &body) {
    const std::string line = request_line(request);
    if (mode == "to301" || mode == "to307" || mode == "to308") {
        // "GET /toNNN/NAME HTTP/1.1": the same name under "/ranges/".
        const size_t name = line.find('/', line.find('/') + 1);
        const std::string status = mode == "to301"   ? "301 Moved Permanently"
                                   : mode == "to307" ? "307 Temporary Redirect"
                                                     : "308 Permanent Redirect";
        // For "GET /to301/a.mp4 HTTP/1.1" the text from the second slash to the last space is
        // "/a.mp4", so the target is "/ranges/a.mp4".
        send_all(fd, http_reply(status, {"Location: /ranges" + line.substr(name, line.rfind(' ') - name),
                                         "Content-Length: 0"}));
        return true;
    }
    if (mode == "gzip" || mode == "deflate") {
        // The whole body is coded first and ranges then count coded bytes, so pieces fetched
        // separately join into one valid stream.
        const std::string coded = content_coded(body, mode == "gzip");
        std::string header;
        uint64_t from = 0;
        if (file_reply_header(fd, request, coded.size(), true, true, &header, &from)) {
            // Inserted right behind the status line, whose end is the first line end in the
            // header.
            header.insert(header.find("\r\n") + 2, "Content-Encoding: " + mode + "\r\n");
            send_all(fd, header + coded.substr(from));
        }
        return true;
    }
    if (mode == "drip") {
        // The first 30000 bytes go at once and the rest one byte per second, with hold_for as the
        // clock; it also ends the loop when the client leaves.
        const size_t first = std::min<size_t>(30000, body.size());
        if (!send_all(fd, http_reply("200 OK", {"Content-Length: " + std::to_string(body.size())},
                                     body.substr(0, first))))
            return true;
        // For 90 s at most, and then the connection closes: a client that waits for the bytes
        // without end gets a short body instead of holding the test.
        for (size_t at = first; at < std::min(body.size(), first + 90) && server.hold_for(fd, 1.0); at++)
            if (!send_all(fd, body.substr(at, 1))) break;
        return true;
    }
    if (mode == "stalling") {
        // Ten connections at most: a client that never says the stall ends with a body cut short
        // instead of holding the test.
        std::string header;
        uint64_t from = 0;
        // The list includes the current request, so a size of 1 means the first connection. That
        // one gets 30000 bytes and later ones 200 each, after which the connection stays open in
        // silence.
        if (server.requests().size() <= 10 &&
            file_reply_header(fd, request, body.size(), true, true, &header, &from) &&
            send_all(fd, header + body.substr(from, server.requests().size() == 1 ? 30000 : 200)))
            server.hold(fd);
        return true;
    }
    return false;
}
}  // namespace

// Compresses the body in a single call, in a gzip wrapper or in the zlib wrapper that HTTP calls
// "deflate". Throws if zlib fails.
std::string content_coded(const std::string &body, bool gzip) {
    z_stream z{};
    // 15-bit window; 16 more asks for the gzip wrapper.
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so one deflate with Z_FINISH must reach the end
    // of the stream; any other result is an error.
    std::string coded(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef *>(coded.data());
    z.avail_out = static_cast<uInt>(coded.size());
    const int result = deflate(&z, Z_FINISH);
    coded.resize(z.total_out);
    // Comes before the result is checked, so that the exception does not leave zlib's state
    // allocated.
    deflateEnd(&z);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return coded;
}

// Codes a body in chunks of changing sizes, with hex digits in both cases, extensions on some
// chunks and a trailer, to try the variations a decoder has to accept. The sizes repeat after the
// eighth chunk.
std::string chunked_body(const std::string &body) {
    static const size_t sizes[] = {1, 4093, 40000, 7, 16384, 2, 30000, 512};
    std::string coded;
    size_t turn = 0;
    for (size_t at = 0; at < body.size(); turn++) {
        const size_t size = std::min(sizes[turn % std::size(sizes)], body.size() - at);
        char line[64];
        // The second chunk (turn 1) of a long body has 4093 bytes and the line
        // "FFD;name=value;flag"; the third has 40000 and the line "9c40".
        std::snprintf(line, sizeof line, turn % 2 ? "%zX" : "%zx", size);
        coded += line;
        if (turn % 3 == 1) coded += ";name=value;flag";
        coded += "\r\n" + body.substr(at, size) + "\r\n";
        at += size;
    }
    // The zero chunk, one trailer field and a blank line end the body; an empty body consists of
    // these alone.
    return coded + "0\r\nX-Checksum: none\r\n\r\n";
}

namespace {
// A mode of serve_hostile_http and its modifiers ("+slow", "+serveN").
struct HostileMode {
    std::string mode;
    bool slow = false;
    // How many range requests are served right before the mode takes effect; with 0 it applies
    // from the first.
    size_t served = 0;
};

// The mode that answers a request for "/MODE/NAME": a range request among the first N served right
// is one for "ranges".
HostileMode hostile_mode(const LoopbackServer &server, const std::string &line, const std::string &range) {
    // Skips the space and the slash after it: "GET /416+serve2/a.mp4 HTTP/1.1" gives "416+serve2".
    const size_t at = line.find(' ') + 2;
    HostileMode mode;
    mode.mode = line.substr(at, line.find('/', at) - at);
    // Takes modifiers off from the end, so their order is free: "416+slow+serve2" loses "+serve2",
    // then "+slow", and leaves "416".
    for (size_t plus; (plus = mode.mode.rfind('+')) != std::string::npos; mode.mode.erase(plus)) {
        const std::string modifier = mode.mode.substr(plus + 1);
        if (modifier == "slow") mode.slow = true;
        if (modifier.rfind("serve", 0) == 0) mode.served = std::stoul(modifier.substr(5));
    }
    if (!range.empty() && mode.served > 0) {
        // This request's place among the range requests so far (it is listed already).
        size_t ranges = 0;
        for (const std::string &earlier : server.requests())
            if (!request_field(earlier, "Range").empty()) ranges++;
        // With "+serve2" the first two range requests are answered as "ranges" and the third gets
        // the mode itself.
        if (ranges <= mode.served) mode.mode = "ranges";
    }
    return mode;
}

// The first reply held after the read-ahead cache's share until a range request has come.
void send_held_for_a_range(const LoopbackServer &server, int fd, const std::string &reply) {
    // The header with its blank line plus the held share of the body; the caller has checked that
    // the reply is longer than this.
    const size_t first = reply.find("\r\n\r\n") + 4 + slow_hold_at;
    if (!send_all(fd, reply.substr(0, first))) return;
    // The awaited request comes on another connection, so the server must run side by side; in
    // turn, it would not be read until this handler returned.
    const bool asked = server.await_request(
        [](const std::string &request) { return !request_field(request, "Range").empty(); },
        slow_hold_limit_s);
    // The note tells the test which way it went; the rest of the reply is sent in both cases.
    server.note(asked ? "a range asked for while the first reply was held"
                      : "no range asked for while the first reply was held");
    send_all(fd, reply.substr(first));
}

// A request served right: the whole body, or the range asked for (with junk beyond the file's
// end for "junk", served as more of the file).
void serve_right(const LoopbackServer &server, int fd, const std::string &range, const std::string &body,
                 const HostileMode &mode) {
    const bool junk = mode.mode == "junk";
    const std::string tail = junk ? std::string(64 * 1024, '\x55') : "";
    const size_t from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
    // "junk" does not refuse a range past the end: it answers with the junk alone.
    if (from >= body.size() && from > 0 && !junk) {
        send_all(fd, http_reply("416 Range Not Satisfiable", {"Content-Length: 0"}));
        return;
    }
    const std::string sent = (from < body.size() ? body.substr(from) : "") + tail;
    // The announced length leaves the junk out while Content-Range below takes it in. For a body
    // of 100 bytes and from 40, the length is 60 and the range "bytes 40-65635/100".
    std::vector<std::string> fields = {"Content-Length: " + std::to_string(sent.size() - tail.size()),
                                       "Accept-Ranges: bytes"};
    if (from > 0)
        fields.push_back("Content-Range: bytes " + std::to_string(from) + "-" +
                         std::to_string(from + sent.size() - 1) + "/" + std::to_string(body.size()));
    const std::string reply = http_reply(from > 0 ? "206 Partial Content" : "200 OK", fields, sent);
    // The rest of the first reply waits for the opening's request for bytes of another place,
    // however long the opening takes to make it.
    if (mode.slow && range.empty() && server.requests().size() == 1 &&
        reply.size() > reply.find("\r\n\r\n") + 4 + slow_hold_at)
        send_held_for_a_range(server, fd, reply);
    else
        send_all(fd, reply);
}

// A range request answered wrong by a mode: the server, the socket, the request line, the first
// byte asked for, "/TOTAL" and the body.
struct RangeAsk {
    // The members refer to values of serve_hostile_http and its caller, so a RangeAsk must not
    // outlive that call.
    const LoopbackServer &server;
    int fd;
    const std::string &line;
    size_t from;
    const std::string &total;
    const std::string &body;
    // "bytes FROM-LAST/TOTAL" for a range from `first` on.
    std::string content_range(size_t first) const {
        return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(body.size() - 1) +
               total;
    }
};

void range_416(const RangeAsk &ask) {
    send_all(ask.fd,
             http_reply("416 Range Not Satisfiable", {"Content-Range: bytes */" + ask.total.substr(1)}));
}

// Answers as if no range had been asked for, so the bytes start at 0 and not where the client
// wanted them.
void range_whole(const RangeAsk &ask) {
    send_all(ask.fd, http_reply("200 OK", {"Content-Length: " + std::to_string(ask.body.size())}, ask.body));
}

// Sends bytes from up to 2048 further on, with a Content-Range that says so. The limit keeps the
// start inside the body: of 10000 bytes, a request for 9000 gets 9999.
void range_elsewhere(const RangeAsk &ask) {
    const size_t other = std::min(ask.from + 2048, ask.body.size() - 1);
    send_all(ask.fd, http_reply("206 Partial Content", {ask.content_range(other)}, ask.body.substr(other)));
}

// The bytes are the right ones, but the positions in Content-Range are letters, so a client cannot
// confirm where they belong.
void range_unparsable(const RangeAsk &ask) {
    send_all(ask.fd, http_reply("206 Partial Content", {"Content-Range: bytes x-y" + ask.total},
                                ask.body.substr(ask.from)));
}

// Sends the range request on to the same name under "/ranges/", where it is served right; the
// search skips the first slash to find the one before the name.
void range_redirect(const RangeAsk &ask) {
    const size_t name = ask.line.find('/', ask.line.find(' ') + 2);
    send_all(ask.fd, http_reply("307 Temporary Redirect",
                                {"Location: /ranges" + ask.line.substr(name, ask.line.rfind(' ') - name)}));
}

// Sends nothing at all and returns once the client gives up or the server stops.
void range_silent(const RangeAsk &ask) {
    ask.server.hold(ask.fd);
}

void range_trickle(const RangeAsk &ask) {
    // The right reply, a byte of its header every 50 ms: no client waits that long for it.
    const std::string reply =
        http_reply("206 Partial Content", {ask.content_range(ask.from)}, ask.body.substr(ask.from));
    const size_t header = reply.find("\r\n\r\n") + 4;
    // A header of 100 bytes takes 5 s. Every byte ends a single receive in good time, so only a
    // limit on the whole reply notices the delay.
    for (size_t at = 0; at < header; at++) {
        if (!send_all(ask.fd, reply.substr(at, 1))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    send_all(ask.fd, reply.substr(header));
}

// The header is right and announces the rest of the file, but the connection closes without a byte
// of body.
void range_empty(const RangeAsk &ask) {
    send_all(ask.fd, http_reply("206 Partial Content",
                                {ask.content_range(ask.from),
                                 "Content-Length: " + std::to_string(ask.body.size() - ask.from)}));
}

// The gzip variant really compresses the part, while the other labels plain bytes as "br". The
// client must act on Content-Encoding, as the range itself is correct.
void range_coded(const RangeAsk &ask, bool gzip) {
    const std::string part = ask.body.substr(ask.from);
    send_all(ask.fd, http_reply("206 Partial Content",
                                {ask.content_range(ask.from),
                                 gzip ? "Content-Encoding: gzip" : "Content-Encoding: br"},
                                gzip ? content_coded(part, true) : part));
}

// A padding field of 70 KB swells the header beyond what a client is likely to buffer, and there
// is no Content-Range.
void range_oversized(const RangeAsk &ask) {
    send_all(ask.fd, http_reply("206 Partial Content", {"X-Padding: " + std::string(70 * 1024, 'p')},
                                ask.body.substr(ask.from)));
}

// The modes that answer range requests wrong; "closed" and any other close the connection
// unanswered.
const struct {
    const char *mode;
    // Plain function pointers; the lambdas in the table capture nothing, so they convert to this
    // type and fix the second argument of range_coded.
    void (*answer)(const RangeAsk &);
} range_answers[] = {
    {"416", range_416},
    {"200", range_whole},
    {"elsewhere", range_elsewhere},
    {"unparsable", range_unparsable},
    {"redirect", range_redirect},
    {"silent", range_silent},
    {"trickle", range_trickle},
    {"empty", range_empty},
    {"coded", [](const RangeAsk &ask) { range_coded(ask, false); }},
    {"gzipped", [](const RangeAsk &ask) { range_coded(ask, true); }},
    {"oversized", range_oversized},
};
}  // namespace

// The first group of modes that knows the mode answers it, and the rest falls through to the code
// below. The request must have the form "GET /MODE/NAME HTTP/1.x", since the mode is cut out of
// its path.
void serve_hostile_http(const LoopbackServer &server, int fd, const std::string &request,
                        const std::string &body) {
    // "GET /MODE/NAME HTTP/1.1"
    const std::string line = request_line(request);
    const std::string range = request_field(request, "Range");
    HostileMode mode = hostile_mode(server, line, range);
    if (serve_cut_short(fd, mode.mode, range, body) ||
        serve_by_version(fd, mode.mode, request, range, body) ||
        serve_other_rules(server, fd, mode.mode, request, body))
        return;
    // The interim reply goes out first and the final one follows on the same connection, so a
    // client has to skip 1xx replies to find it.
    if (mode.mode == "continue") {
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        mode.mode = "ranges";
    } else if (mode.mode == "hints") {
        send_all(fd,
                 "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                 "HTTP/1.1 102 Processing\r\n\r\n");
        mode.mode = "ranges";
    }
    if (mode.mode == "nolength") {
        // No length and no ranges: the whole file, whatever was asked, and the connection ends.
        send_all(fd, http_reply("200 OK", {"Content-Type: application/octet-stream"}, body));
        return;
    }
    // A request without a range is served right even in the modes that spoil ranges, so a client
    // can open the file and meets the fault when it seeks.
    if (range.empty() || mode.mode == "ranges" || mode.mode == "junk") {
        serve_right(server, fd, range, body, mode);
        return;
    }
    std::string total = "/";
    total += std::to_string(body.size());  // appended: GCC 12 misreads "/" + string as an overlapping copy
    // Position 6 is just after "bytes=", so "bytes=500-" gives 500. RangeAsk keeps a reference to
    // `total`, which is why that is a named variable.
    const RangeAsk ask{server, fd, line, std::stoull(range.substr(6)), total, body};
    for (const auto &answer : range_answers)
        if (mode.mode == answer.mode) answer.answer(ask);
}
