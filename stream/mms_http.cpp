/*
 * Opens an mms URL, trying TCP through mmst_start first and then, unless that ends with -2, HTTP.
 * Over HTTP, run_requests sends a request, classifies the reply and, for a stream, collects and
 * parses the ASF header and chooses streams before it connects again to play them. MmshState hangs
 * on the stream's NetStreamControl and carries the choices into the second request, and the packet
 * size and chunk position into mmsh_read. That reader strips the chunk heads and pads short data
 * chunks to whole packets.
 */
#include "stream/mms_http.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/asf_objects.h"
#include "base/byte_order.h"
#include "stream/http.h"
#include "stream/http_header.h"
#include "stream/mms_tcp.h"
#include "stream/net_connect.h"
#include "stream/net_control.h"
#include "stream/stream.h"
#include "stream/url.h"

namespace {
int builtin_audio_track_id = -1;
int builtin_video_track_id = -1;

constexpr int features_limit = 63;
constexpr int short_body = 24;
const char *const asf_types[] = {"application/octet-stream", "application/vnd.ms.wms-hdr.asfv1",
                                 "application/x-mms-framed", "video/x-ms-asf"};
const char *const redirector_types[] = {"audio/x-ms-wax", "audio/x-ms-wma", "video/x-ms-afs",
                                        "video/x-ms-wmv", "video/x-ms-wma"};

// The whole string must match, case included.
template <size_t N>
bool listed(const char *const (&names)[N], const char *type) {
    return std::any_of(std::begin(names), std::end(names),
                       [type](const char *name) { return std::strcmp(name, type) == 0; });
}

// True when a "features=" item of a Pragma field names "broadcast".
bool broadcast_feature(HttpHeader *reply) {
    constexpr std::string_view key = "features=";
    for (const char *value = http_header_find(reply, "Pragma"); value;
         value = http_header_next_match(reply)) {
        std::string_view rest(value);
        for (;;) {
            size_t comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            if (item.starts_with(key)) {
                // Only the first 63 characters after the key are searched. In "no-cache,
                // features=broadcast" the second item matches once its leading space has been
                // removed.
                std::string_view feature = item.substr(key.size(), features_limit);
                if (feature.find("broadcast") != std::string_view::npos) return true;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
            if (rest.starts_with(' ')) rest.remove_prefix(1);
        }
    }
    return false;
}

// Serves kept bytes first, then the socket: 1 when all n bytes came, 0 when the connection
// ended first, -1 when a receive failed.
int mmsh_read_exact(int fd, unsigned char *buffer, int n, NetStreamControl *control) {
    // A request for 0 bytes returns 1 without touching the socket, so empty payloads do not look
    // like the end of the connection.
    int got = 0;
    while (got < n) {
        // The request is capped at the kept bytes left, which leaves the socket to net_receive
        // below, where an ended connection and a failed receive are told apart.
        if (control->kept_size > 0) {
            got += net_read_prebuffered(fd, buffer + got,
                                        std::min(n - got, control->kept_size - control->kept_pos), control);
            continue;
        }
        long count = net_receive(fd, buffer + got, static_cast<unsigned long>(n - got));
        if (count < 0) return -1;
        if (count == 0) return 0;
        got += static_cast<int>(count);
    }
    return 1;
}

// Passes on the 0 or -1 of mmsh_read_exact, so callers can return it directly as the result of a
// read.
int drop_bytes(int fd, int n, NetStreamControl *control) {
    unsigned char scratch[4096];
    while (n > 0) {
        int piece = std::min<int>(n, sizeof scratch);
        int r = mmsh_read_exact(fd, scratch, piece, control);
        if (r <= 0) return r;
        n -= piece;
    }
    return 1;
}

// Appends the payloads of consecutive header chunks until they cover the size that the ASF Header
// Object states about itself. Another chunk type before that point is a failure. Bytes of the last
// chunk beyond the stated size stay in the vector.
int mmsh_collect_header(int fd, NetStreamControl *control, std::vector<unsigned char> *header) {
    uint64_t header_size = 0;
    do {
        unsigned char head[mmsh_chunk_head];
        int type = 0;
        int payload = 0;
        if (mmsh_read_exact(fd, head, sizeof head, control) <= 0) return -1;
        if (mmsh_chunk_info(head, &type, &payload) < 0 || type != MMSH_CHUNK_HEADER) return -1;
        size_t at = header->size();
        header->resize(at + static_cast<size_t>(payload));
        if (mmsh_read_exact(fd, header->data() + at, payload, control) <= 0) return -1;
        // The total size at offset 16 and the object count at offset 24 are taken from the first
        // chunk, which must therefore hold the complete 30-byte head. Both are limited before more
        // chunks are collected, as header_size decides how long the loop runs.
        if (at == 0) {
            if (header->size() < asf_header_head_size) return -1;
            header_size = read_le64(header->data() + 16);
            if (header_size > mmsh_max_header || read_le32(header->data() + 24) > mmsh_max_header_objects)
                return -1;
        }
    } while (header->size() < header_size);
    return 0;
}

// The index of the stream with the largest bitrate not above the limit; ties keep the first.
int largest_within(const std::vector<MmshStream> &streams, int64_t limit) {
    // The result is an index into streams, not a stream number; -1 means that the list is empty or
    // every stream is above the limit.
    int best = -1;
    for (size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].bitrate > limit) continue;
        if (best < 0 || streams[i].bitrate > streams[static_cast<size_t>(best)].bitrate)
            best = static_cast<int>(i);
    }
    return best;
}

bool has_stream(const std::vector<MmshStream> &streams, int number) {
    return std::any_of(streams.begin(), streams.end(),
                       [number](const MmshStream &s) { return s.number == number; });
}

// Serves both passes of run_requests. What differs between them comes from the state: its kind and
// the chosen stream numbers. A partial send counts as a failure.
int send_request(int fd, const UrlRecord *url, int port, const MmshState *state) {
    HttpHeader request;
    http_header_set_uri(&request, url_request_target(url->file).c_str());
    http_header_add_field(&request, "Accept: */*");
    http_header_add_field(&request, "User-Agent: tovimar/mtv ver1.1");
    http_add_basic_auth(&request, url->username, url->password);
    char line[300];
    // The host is cut at 220 characters so that the prefix, the port and the terminator still fit
    // in line.
    std::snprintf(line, sizeof line, "Host: %.220s:%d", url->host, port);
    http_header_add_field(&request, line);
    http_header_add_field(&request, "Pragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}");
    http_header_add_field(&request,
                          "Pragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,"
                          "max-duration=0");
    // kind is still MMSH_UNKNOWN during the first request, so the play fields go out only after a
    // reply was classified as a stream.
    if (state->kind == MMSH_LIVE || state->kind == MMSH_PRERECORDED) {
        http_header_add_field(&request, "Pragma: xPlayStrm=1");
        std::string entries = "Pragma: stream-switch-entry=";
        int count = 0;
        // A choice may be -1, or a track id the header does not list. has_stream keeps such a
        // number out of both the entries and the count. Audio 1 and video 3 give "ffff:1:0
        // ffff:3:0 " and a count of 2.
        if (has_stream(state->audio, state->audio_choice)) {
            entries += "ffff:" + std::to_string(state->audio_choice) + ":0 ";
            ++count;
        }
        if (has_stream(state->video, state->video_choice)) {
            entries += "ffff:" + std::to_string(state->video_choice) + ":0 ";
            ++count;
        }
        http_header_add_field(&request, entries.c_str());
        http_header_add_field(&request, ("Pragma: stream-switch-count=" + std::to_string(count)).c_str());
    }
    http_header_add_field(&request, "Connection: Close");
    http_header_build_request(&request);
    long sent = net_send(fd, request.raw.data(), request.raw.size());
    return sent == static_cast<long>(request.raw.size()) ? 0 : -1;
}

// The request loop: one pass for a plain reply, two for a stream. 0 with the stream's socket
// connected and the kept bytes set, or -1.
int run_requests(ByteStream *s, MmshState *state, int *file_format) {
    NetStreamControl *control = s->net_control;
    const UrlRecord *url = control->url;
    for (;;) {
        // Each request asks for the connection to be closed after the reply, so the second pass
        // needs a new socket.
        if (s->fd >= 0) close(s->fd);
        int port = url->port ? url->port : mmsh_default_port;
        s->fd = net_connect(url->host, port);
        if (s->fd < 0) return -1;
        if (send_request(s->fd, url, port, state) < 0) return -1;
        HttpHeader *reply = http_read_reply(s->fd);
        if (!reply) {
            std::perror("read");
            return -1;
        }
        int kind = reply->status_code == 200 ? mmsh_classify(reply) : MMSH_UNKNOWN;
        // Body bytes that arrived together with the reply headers are stored before the reply is
        // destroyed; the readers must deliver them ahead of the socket. An unknown kind takes the
        // same failure path as a failed store.
        int kept = kind == MMSH_UNKNOWN
                       ? -1
                       : net_keep_prebuffer(control, reinterpret_cast<const unsigned char *>(reply->body),
                                            reply->body_size);
        http_header_destroy(reply);
        if (kept < 0) return -1;
        state->kind = kind;
        if (kind == MMSH_REDIRECTOR) *file_format = STREAM_FORMAT_PLAYLIST;
        // Redirectors and plain bodies are complete after one reply. A stream returns here only on
        // the second pass, when request is already 2.
        if ((kind != MMSH_LIVE && kind != MMSH_PRERECORDED) || state->request != 1) return 0;

        // This copy of the header serves the stream choice only and is dropped afterwards. The
        // demuxer gets its header from the chunks of the second reply, through mmsh_read.
        std::vector<unsigned char> header;
        if (mmsh_collect_header(s->fd, control, &header) < 0 ||
            mmsh_parse_header(state, header.data(), static_cast<int>(header.size())) < 0 ||
            mmsh_choose_streams(state, control->bandwidth) < 0)
            return -1;
        state->request = 2;
    }
}

void destroy_mmsh_state(void *state) {
    delete static_cast<MmshState *>(state);
}

// Undoes a failed open. Unlike mms_close it also clears the close hook, so the stream keeps no
// pointer to a driver that did not accept it.
void release(ByteStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
    s->close = nullptr;
}
}  // namespace

int *mms_audio_track_id = &builtin_audio_track_id;
int *mms_video_track_id = &builtin_video_track_id;

void mms_track_ids_reset() {
    builtin_audio_track_id = builtin_video_track_id = -1;
    mms_audio_track_id = &builtin_audio_track_id;
    mms_video_track_id = &builtin_video_track_id;
}

int mmsh_classify(HttpHeader *reply) {
    const char *type = http_header_find(reply, "Content-Type");
    if (!type) return MMSH_UNKNOWN;
    if (listed(asf_types, type)) return broadcast_feature(reply) ? MMSH_LIVE : MMSH_PRERECORDED;
    // Having more than 24 bytes also guarantees the 16 that the GUID comparison reads.
    if (reply->body_size > short_body) {
        if (std::memcmp(reply->body, asf_guid_header.data(), 16) == 0) return MMSH_PLAIN;
        return std::strcmp(type, "text/html") == 0 ? MMSH_UNKNOWN : MMSH_REDIRECTOR;
    }
    if (listed(redirector_types, type)) return MMSH_REDIRECTOR;
    return std::strcmp(type, "text/plain") == 0 ? MMSH_PLAIN : MMSH_UNKNOWN;
}

int mmsh_chunk_info(const unsigned char *head, int *type, int *payload) {
    *type = read_le16(head);
    // The length field does not count itself or the type, but does count the other 8 bytes of the
    // 12-byte head. A data chunk with length 1460 therefore has 1452 payload bytes. The length is
    // stored twice, at offsets 2 and 10, and both copies must agree. On failure *type is set but
    // *payload is not.
    int length = read_le16(head + 2);
    if (length <= 7 || length != static_cast<int>(read_le16(head + 10))) return -1;
    switch (*type) {
        case MMSH_CHUNK_HEADER:
        case MMSH_CHUNK_DATA:
            *payload = length - 8;
            return 0;
        case MMSH_CHUNK_CONTROL:
        case MMSH_CHUNK_END:
            // Shorter than the fixed part it is said to have.
            if (length < 12) return -1;
            *payload = length - 12;
            return 0;
        default:
            return -1;
    }
}

int mmsh_parse_header(MmshState *state, const unsigned char *header, int size) {
    // c is the offset of the object's content, 24 bytes after its GUID, and all field offsets
    // below count from there. The last field read ends at c + 80; the 64-bit sum keeps the bounds
    // check from overflowing.
    int c = asf_find_object(header, asf_guid_file_properties.data(), asf_header_head_size, size);
    if (c < 0 || int64_t{c} + 80 > size) return -1;
    uint32_t packet_size = read_le32(header + c + 72);
    if (packet_size < 1 || packet_size > mmst_max_packet) return -1;
    state->packet_size = static_cast<int>(packet_size);
    // Milliseconds of preroll times bits per second, divided by 8000, gives bytes: 3000 ms at
    // 64000 bits per second make 24000.
    double prebuffer =
        static_cast<double>(read_le64(header + c + 56)) * read_le32(header + c + 76) * 0.000125;
    // The comparison is made on the double because converting a value that does not fit in an int
    // is undefined.
    state->prebuffer = prebuffer < INT_MAX ? static_cast<int>(prebuffer) : INT_MAX;

    state->audio.clear();
    state->video.clear();
    // Each search resumes at the content of the previous match. The continue below still runs at =
    // c, so a truncated object cannot be found twice.
    for (int at = asf_header_head_size;
         (c = asf_find_object(header, asf_guid_stream_properties.data(), at, size)) >= 0; at = c) {
        if (int64_t{c} + 54 > size) continue;
        MmshStream stream{static_cast<int>(read_le16(header + c + 48)), 0};
        if (asf_same_guid(header + c, asf_guid_audio_media)) state->audio.push_back(stream);
        if (asf_same_guid(header + c, asf_guid_video_media)) state->video.push_back(stream);
    }

    c = asf_find_object(header, asf_guid_stream_bitrate.data(), asf_header_head_size, size);
    if (c >= 0 && int64_t{c} + 2 <= size) {
        // Records must lie inside both the object and the collected bytes.
        const uint64_t object_start = static_cast<uint64_t>(c - asf_object_head_size);
        // The object's 64-bit size sits just before its content. Capping it at size keeps the
        // addition below from wrapping when the header states a huge value.
        const uint64_t object_size = std::min<uint64_t>(read_le64(header + c - 8), size);
        const uint64_t end = std::min<uint64_t>(size, object_start + object_size);
        int count = read_le16(header + c);
        for (int i = 0; i < count; ++i) {
            // After the 16-bit count come records of 6 bytes, a 16-bit stream number and a 32-bit
            // bitrate, so the first two start at c + 2 and c + 8. A count larger than the object
            // ends at the break, and streams without a record keep bitrate 0.
            uint64_t record = static_cast<uint64_t>(c) + 2 + static_cast<uint64_t>(i) * 6;
            if (record + 6 > end) break;
            int number = read_le16(header + record);
            int64_t bitrate = read_le32(header + record + 2);
            for (MmshStream &stream : state->audio)
                if (stream.number == number) stream.bitrate = bitrate;
            for (MmshStream &stream : state->video)
                if (stream.number == number) stream.bitrate = bitrate;
        }
    }
    return 0;
}

// Video is chosen first and audio gets what is left. With a bandwidth of 300000, audio at 32000
// and 64000 and video at 100000 and 250000, video may use 268000 and takes 250000; audio then has
// 50000 left and takes 32000.
int mmsh_choose_streams(MmshState *state, int bandwidth) {
    const int64_t limit = bandwidth > 0 ? bandwidth : INT64_MAX;
    int video = -1;
    if (!state->audio.empty()) {
        int64_t smallest = INT64_MAX;
        for (const MmshStream &stream : state->audio) smallest = std::min(smallest, stream.bitrate);
        video = largest_within(state->video, limit - smallest);
    }
    // When no video leaves room for the smallest audio, video may use the whole bandwidth, even if
    // no audio fits afterwards.
    if (video < 0) video = largest_within(state->video, limit);
    int64_t video_rate = video >= 0 ? state->video[static_cast<size_t>(video)].bitrate : 0;
    int audio = largest_within(state->audio, limit - video_rate);
    if (audio < 0 && video < 0) return -1;

    state->audio_choice = audio >= 0 ? state->audio[static_cast<size_t>(audio)].number : -1;
    state->video_choice = video >= 0 ? state->video[static_cast<size_t>(video)].number : -1;
    // A positive track id replaces the choice without regard to bandwidth, but only after the
    // check above, so it cannot rescue a header in which nothing fits. The -2 is set only when
    // streams of that kind exist and none was chosen.
    if (*mms_audio_track_id > 0) {
        state->audio_choice = *mms_audio_track_id;
    } else if (!state->audio.empty() && audio < 0) {
        *mms_audio_track_id = -2;
    }
    if (*mms_video_track_id > 0) {
        state->video_choice = *mms_video_track_id;
    } else if (!state->video.empty() && video < 0) {
        *mms_video_track_id = -2;
    }
    return 0;
}

// Delivers at most the rest of one chunk per call. payload_left and fill_left survive between
// calls, so a small buffer can take a packet in several pieces. A new chunk head is read only when
// both are zero.
int mmsh_read(int fd, unsigned char *buffer, int length, NetStreamControl *control) {
    auto *state = static_cast<MmshState *>(control->data);
    if (!state || length <= 0) return 0;
    int placed = 0;
    for (;;) {
        if (state->payload_left == 0 && state->fill_left == 0) {
            int r = mmsh_read_exact(fd, state->chunk, mmsh_chunk_head, control);
            if (r <= 0) return r;
            int type = 0;
            int payload = 0;
            if (mmsh_chunk_info(state->chunk, &type, &payload) < 0) return -1;
            if (type == MMSH_CHUNK_DATA) {
                // A larger payload would make fill_left negative. With a packet size of 1500, a
                // payload of 1400 leaves 100 zero bytes to add. Header chunks get no fill, so the
                // ASF header passes through at its own length.
                if (payload > state->packet_size) return -1;
                state->fill_left = state->packet_size - payload;
            }
            state->payload_left = payload;
            state->control_chunk = type == MMSH_CHUNK_CONTROL || type == MMSH_CHUNK_END;
        }
        // An end chunk is dropped like a control chunk and does not itself end the stream; the
        // loop goes on to the next chunk head.
        if (state->control_chunk) {
            int r = drop_bytes(fd, state->payload_left, control);
            if (r <= 0) return r;
            state->payload_left = 0;
            continue;
        }
        int piece = std::min(length - placed, state->payload_left);
        if (piece > 0) {
            int r = mmsh_read_exact(fd, buffer + placed, piece, control);
            if (r <= 0) return r;
            placed += piece;
            state->payload_left -= piece;
        }
        // Padding starts only after the last payload byte was delivered. If the buffer is already
        // full, zeros is 0 and the fill waits for the next call.
        if (state->payload_left == 0 && state->fill_left > 0) {
            int zeros = std::min(length - placed, state->fill_left);
            std::memset(buffer + placed, 0, static_cast<size_t>(zeros));
            placed += zeros;
            state->fill_left -= zeros;
        }
        // An empty chunk delivers nothing; 0 would end the stream.
        if (placed > 0) return placed;
    }
}

int mmsh_seek_none(int, int64_t, NetStreamControl *) {
    return -1;
}

void mms_close(ByteStream *s) {
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    net_ctrl_destroy(s->net_control);
    s->net_control = nullptr;
}

// Until an open succeeds, every exit after the control is attached goes through release(), so a
// refused stream keeps neither a socket nor a control.
int mms_open(ByteStream *s, int, void *, int *file_format) {
    NetStreamControl *control = http_control_for_url(s->url.c_str());
    if (!control) return STREAM_ERROR;
    s->net_control = control;
    s->close = mms_close;
    if (!control->url || strcasecmp(control->url->protocol, "mms") != 0) {
        release(s);
        return STREAM_UNSUPPORTED;
    }

    // mmst_start writes its own default into a port of 0. Without restoring the URL's value, the
    // HTTP attempt would connect to the TCP protocol's port instead of 80.
    const int url_port = control->url->port;
    int started = mmst_start(s);
    if (started == 0) {
        *file_format = STREAM_FORMAT_ASF;
        s->type = STREAM_TYPE_STREAM;
        net_fix_cache_size(s);
        return STREAM_OK;
    }
    // mmst_start reports its own failures as -1, so -2 can only be a result of net_connect passed
    // through. It ends the open without an HTTP attempt.
    if (started == -2) {
        release(s);
        return STREAM_UNSUPPORTED;
    }
    control->url->port = url_port;

    auto *state = new (std::nothrow) MmshState;
    if (!state) {
        release(s);
        return STREAM_UNSUPPORTED;
    }
    // From here the state belongs to the control, together with the function that frees it; the
    // failure paths below do not delete it.
    control->data = state;
    control->data_free = destroy_mmsh_state;
    if (run_requests(s, state, file_format) < 0) {
        release(s);
        return STREAM_UNSUPPORTED;
    }

    // Only a chunked stream needs mmsh_read. Redirectors and plain ASF bodies are passed on byte
    // for byte, starting with the kept part.
    if (state->kind == MMSH_LIVE || state->kind == MMSH_PRERECORDED) {
        control->read = mmsh_read;
        control->seek = mmsh_seek_none;
        control->buffering = 1;
        control->prebuffer_size = state->prebuffer;
    } else {
        control->read = net_read_prebuffered;
        control->seek = net_seek_none;
    }
    control->status = 1;
    // run_requests has already reported the playlist format for a redirector, which must not be
    // overwritten.
    if (state->kind != MMSH_REDIRECTOR) *file_format = STREAM_FORMAT_ASF;
    s->type = STREAM_TYPE_STREAM;
    net_fix_cache_size(s);
    return STREAM_OK;
}

const StreamDriver stream_driver_mms = {"mms streaming", "", "", "", mms_open, {"mms", "http"}, nullptr, 0};
