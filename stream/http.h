#pragma once
// The HTTP client: HTTP/1.1 requests sent directly or through the proxy named by "http_proxy",
// redirects followed, one retry with credentials after a 401 reply, and the "http" drivers
// that serve the reply body (its chunks undone) as a forward-only stream.

#include <cstdint>
#include <string>

struct ByteStream;
struct HttpHeader;
struct NetStreamControl;
struct StreamDriver;
struct UrlRecord;

// A reply header longer than this fails the open instead of growing without end.
constexpr int http_max_reply_header = 64 * 1024;
// Redirects followed in one start; the next one fails it.
constexpr int http_max_redirects = 10;
// Interim replies ("100 Continue", "103 Early Hints") read over before a reply; the next one
// fails it.
constexpr int http_max_interim_replies = 8;
// What an HTTP stream asks to be read ahead; sizes the cache.
constexpr int http_prebuffer_size = 65536;
// After this many range requests in a row whose connections gave no byte the server is asked for
// no more ranges.
constexpr int http_max_barren_ranges = 64;
// How far into a body a way back that its server refused as a range is read again from the start.
constexpr int64_t http_read_again_limit = 4 * 1024 * 1024;
// Requests one seek makes of a server farm whose nodes give the file versions of their own
// before it is taken as refused this time.
constexpr int http_max_version_requests = 4;
// Versions of a farm's nodes kept as the same file; a node beyond them is checked at each whole
// reply it gives.
constexpr size_t http_max_same_file_versions = 16;

// Tries of a range request again after a passing refusal (a 429, 502, 503 or 504, a reset or a
// refused connection) in one seek: with the wait doubled at each (net_timing.passing_wait_ms),
// three wait 3.5 s in all, over the moment limit_conn or a node's restart behind a gateway takes,
// and short of a seek the user takes for hung.
constexpr int http_max_passing_retries = 3;
// The longest Retry-After waited for, in seconds: a server may ask for minutes, and a seek held
// that long is one the user has given up on; the seek fails this time, and the next asks again.
constexpr int http_max_retry_after_s = 5;
// What http_read_reply says of a connection the server reset before its reply came.
extern const char *const http_reset_refusal;

// Connects to the origin (or the proxy, for an "http_proxy" record) and sends a GET from the
// start offset. The port dialled is written back into the record. A socket or -1. A range request
// with `if_range` (an ETag or a date) asks for the range only of that version of the file.
int http_issue_request(UrlRecord *url, int64_t start, const char *if_range = nullptr);
// The same, with the origin's credentials given instead of those of the URL.
int http_issue_request_as(UrlRecord *url, int64_t start, const char *user, const char *password,
                          const char *if_range = nullptr);
// Receives a reply header (and the body bytes that came with it), interim replies before it
// read over; null when the connection ends first, the headers together pass
// http_max_reply_header or more than http_max_interim_replies come (the last two said in *why
// when given, as is a reset connection, http_reset_refusal). A malformed reply has status 0.
HttpHeader *http_read_reply(int fd, std::string *why = nullptr);
// A reply's status for the user: "404 Not Found", its reason in printable characters only.
std::string http_reply_status(const HttpHeader *reply);
// A new record: "http_proxy://proxy/URL" when the URL is "http" and "http_proxy" holds a URL,
// else a copy.
UrlRecord *http_apply_proxy(const UrlRecord *url);
// A control for a streaming protocol's URL: the bandwidth setting and the URL through the proxy
// (a null URL when it does not parse). Null when memory runs out.
NetStreamControl *http_control_for_url(const char *url);
// 0 when a retry with net_username and net_password may follow a 401, -1 otherwise.
int http_prepare_auth(HttpHeader *reply, UrlRecord *url, int *retry);
// Sends the request until a 200 reply, redirects (301, 302, 303, 307, 308) followed: the socket
// in s->fd and the reply kept as the control's protocol data; 0, or -1 with s->fd at -1 and,
// when a reply ended it, its status said by stream_refuse_open.
int http_connect_follow(ByteStream *s);
// Sends a GET from `start` and reads its reply, redirects followed as a start follows them
// (http_max_redirects at most) without changing `url`: a server may send each range of a file
// elsewhere, each request naming `if_range`'s version. The last reply, whatever its status, with
// its socket in *fd; null with *fd at -1 when none came. Why a reply that came was not followed
// (a redirect loop, interim replies without end) is said in *why when given.
HttpHeader *http_request_following(UrlRecord *url, int64_t start, int *fd, const char *if_range = nullptr,
                                   std::string *why = nullptr);
// Installs the body reader on a started stream; 1, or -1 with the control released.
int http_setup_stream(ByteStream *s, int seekable);

// Driver opens: "http" URLs, and "mms" URLs as a last resort.
int http_open(ByteStream *s, int mode, void *options, int *file_format);
int http_open_mms_url(ByteStream *s, int mode, void *options, int *file_format);
extern const StreamDriver stream_driver_http;
extern const StreamDriver stream_driver_http_mms;
