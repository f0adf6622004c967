// Fuzz target for the MMS-over-HTTP client's parsing of what a server sends: the first byte
// chooses the bandwidth; the rest is read as chunks the way the header collection reads
// them, the $H payloads are parsed as the ASF header and the streams chosen; the same bytes
// are also parsed as a reply header and classified.

#include <algorithm>
#include <string>
#include <vector>

#include "stream/http_header.h"
#include "stream/mms_http.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/mms_asf_builder.h"

std::vector<std::string> fuzz_builtin_seeds() {
    AsfTestHeader spec;
    spec.streams = {{1, true, 32000}, {2, true, 64000}, {3, false, 100000}, {4, false, 300000}};
    std::string header = asf_test_header(spec);
    std::string chunked = std::string("\x02") + mmsh_chunk(MMSH_CHUNK_HEADER, header.substr(0, 40)) +
                          mmsh_chunk(MMSH_CHUNK_HEADER, header.substr(40)) +
                          mmsh_chunk(MMSH_CHUNK_DATA, std::string(1000, 'x')) +
                          mmsh_chunk(MMSH_CHUNK_END, "");
    AsfTestHeader bare;
    bare.file_properties = true;
    bare.streams = {{5, false}};
    return {
        chunked,
        std::string("\x00", 1) + mmsh_chunk(MMSH_CHUNK_HEADER, asf_test_header(bare)),
        std::string("\x01") +
            "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\nPragma: no-cache, "
            "features=\"broadcast\"\r\n\r\n",
        std::string("\x01") + "HTTP/1.0 200 OK\r\nContent-Type: audio/x-ms-wax\r\n\r\n<ASX>",
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > fuzz_max_input) return 0;
    static const int bandwidths[] = {0, 1, 100000, 200000, 1000000};
    int bandwidth = bandwidths[data[0] % 5];
    const unsigned char *bytes = data + 1;
    const size_t length = size - 1;

    std::vector<unsigned char> header;
    for (size_t at = 0; at + mmsh_chunk_head <= length;) {
        int type = 0, payload = 0;
        if (mmsh_chunk_info(bytes + at, &type, &payload) < 0 || payload < 0) break;
        at += mmsh_chunk_head;
        size_t take = std::min(static_cast<size_t>(payload), length - at);
        if (type == MMSH_CHUNK_HEADER) header.insert(header.end(), bytes + at, bytes + at + take);
        at += take;
    }
    mms_track_ids_reset();
    MmshState state;
    if (!header.empty() && mmsh_parse_header(&state, header.data(), static_cast<int>(header.size())) == 0)
        mmsh_choose_streams(&state, bandwidth);
    mms_track_ids_reset();

    HttpHeader *reply = http_header_create();
    http_header_append_raw(reply, reinterpret_cast<const char *>(bytes), static_cast<int>(length));
    if (http_header_parse_reply(reply) == 0) mmsh_classify(reply);
    http_header_destroy(reply);
    return 0;
}
