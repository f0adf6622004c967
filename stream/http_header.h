#pragma once
// HTTP request and reply headers: building a request, collecting and parsing a reply, and
// looking fields up by name. Shared by the HTTP client and MMS over HTTP.

#include <cstddef>
#include <string>
#include <vector>

struct HttpHeader {
    std::string protocol;  // reply: first word of the status line
    std::string method;    // request; empty means "GET"
    std::string uri;       // request target
    int status_code = 0;
    std::string reason;
    int minor_version = 0;            // request: HTTP/1.0 unless set; reply: as read
    std::vector<std::string> fields;  // whole header lines, "Name: value", in order
    std::string search_name;          // of the last http_header_find
    size_t search_cursor = 0;         // where http_header_next_match goes on
    const char *body = nullptr;       // reply: first byte after the blank line, inside raw
    int body_size = 0;
    std::string request_body;  // sent after the request's blank line
    std::string raw;           // request: the serialised request; reply: all bytes received
    int parsed = 0;
};

HttpHeader *http_header_create();
void http_header_destroy(HttpHeader *header);
void http_header_set_uri(HttpHeader *header, const char *uri);
// Appends one header line; the new field count, 0 on failure.
int http_header_add_field(HttpHeader *header, const char *line);
// The value of the first field whose name matches, or null; the search can go on with
// http_header_next_match. The value stays valid until the header changes.
const char *http_header_find(HttpHeader *header, const char *name);
const char *http_header_next_match(HttpHeader *header);
// The new raw size, or -1.
int http_header_append_raw(HttpHeader *header, const void *bytes, int length);
// 1 when the raw bytes hold a blank line ending the header.
int http_header_complete(const HttpHeader *header);
// Serialises the request into raw; its size.
int http_header_build_request(HttpHeader *header);
// 0 parsed (or parsed before), -1 malformed.
int http_header_parse_reply(HttpHeader *header);

// "Authorization: Basic ..." over "user:password" (an empty password when none).
void http_add_basic_auth(HttpHeader *header, const char *user, const char *password);
// The same under another field name ("Proxy-Authorization").
void http_add_basic_auth_field(HttpHeader *header, const char *field_name, const char *user,
                               const char *password);
// Standard Base64 with "=" padding.
std::string http_base64(const void *data, size_t length);
