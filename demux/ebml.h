#pragma once
// EBML, the nested binary element format of Matroska: readers of element IDs, sizes and typed
// values from a byte stream, an element skipper, the EBML header check, and readers of the
// variable-length lace numbers inside a block. The readers keep no state; each reports its
// failure through the error value of its result type.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ByteStream;

constexpr uint32_t ebml_id_invalid = 0xFFFFFFFF;
constexpr uint64_t ebml_uint_invalid = ~0ull;  // also the unknown size
constexpr int64_t ebml_sint_invalid = INT64_MAX;
constexpr double ebml_float_invalid = -1000000000.0;

constexpr uint32_t ebml_id_header = 0x1A45DFA3;
constexpr uint32_t ebml_id_void = 0xEC;

// The ID with its length marker; ebml_id_invalid for a first byte below 0x10 (end of data
// included). *length (may be null) gets the ID's byte count for a valid first byte.
uint32_t ebml_get_id(ByteStream *s, int *length);
// The size; ebml_uint_invalid for a first byte of 0, at end of data and for the unknown size.
// *length gets the size field's byte count for any valid first byte, so an unknown size can be
// told from an invalid one by a length that was written.
uint64_t ebml_get_size(ByteStream *s, int *length);

// Element values read from the size field on. *length gets the size field's bytes plus the data
// size (written as the per-reader notes say).
uint64_t ebml_get_unsigned(ByteStream *s, uint64_t *length);  // 1 to 8 data bytes
int64_t ebml_get_signed(ByteStream *s, uint64_t *length);     // 1 to 8 data bytes
double ebml_get_float(ByteStream *s, uint64_t *length);       // 4 or 8 data bytes; length written last
// A string of data-size bytes. None for an invalid or unknown size, a size of 0xFFFFFFFF or
// more, a size above `limit` (the bytes left in the parent element) or the bytes left in the
// stream when its end is known or the allocation cap, and data cut short by the end of data.
std::optional<std::string> ebml_get_text(ByteStream *s, uint64_t *length, uint64_t limit);
std::optional<std::string> ebml_get_text_utf8(ByteStream *s, uint64_t *length, uint64_t limit);
// Binary data under the same bounds as ebml_get_text, into *data; false when refused or cut
// short. `spare` zero bytes are added behind the data (not counted in the length).
bool ebml_get_binary(ByteStream *s, std::vector<uint8_t> *data, uint64_t *length, uint64_t limit,
                     size_t spare = 0);
// Passes an element's data: 0 when passed (also when the data ends early), 1 for an invalid or
// unknown size field (nothing is skipped).
int ebml_skip(ByteStream *s, uint64_t *length);

// Reads the EBML header at the stream's position: the document type (none on failure and when
// the header has none). *read_version gets 1 once the header's ID and size are accepted, then
// the header's document type read version when it has one. A child that runs past the end of
// the header fails the check.
std::optional<std::string> ebml_check_header(ByteStream *s, int *read_version);

// The most data bytes a reader may take at the stream's position: the bytes left when the
// stream's end is known, and never more than the allocation cap.
uint64_t ebml_data_limit(const ByteStream *s);

// Subtracts a child element's whole length (ID plus size field plus data) from its parent's
// remaining bytes; false when the child runs past the parent.
bool ebml_take_child(uint64_t *remaining, int id_length, uint64_t length);

// The children of one master element, read in order:
//   EbmlMaster m; if (!m.open(s)) fail;
//   while (uint32_t id = m.next()) { if (id == ebml_id_invalid) fail; read or skip, then
//   if (!m.take(length)) fail; }
struct EbmlMaster {
    ByteStream *s = nullptr;
    uint64_t size = 0;       // data bytes
    uint64_t remaining = 0;  // data bytes not yet read
    int id_length = 0;       // of the child just read
    int size_length = 0;     // of the master's size field

    // Reads the size field that follows the master's ID; false for an invalid or unknown size.
    bool open(ByteStream *stream);
    // Opens the child just read, itself a master, and charges its whole length to this one;
    // false when its size is invalid or it runs past this element.
    bool open_child(EbmlMaster *child) {
        return child->open(s) && take(static_cast<uint64_t>(child->size_length) + child->size);
    }
    // The next child's ID; 0 when the element is used up, ebml_id_invalid when unreadable.
    uint32_t next();
    // Accounts the child just read, whose reader reported `length`; false when it ran past.
    bool take(uint64_t length) { return ebml_take_child(&remaining, id_length, length); }
    // Bound for a string or binary child's data.
    uint64_t child_limit() const { return remaining - static_cast<uint64_t>(id_length); }
};

// Lace numbers in a buffer that ends at `end`; a number that would run past it is invalid.
// *length gets the number's byte count (the unsigned form writes it unless the first byte is 0
// or missing, the signed form only on success).
uint64_t ebml_lace_uvint(const uint8_t *p, const uint8_t *end, int *length);
int64_t ebml_lace_svint(const uint8_t *p, const uint8_t *end, int *length);
