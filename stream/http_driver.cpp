#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "stream/http.h"
#include "stream/http_chunked.h"
#include "stream/http_content.h"
#include "stream/http_header.h"
#include "stream/http_icy.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
void release_control(ByteStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
    s->close = nullptr;
}

void start_streaming(ByteStream *s) {
    NetStreamControl *control = s->net_control;
    control->prebuffer_size = http_prebuffer_size;
    control->buffering = 1;
    control->status = 1;
    net_fix_cache_size(s);
}

// What a reply's Content-Length fields say of its body.
constexpr int64_t length_none = -1;
constexpr int64_t length_conflicting = -2;

// The announced length of a body: length_none when no field gives a number, length_conflicting
// when two give different ones (such a reply cannot be framed), net_length_unreal for one beyond
// 64 bits. The same value repeated, in one field ("42, 42") or in several, is one length.
int64_t content_length(HttpHeader *reply) {
    std::string digits;  // of the first length, without leading zeros
    for (const char *text = http_header_find(reply, "Content-Length"); text;
         text = http_header_next_match(reply)) {
        for (const char *at = text; *at;) {
            while (*at == ' ' || *at == '\t' || *at == ',') at++;
            const char *start = at;
            while (*at >= '0' && *at <= '9') at++;
            if (at == start) {
                // Not a number: no length, as before a field of this kind was read at all.
                while (*at && *at != ',') at++;
                continue;
            }
            while (start + 1 < at && *start == '0') start++;
            std::string value(start, at);
            if (digits.empty())
                digits = value;
            else if (value != digits)
                return length_conflicting;
            while (*at && *at != ',') at++;
        }
    }
    if (digits.empty()) return length_none;
    if (digits.size() > 18 && (digits.size() > 19 || digits > "9223372036854775806"))
        return net_length_unreal;
    return std::stoll(digits);
}

// How a reply's body is framed: as sent (by its length or the connection's end), in the chunked
// transfer coding, or in a transfer coding this client does not undo.
enum class Framing { as_sent, chunked, not_undone };

// What a reply says of its body, worked out once a reply: its framing, its announced length
// (content_length) and the content coding on the file's bytes, with the codings not undone
// named for the user.
struct ReplyBody {
    Framing framing = Framing::as_sent;
    int64_t length = length_none;
    HttpCoding content = HttpCoding::identity;
    std::string transfer_codings, content_codings;
};

ReplyBody reply_body(HttpHeader *reply) {
    ReplyBody body;
    const std::vector<std::string> transfer = http_codings(reply, "Transfer-Encoding");
    if (transfer.size() == 1 && transfer[0] == "chunked") {
        body.framing = Framing::chunked;
    } else if (!transfer.empty()) {
        body.framing = Framing::not_undone;
        body.transfer_codings = http_codings_text(transfer);
    }
    // A chunked body is framed by its chunks whatever a length says.
    if (body.framing == Framing::as_sent) body.length = content_length(reply);
    const std::vector<std::string> content = http_codings(reply, "Content-Encoding");
    body.content = http_content_coding(content);
    if (body.content == HttpCoding::not_undone) body.content_codings = http_codings_text(content);
    return body;
}

// Whether a reply's body is the file's bytes as they lie: framed so that its end is known, and
// in no content coding.
bool holds_file_bytes(const ReplyBody &body) {
    return body.framing != Framing::not_undone && body.length != length_conflicting &&
           body.content == HttpCoding::identity;
}

// Makes a reply's body what the control reads next: the bytes that came with the header kept,
// and a chunked body's decoder and a coded body's inflater made anew. False when memory runs out
// or the body is in a coding that is not undone.
bool start_body(NetStreamControl *control, HttpHeader *reply, const ReplyBody &body) {
    http_chunked_free(control->chunked);
    control->chunked = nullptr;
    http_inflate_free(control->inflate);
    control->inflate = nullptr;
    control->body_cut.store(false, std::memory_order_relaxed);
    control->coding_cut.store(false, std::memory_order_relaxed);
    if (body.framing == Framing::not_undone || body.content == HttpCoding::not_undone) return false;
    if (body.framing == Framing::chunked && !(control->chunked = new (std::nothrow) HttpChunked))
        return false;
    if (body.content != HttpCoding::identity && !(control->inflate = http_inflate_create())) return false;
    return net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(reply->body),
                              reply->body_size) >= 0;
}

// Icy ("icy-metaint") and Ultravox ("unsv") bodies: 1 when the metadata reader took over.
bool setup_metadata(ByteStream *s, HttpHeader *reply, const ReplyBody &body) {
    NetStreamControl *control = s->net_control;
    bool ultravox =
        control->url && control->url->protocol && std::strcmp(control->url->protocol, "unsv") == 0;
    const char *metaint = http_header_find(reply, "Icy-MetaInt");
    if ((!metaint && !ultravox) || s->fd < 0) return false;
    int interval = 0;
    if (!ultravox) {
        interval = url_leading_number(metaint);
        if (interval < 1) return false;
    }
    auto *state = new (std::nothrow) IcyState;
    if (!state) return false;
    // A chunked reply's chunks are undone below the metadata, which lies in the body.
    if (!start_body(control, reply, body)) {
        delete state;
        return false;
    }
    state->interval = interval;
    state->ultravox = ultravox ? 1 : 0;
    http_header_destroy(reply);
    control->data = state;
    control->data_free = http_icy_state_free;
    control->read = http_metadata_read;
    control->seek = nullptr;
    start_streaming(s);
    return true;
}

// The "bytes FIRST-LAST/TOTAL" of a Content-Range: false when it does not parse. TOTAL is -1
// when the server gives it as "*".
bool content_range(HttpHeader *reply, int64_t *first, int64_t *total) {
    const char *range = http_header_find(reply, "Content-Range");
    if (!range || strncasecmp(range, "bytes ", 6) != 0) return false;
    char *end = nullptr;
    long long start = std::strtoll(range + 6, &end, 10);
    if (end == range + 6 || *end != '-' || start < 0) return false;
    const char *slash = std::strchr(end, '/');
    if (!slash) return false;
    *first = start;
    *total = -1;
    if (slash[1] == '*') return true;
    long long length = std::strtoll(slash + 1, &end, 10);
    if (end == slash + 1 || length <= start) return false;
    *total = length;
    return true;
}

// The whole file's length as a 200 or 206 reply gives it: -1 when it gives none that counts.
int64_t whole_length(HttpHeader *reply, const ReplyBody &body) {
    int64_t first = 0, whole = -1;
    if (reply->status_code == 206 && !content_range(reply, &first, &whole)) whole = -1;
    if (reply->status_code == 200 && holds_file_bytes(body)) whole = body.length;
    return whole > 0 && whole != net_length_unreal ? whole : -1;
}

// Whether a reply serves a file of another length than the one that opened the stream: another
// file, whatever else it says (a redirect may lead anywhere, and the file may have been replaced).
bool of_another_length(const NetStreamControl *control, HttpHeader *reply, const ReplyBody &body) {
    if (reply->status_code != 200 && reply->status_code != 206) return false;
    const int64_t length = control->source_length.load(std::memory_order_relaxed);
    const int64_t whole = whole_length(reply, body);
    return length > 0 && whole > 0 && whole != length;
}

// Whether a reply to a request from `position` on holds the bytes from there: a 206 whose
// Content-Range starts there, or a whole body (200) when that is the start. A server that
// ignored the range sends the whole body, whose bytes belong elsewhere. The total is kept only
// when the reply's own length reaches it: a server may claim any size, and a stream believed
// far longer than it is sends its readers after bytes that are not there. A reply of another
// length has been refused before.
bool reply_starts_at(HttpHeader *reply, const ReplyBody &body, int64_t position, int64_t *total) {
    *total = -1;
    if (!holds_file_bytes(body)) return false;
    if (reply->status_code == 200) return position == 0;
    int64_t first = 0, claimed = -1;
    if (reply->status_code != 206 || !content_range(reply, &first, &claimed) || first != position)
        return false;
    if (claimed > 0 && claimed < net_length_unreal && claimed - first == body.length) *total = claimed;
    return true;
}

// A reply's ETag or Last-Modified as it may be compared and sent back in a request: without
// characters that are not printable and not longer than any server's; "" otherwise.
std::string validator(HttpHeader *reply, const char *name) {
    constexpr size_t longest = 256;
    const char *value = http_header_find(reply, name);
    std::string text = value ? value : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.size() > longest) return "";
    for (char c : text)
        if (c < ' ' || c > '~') return "";
    return text;
}

// Keeps the version of the file the opening reply serves. A weak ETag ("W/") names no bytes:
// If-Range takes none, and the date stands for the version then.
void keep_version(NetStreamControl *control, HttpHeader *reply) {
    control->etag = validator(reply, "ETag");
    if (control->etag.rfind("W/", 0) == 0) control->etag.clear();
    control->last_modified = validator(reply, "Last-Modified");
}

// What a range request names as the version it wants (If-Range): the ETag, else the date; null
// when the opening reply gave neither, and then the length alone tells versions apart.
const char *named_version(const NetStreamControl *control) {
    if (!control->etag.empty()) return control->etag.c_str();
    if (!control->last_modified.empty()) return control->last_modified.c_str();
    return nullptr;
}

// The version a reply names, of the kind the opening's names: its strong ETag, else its date.
std::string reply_version(const NetStreamControl *control, HttpHeader *reply) {
    return validator(reply, control->etag.empty() ? "Last-Modified" : "ETag");
}

// Whether a reply names the opening's version or one that a farm's node showed to be the same file.
bool known_version(const NetStreamControl *control, HttpHeader *reply) {
    const std::string version = reply_version(control, reply);
    const char *opening = named_version(control);
    const std::vector<std::string> &known = control->same_file_versions;
    return (opening && version == opening) || std::find(known.begin(), known.end(), version) != known.end();
}

// What a whole body's first bytes show against those the opening's reply gave.
enum class HeadMatch { same, other, unknown };

// Reads a whole body's (200) first bytes, as many as the stream keeps of the file's, on a reader
// of their own, so that the stream's connection stays where it stands. Unknown when the body is
// coded or ends before them, or when none of the file's are kept to tell it by.
HeadMatch compare_head(const NetStreamControl *control, int fd, HttpHeader *reply, const ReplyBody &body) {
    const std::string &head = control->head;
    if (head.empty() || !holds_file_bytes(body)) return HeadMatch::unknown;
    std::unique_ptr<NetStreamControl, void (*)(NetStreamControl *)> reader(net_ctrl_create(),
                                                                           net_ctrl_destroy);
    if (!reader || !start_body(reader.get(), reply, body)) return HeadMatch::unknown;
    std::vector<unsigned char> got(head.size());
    for (size_t have = 0; have < got.size();) {
        const int n =
            net_read_prebuffered(fd, got.data() + have, static_cast<int>(got.size() - have), reader.get());
        if (n <= 0) return HeadMatch::unknown;
        if (std::memcmp(got.data() + have, head.data() + have, static_cast<size_t>(n)) != 0)
            return HeadMatch::other;
        have += static_cast<size_t>(n);
    }
    return HeadMatch::same;
}

// Keeps a farm node's version as the same file's.
void keep_same_file_version(NetStreamControl *control, HttpHeader *reply) {
    std::vector<std::string> &known = control->same_file_versions;
    if (!known_version(control, reply) && known.size() < http_max_same_file_versions)
        known.push_back(reply_version(control, reply));
}

// A reply from another version of the file: nothing more is read, over any connection, and the
// stream ends with what it holds. Always 0, a seek that got nowhere.
int file_changed(ByteStream *s, int fd, HttpHeader *reply, int64_t position) {
    NetStreamControl *control = s->net_control;
    http_header_destroy(reply);
    if (fd >= 0) close(fd);
    control->changed_at.store(position, std::memory_order_relaxed);
    control->body_ended.store(true, std::memory_order_relaxed);
    s->seek = nullptr;
    return 0;
}

// Makes a reply's connection the stream's, its body standing at `position`; false when the bytes
// that came with the reply cannot be kept (nothing read next would be next).
bool take_connection(ByteStream *s, int fd, HttpHeader *reply, const ReplyBody &body, int64_t position) {
    NetStreamControl *control = s->net_control;
    if (s->fd >= 0) close(s->fd);
    s->fd = fd;
    s->pos = position;
    control->body_start.store(position, std::memory_order_relaxed);
    control->body_length.store(body.length, std::memory_order_relaxed);
    control->body_served.store(0, std::memory_order_relaxed);
    control->body_ended.store(false, std::memory_order_relaxed);
    control->receive_failed.store(0, std::memory_order_relaxed);
    net_body_progress_reset(control);
    if (!start_body(control, reply, body)) {
        close(s->fd);
        s->fd = -1;
        return false;
    }
    return true;
}

// Reads the stream's new connection, whose body starts at the file's start, through to
// `position`, each byte against those the file's first reply gave: false at the end of the body,
// and at the first byte that differs, the file then said changed there and nothing more read.
bool read_through_to(ByteStream *s, int64_t position) {
    NetStreamControl *control = s->net_control;
    std::vector<unsigned char> scratch(STREAM_REFILL_SIZE * 8);
    while (s->pos < position) {
        int want =
            static_cast<int>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), position - s->pos));
        int got = control->read(s->fd, scratch.data(), want, control);
        if (got <= 0) return false;
        got = std::min(got, want);
        const std::string &head = control->head;
        if (s->pos < static_cast<int64_t>(head.size())) {
            const size_t compared =
                std::min(static_cast<size_t>(got), head.size() - static_cast<size_t>(s->pos));
            if (std::memcmp(scratch.data(), head.data() + s->pos, compared) != 0) {
                file_changed(s, -1, nullptr, position);
                return false;
            }
        }
        s->pos += got;
    }
    return true;
}

// The way to `position` over a whole body (200): `reply`, when it is one already (a server that
// ignores ranges), else a plain request, which the server served once. `body` says what the reply
// says of its body. Its bytes are read through to the position against those the first reply
// gave, as a server without ranges is read.
bool read_again_to(ByteStream *s, int fd, HttpHeader *reply, ReplyBody body, int64_t position) {
    NetStreamControl *control = s->net_control;
    if (!reply || reply->status_code != 200) {
        if (fd >= 0) close(fd);
        http_header_destroy(reply);
        reply = http_request_following(control->url, 0, &fd);
        if (reply) body = reply_body(reply);
    }
    if (reply && of_another_length(control, reply, body)) {
        file_changed(s, fd, reply, position);
        return false;
    }
    const bool taken = reply && reply->status_code == 200 && holds_file_bytes(body) &&
                       take_connection(s, fd, reply, body, 0);
    http_header_destroy(reply);
    if (!taken) {
        if (fd >= 0 && fd != s->fd) close(fd);
        return false;
    }
    return read_through_to(s, position);
}

// What the requests of a range seek came to: a reply that holds the bytes from the position on,
// one that shows another file, one that refuses the range (or none), or replies that did not
// serve it this time: a server farm's nodes none of which could be taken, or passing refusals.
struct RangeAnswer {
    enum Outcome { lands, changed, refused, unsettled } outcome = refused;
    HttpHeader *reply = nullptr;
    int fd = -1;
    ReplyBody body;
    int64_t total = -1;  // the whole length a reply that lands gives, when it counts
    std::string why;     // why the last request was not answered
};

void drop_answer(RangeAnswer *answer) {
    http_header_destroy(answer->reply);
    answer->reply = nullptr;
    if (answer->fd >= 0) close(answer->fd);
    answer->fd = -1;
}

// How long to wait before a request is asked again after a passing refusal, the tries so far
// counted from 0; -1 when it is not one. A server busy for a moment (limit_conn, 429) or a node
// being restarted (a gateway's 502 or 504, a reset, a refused connection) may serve the next
// request; Retry-After in seconds is honoured up to a bound.
int passing_wait_ms(const RangeAnswer &answer, int tries) {
    const int status = answer.reply ? answer.reply->status_code : 0;
    if (answer.reply && status != 429 && status != 502 && status != 503 && status != 504) return -1;
    if (!answer.reply && answer.why != http_reset_refusal &&
        net_connect_failure() != stream_error_text(ECONNREFUSED))
        return -1;
    const char *after = answer.reply ? http_header_find(answer.reply, "Retry-After") : nullptr;
    if (after && *after >= '0' && *after <= '9')
        return std::min(url_leading_number(after), http_max_retry_after_s) * 1000;
    return net_timing.passing_wait_ms << tries;
}

// What a seek's requests have met so far.
struct RangeTries {
    int passing = 0;             // passing refusals waited over
    int wholes = 0;              // whole files of a known version in answer
    bool range_refused = false;  // a 416
};

// A range refused (416) is one node's or one moment's refusal, not the server's: it is asked again
// once, at once, for the next request may reach another node. Refused again, the server is taken
// to refuse ranges, as one that answers otherwise. True when the range is asked again.
bool ask_refused_range_again(RangeAnswer *answer, RangeTries *tries) {
    answer->why = "the server answered " + http_reply_status(answer->reply);
    if (tries->range_refused) return false;
    tries->range_refused = true;
    return true;
}

// What a reply that came, and is no passing refusal, does to the seek: true when it settles it
// (the answer's outcome said), false when the range is to be asked again. A whole file under
// another version is the same file when its first bytes are, and then the server is known to name
// the file by versions of its nodes, which say nothing of the file any more: ranges are asked for
// without one, and a range is taken whatever version its reply names, as long as the reply gives
// the file's length. A whole file in answer to a range is only that node's refusal once the
// server has shown nodes of its own or served a range: the range is asked again.
bool settles_seek(NetStreamControl *control, int64_t position, bool farm, RangeAnswer *answer,
                  RangeTries *tries) {
    HttpHeader *reply = answer->reply;
    answer->body = reply_body(reply);
    if (of_another_length(control, reply, answer->body)) {
        answer->outcome = RangeAnswer::changed;
        return true;
    }
    if (reply_starts_at(reply, answer->body, position, &answer->total)) {
        if (reply->status_code == 206) control->ranges_served = true;
        answer->outcome = RangeAnswer::lands;
        return true;
    }
    if (reply->status_code == 416) return !ask_refused_range_again(answer, tries);
    if (reply->status_code != 200 || !holds_file_bytes(answer->body)) return true;
    if (!named_version(control) || known_version(control, reply)) {
        // The same file whole: the server refuses ranges, unless it has shown otherwise. One that
        // served ranges under one version may be nodes that share it, one of which ignores ranges:
        // the next is asked once.
        return !farm && (!control->ranges_served || ++tries->wholes > 1);
    }
    const HeadMatch head = compare_head(control, answer->fd, reply, answer->body);
    if (head == HeadMatch::other) {
        answer->outcome = RangeAnswer::changed;
        return true;
    }
    if (head == HeadMatch::same) keep_same_file_version(control, reply);
    return false;
}

// Asks for the bytes from `position` on, as often as a server farm's nodes need
// (http_max_version_requests at most), again after a passing refusal (a few times) and once after
// a refused range (settles_seek). The first ranges name the opening's version.
RangeAnswer ask_range(NetStreamControl *control, int64_t position) {
    RangeAnswer answer;
    RangeTries tries;
    for (int asked = 0; asked < http_max_version_requests; asked++) {
        drop_answer(&answer);
        const bool farm = !control->same_file_versions.empty();
        answer.reply = http_request_following(control->url, position, &answer.fd,
                                              farm ? nullptr : named_version(control), &answer.why);
        const int wait = passing_wait_ms(answer, tries.passing);
        if (wait >= 0) {
            // Asked again after a while, a few times; the seek fails this time when they run out.
            if (answer.reply)
                answer.why = "the server answered " + http_reply_status(answer.reply);
            else if (answer.why.empty())
                answer.why = net_connect_failure();
            if (++tries.passing > http_max_passing_retries || !net_pause(wait)) break;
            asked--;
            continue;
        }
        if (!answer.reply || settles_seek(control, position, farm, &answer, &tries)) return answer;
    }
    drop_answer(&answer);
    answer.outcome = RangeAnswer::unsettled;
    return answer;
}

// The seek of a body whose server announced byte ranges: a new request from the position on (a
// few for a server farm, ask_range), whose connection replaces the working one only when its reply
// holds the bytes from there. Otherwise the stream reads on from where it stood, and the server,
// which got ranges wrong, is not asked for them again: the body is read front to back as from a
// server without them. While the file opens, a way back that the
// bytes already read no longer cover reads the body again from its start, once and not far, so
// that a container that went ahead for its index can come back to its data.
int http_range_seek(ByteStream *s, int64_t position) {
    NetStreamControl *control = s->net_control;
    if (!control || !control->url || position < 0) return 0;
    // Nothing of the file as it now stands is read, and the line keeps the first place it showed.
    if (control->changed_at.load(std::memory_order_relaxed) >= 0) return 0;
    // Only a range whose connection gave no byte counts: how many a connection gives before the
    // reader moves on depends on the link's speed, and a slow server is no broken one.
    if (control->range_connection) {
        control->barren_ranges = control->body_served == 0 ? control->barren_ranges + 1 : 0;
        control->range_connection = false;
    }
    if (control->barren_ranges >= http_max_barren_ranges) {
        // A run of requests that gave nothing to read on from: the server is asked no more.
        s->seek = nullptr;
        return 0;
    }
    // A byte the server refused is not asked for again: the answer would be the same refusal.
    RangeAnswer answer;
    if (position != control->refused_range.load(std::memory_order_relaxed)) {
        answer = ask_range(control, position);
        net_note_range_refusal(control, answer.why);
    }
    HttpHeader *reply = answer.reply;
    const int fd = answer.fd;
    if (answer.outcome == RangeAnswer::changed) return file_changed(s, fd, reply, position);
    // The farm's nodes, or the server once over its passing refusal, may serve the next seek:
    // the stream stands where it stood, and the failure is said once the file has played.
    if (answer.outcome == RangeAnswer::unsettled) {
        // A seek a stop cut short is no failure, and the opening's own looks (an MP3's tags at
        // its end) say what they miss themselves.
        if (!net_stopping() && !control->opening.load(std::memory_order_relaxed))
            net_note_seek_failure(control, position, answer.why);
        return 0;
    }
    if (answer.outcome == RangeAnswer::lands) {
        bool taken = take_connection(s, fd, reply, answer.body, position);
        control->range_connection = taken;
        if (taken && s->end_pos <= 0 && answer.total > 0) {
            s->end_pos = answer.total;
            control->source_length.store(answer.total, std::memory_order_relaxed);
        }
        http_header_destroy(reply);
        return taken ? 1 : 0;
    }
    s->seek = nullptr;
    control->refused_range.store(position, std::memory_order_relaxed);
    // Where the connection stands: the stream's own position is lost once its end was reset.
    if (control->opening.load(std::memory_order_relaxed) &&
        position < control->body_start + control->body_served && position <= http_read_again_limit)
        return read_again_to(s, fd, reply, answer.body, position);
    http_header_destroy(reply);
    if (fd >= 0) close(fd);
    return 0;
}

// "Accept-Ranges: bytes" in the first reply.
bool announces_ranges(HttpHeader *reply) {
    const char *units = http_header_find(reply, "Accept-Ranges");
    return units && strncasecmp(units, "bytes", 5) == 0 && (units[5] == '\0' || units[5] == ' ');
}

// An "mms" URL comes through the same proxy rule, which rewrites "http" URLs only.
int open_url(ByteStream *s) {
    NetStreamControl *control = http_control_for_url(s->url.c_str());
    if (!control) return STREAM_ERROR;
    s->net_control = control;
    s->close = net_stream_close;
    if (http_connect_follow(s) < 0) {
        release_control(s);
        return STREAM_UNSUPPORTED;
    }
    return http_setup_stream(s, 0);
}

// The reader of a body without metadata. A body in a content coding is read front to back: its
// length counts coded bytes, and a range of it is no range of the file. -1 when the reply cannot
// be read (said by stream_refuse_open) or memory runs out.
int setup_plain(ByteStream *s, HttpHeader *reply, const ReplyBody &body) {
    NetStreamControl *control = s->net_control;
    std::string refusal;
    if (body.framing == Framing::not_undone)
        refusal =
            "the server's reply is in a transfer coding that is not undone (" + body.transfer_codings + ")";
    else if (body.content == HttpCoding::not_undone)
        refusal =
            "the server's reply is in a content coding that is not undone (" + body.content_codings + ")";
    else if (body.length == length_conflicting)
        // Two lengths: there is no telling where the body ends, so none of it is taken.
        refusal = "the server's reply gives two different lengths";
    if (!refusal.empty()) {
        stream_refuse_open(refusal.c_str());
        return -1;
    }
    if (reply && !start_body(control, reply, body)) return -1;
    if (reply) keep_version(control, reply);
    control->body_length.store(body.length, std::memory_order_relaxed);
    // The body's length is the stream's: nothing a seek or a read wants lies beyond it.
    const bool own_bytes = body.content == HttpCoding::identity;
    if (own_bytes && body.length > 0 && body.length != net_length_unreal) {
        s->end_pos = body.length;
        control->source_length.store(body.length, std::memory_order_relaxed);
    }
    // Without the announcement the body is read once, front to back.
    if (reply && own_bytes && announces_ranges(reply)) s->seek = http_range_seek;
    control->read = net_read_prebuffered;
    control->seek = net_seek_none;
    start_streaming(s);
    return 0;
}
}  // namespace

int http_setup_stream(ByteStream *s, int /*seekable*/) {
    NetStreamControl *control = s->net_control;
    if (!control) return -1;
    s->type = STREAM_TYPE_STREAM;
    control->bandwidth = net_bandwidth;
    auto *reply = static_cast<HttpHeader *>(control->data);
    const ReplyBody body = reply ? reply_body(reply) : ReplyBody{};
    if (reply && setup_metadata(s, reply, body)) return STREAM_OK;
    // The reply is read once: the reader is set up from it, or the stream is not.
    control->data = nullptr;
    control->data_free = nullptr;
    const int set_up = setup_plain(s, reply, body);
    http_header_destroy(reply);
    if (set_up == 0) return STREAM_OK;
    release_control(s);
    return -1;
}

int http_open(ByteStream *s, int, void *, int *) {
    return open_url(s);
}

int http_open_mms_url(ByteStream *s, int, void *, int *) {
    return open_url(s);
}

const StreamDriver stream_driver_http = {"http", "", "", "", http_open, {"http"}, nullptr, 0};
const StreamDriver stream_driver_http_mms = {"http", "", "", "", http_open_mms_url, {"mms"}, nullptr, 0};
