#pragma once
// URLs as the network drivers see them: escaped once into a normal form, then split into the
// parts the HTTP, MMS and PNM clients read.

#include <cstddef>
#include <string>
#include <string_view>

struct UrlRecord {
    char *url;       // the whole URL after escaping
    char *protocol;  // before "://" (or "sip")
    char *host;      // an IPv6 address without its brackets
    char *file;      // path and query after the host, always from a "/"; "/" when there is none
    int port;        // 0 when absent
    char *username;  // null when there is no user part; decoded, as are the password's escapes
    char *password;  // null when the user part has no ":"
};

// Longest text url_parse accepts: three times it plus one still fits a 32-bit size.
constexpr size_t url_max_length = 1431655764;

// Null for no text, an over-long text, a text with neither "://" nor a leading "sip:" (a "/" or
// "?" before the "://" puts it in a path or a query), a host url_malformation names, a port
// url_port_number refuses, or when memory runs out. The user part ends at the authority's last "@". A
// fragment ("#") is left out of every part. Free the record with url_destroy.
UrlRecord *url_parse(const char *text);
void url_destroy(UrlRecord *url);

// The port of a URL that url_parse refuses for it, as written; empty when there is none such.
std::string url_unusable_port(const char *text);
// Why url_parse refuses the host of a URL ("the URL has no host", "the IPv6 address has no
// closing ]", "the host is malformed"); empty when it does not.
std::string url_malformation(const char *text);

// A port as a URL writes it: 1-65535 in decimal digits; 0 for an empty text (the scheme's
// default); -1 for anything else (letters, a sign, blanks, 0, past 65535), which no connection
// uses: a number taken from the front of it, or modulo 65536, would reach another server.
int url_port_number(std::string_view text);
// The line that refuses a port url_port_number does not take, the port named as written.
std::string url_port_refusal(std::string_view text);

// A user name or password as a URL writes it: ":", "@", "/", "%" and the like go escaped.
std::string url_credential_text(std::string_view text);

// `destination` must hold 3 * strlen(source) + 1 bytes.
void url_escape(char *destination, const char *source);
// `destination` must hold strlen(source) + 1 bytes.
void url_unescape(char *destination, const char *source);

// A record's file (or whole URL) as a request sends it: the record keeps bytes above "~" as they
// are, which no request line may carry raw; they, and any other byte a request target does not
// allow, go as escapes, while the escapes it holds stay as they are.
std::string url_request_target(std::string_view text);

// A reference resolved against a base URL as RFC 3986 says (dot segments removed, "//host"
// naming another host), without its fragment. A record's "sip:" URL reads as one with "//".
std::string url_resolve(std::string_view base, std::string_view reference);

// Replaces the record in *slot by the record of `location` resolved against it (the old one is
// freed in every case) and returns the new one, or null when the result does not parse.
UrlRecord *url_resolve_redirect(UrlRecord **slot, const char *location);

// The text with its scheme in lower case: schemes are case-insensitive ("HTTP://" is "http://").
std::string url_scheme_lowered(std::string_view text);

// The value of the text's leading decimal digits (after blanks and a sign), held to the int
// range; 0 when there are none.
int url_leading_number(const char *text);
