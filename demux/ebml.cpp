// EBML element readers over a byte stream, the header check, and the lace-number readers.

#include "demux/ebml.h"

extern "C" {
#include <libavutil/intfloat.h>
}

#include <algorithm>
#include <cstring>

#include "base/checked.h"
#include "stream/stream.h"

namespace {
// Decodes EBML's variable-length IDs and sizes, and the typed values behind them, from a
// forward-reading byte stream. A reader of an element's value starts at the size field, just after
// the ID, and reports the size field plus the data as its length. ebml_take_child adds the ID's
// bytes to that length and charges the sum to the parent, which is how the header check and
// EbmlMaster know where an element ends. The lace readers decode the same number format from
// memory, with the buffer's end as their bound.
constexpr uint32_t id_read_version = 0x42F7;
constexpr uint32_t id_max_id_length = 0x42F2;
constexpr uint32_t id_max_size_length = 0x42F3;
constexpr uint32_t id_doc_type = 0x4282;
constexpr uint32_t id_doc_type_read_version = 0x4285;

// Byte count of a number by its first byte's highest set bit among the `bits` top bits; 0 when
// none is set (or the byte is the end-of-data value).
int number_length(int first, int bits) {
    if (first <= 0 || first > 0xFF) return 0;
    // 0x42 has its highest bit at 0x40, so n is 2; 0x1A has it at 0x10, so n is 4. With `bits` 4,
    // a byte such as 0x08 matches nothing and gives 0.
    for (int n = 1; n <= bits; n++)
        if (first & (0x100 >> n)) return n;
    return 0;
}

// Size field and data-size check shared by the value readers: the data size, or nullopt when
// the size field is invalid or unknown. *field gets the size field's byte count.
std::optional<uint64_t> read_data_size(ByteStream *s, int *field) {
    int n = 0;
    uint64_t size = ebml_get_size(s, &n);
    if (size == ebml_uint_invalid) return std::nullopt;
    *field = n;
    return size;
}

// A size field of one byte announcing 4 data bytes reports 5. The ID is left out because these
// readers never see it.
void report(uint64_t *length, int field, uint64_t size) {
    if (length) *length = static_cast<uint64_t>(field) + size;
}

// The data size of a string or binary element when it may be read, else nullopt.
std::optional<uint64_t> bounded_data_size(ByteStream *s, uint64_t *length, uint64_t limit) {
    int field = 0;
    auto size = read_data_size(s, &field);
    // This refusal comes before the report, so *length stays unwritten; a refusal by the limits
    // below comes after it and leaves the length set.
    if (!size || *size >= 0xFFFFFFFFu) return std::nullopt;
    report(length, field, *size);
    if (*size > limit || *size > ebml_data_limit(s)) return std::nullopt;
    return size;
}
}  // namespace

uint32_t ebml_get_id(ByteStream *s, int *length) {
    int first = stream_get_byte(s);
    int n = number_length(first, 4);
    if (n == 0) return ebml_id_invalid;
    if (length) *length = n;
    // The marker bit stays in the value, unlike in a size: the bytes 42 F7 give 0x42F7, the form
    // in which the ID constants are written.
    uint32_t value = static_cast<uint32_t>(first);
    for (int i = 1; i < n; i++) value = value << 8 | static_cast<uint8_t>(stream_get_byte(s));
    return value;
}

uint64_t ebml_get_size(ByteStream *s, int *length) {
    int first = stream_get_byte(s);
    int n = number_length(first, 8);
    if (n == 0) return ebml_uint_invalid;
    if (length) *length = n;
    // The marker bit is masked off: for 40 7F, n is 2, the marker is 0x40 and the value is 127.
    int marker = 0x100 >> n;
    uint64_t value = static_cast<uint64_t>(first & (marker - 1));
    // Counts the bytes whose value bits are all set; n of them mean the unknown size, as in FF or
    // 7F FF. In an eight-byte size the first byte is 01 and has no value bits, so it counts as all
    // ones.
    int all_ones = value == static_cast<uint64_t>(marker - 1) ? 1 : 0;
    for (int i = 1; i < n; i++) {
        int byte = stream_get_byte(s);
        if (byte == 0xFF) all_ones++;
        value = value << 8 | static_cast<uint8_t>(byte);
    }
    if (all_ones == n) return ebml_uint_invalid;
    return value;
}

uint64_t ebml_get_unsigned(ByteStream *s, uint64_t *length) {
    int field = 0;
    auto size = read_data_size(s, &field);
    // Empty data is refused rather than read as zero, and more than 8 bytes would not fit the
    // result. Only the size field has been consumed by then.
    if (!size || *size == 0 || *size > 8) return ebml_uint_invalid;
    report(length, field, *size);
    uint64_t value = 0;
    for (uint64_t i = 0; i < *size; i++) value = value << 8 | static_cast<uint8_t>(stream_get_byte(s));
    return value;
}

int64_t ebml_get_signed(ByteStream *s, uint64_t *length) {
    int field = 0;
    auto size = read_data_size(s, &field);
    if (!size || *size == 0 || *size > 8) return ebml_sint_invalid;
    report(length, field, *size);
    uint8_t first = static_cast<uint8_t>(stream_get_byte(s));
    // Sign extension: a set top bit fills the upper bytes with ones before the rest is shifted in.
    // FF alone gives -1, and FF 38 gives -200.
    uint64_t value = (first & 0x80) ? ~0ull << 8 | first : first;
    for (uint64_t i = 1; i < *size; i++) value = value << 8 | static_cast<uint8_t>(stream_get_byte(s));
    return static_cast<int64_t>(value);
}

double ebml_get_float(ByteStream *s, uint64_t *length) {
    int field = 0;
    auto size = read_data_size(s, &field);
    if (!size || (*size != 4 && *size != 8)) return ebml_float_invalid;
    double value;
    // The big-endian bytes are the number's bit pattern, not an integer to convert: 3F 80 00 00 is
    // 1.0.
    if (*size == 4)
        value = av_int2float(stream_get_be32(s));
    else
        value = av_int2double(stream_get_be64(s));
    report(length, field, *size);
    return value;
}

std::optional<std::string> ebml_get_text(ByteStream *s, uint64_t *length, uint64_t limit) {
    auto size = bounded_data_size(s, length, limit);
    if (!size) return std::nullopt;
    std::string text(*size, '\0');
    int count = stream_get_bytes(s, text.data(), static_cast<int>(*size));
    if (static_cast<uint64_t>(count) != *size) return std::nullopt;
    // The file's string may hold NULs of its own; it ends at the first one, as a C string would.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::optional<std::string> ebml_get_text_utf8(ByteStream *s, uint64_t *length, uint64_t limit) {
    return ebml_get_text(s, length, limit);
}

bool ebml_get_binary(ByteStream *s, std::vector<uint8_t> *data, uint64_t *length, uint64_t limit,
                     size_t spare) {
    auto size = bounded_data_size(s, length, limit);
    if (!size) return false;
    data->assign(*size + spare, 0);
    int count = stream_get_bytes(s, data->data(), static_cast<int>(*size));
    if (static_cast<uint64_t>(count) != *size) {
        // Data cut short is not handed on in part, though *length has already been written.
        data->clear();
        return false;
    }
    data->resize(*size + spare);
    return true;
}

int ebml_skip(ByteStream *s, uint64_t *length) {
    int field = 0;
    auto size = read_data_size(s, &field);
    if (!size) return 1;
    // The declared size is reported, not the bytes really passed, so the parent's accounting still
    // refuses an oversized child.
    report(length, field, *size);
    // An element larger than a signed 64-bit skip passes everything there is.
    stream_skip_bytes(s, static_cast<int64_t>(std::min<uint64_t>(*size, INT64_MAX)));
    return 0;
}

std::optional<std::string> ebml_check_header(ByteStream *s, int *read_version) {
    if (ebml_get_id(s, nullptr) != ebml_id_header) return std::nullopt;
    int field = 0;
    uint64_t remaining = ebml_get_size(s, &field);
    if (remaining == ebml_uint_invalid) return std::nullopt;
    if (read_version) *read_version = 1;
    if (remaining == 0) return std::nullopt;

    std::optional<std::string> doc_type;
    while (remaining > 0) {
        int id_length = 0;
        uint32_t id = ebml_get_id(s, &id_length);
        if (id == ebml_id_invalid) return std::nullopt;
        uint64_t length = 0;
        if (id == id_read_version || id == id_max_id_length || id == id_max_size_length) {
            uint64_t value = ebml_get_unsigned(s, &length);
            // The values must match exactly, 4 and 8 being the longest ID and size these readers
            // decode. A failed read gives ebml_uint_invalid, which equals none of them, so it is
            // refused here too.
            uint64_t wanted = id == id_read_version ? 1 : id == id_max_id_length ? 4 : 8;
            if (value != wanted) return std::nullopt;
        } else if (id == id_doc_type) {
            // Of several document types the last one read is returned, since the loop goes on to
            // the header's end.
            doc_type = ebml_get_text(s, &length, remaining - static_cast<uint64_t>(id_length));
            if (!doc_type) return std::nullopt;
        } else if (id == id_doc_type_read_version) {
            uint64_t value = ebml_get_unsigned(s, &length);
            if (value == ebml_uint_invalid) return std::nullopt;
            if (read_version) *read_version = static_cast<int>(static_cast<uint32_t>(value));
        } else if (ebml_skip(s, &length) != 0) {
            return std::nullopt;
        }
        // The child 42 F7 81 01 has an ID of 2 bytes and a length of 2, so it takes 4 from the
        // remaining bytes. The loop ends only when the children fill the header exactly.
        if (!ebml_take_child(&remaining, id_length, length)) return std::nullopt;
    }
    return doc_type;
}

uint64_t ebml_data_limit(const ByteStream *s) {
    uint64_t limit = max_untrusted_alloc;
    if (s->end_pos > 0) {
        // A position at or past the known end leaves a limit of 0, so only empty data passes.
        int64_t left = s->end_pos - stream_position(s);
        limit = std::min<uint64_t>(limit, left > 0 ? static_cast<uint64_t>(left) : 0);
    }
    return limit;
}

bool ebml_take_child(uint64_t *remaining, int id_length, uint64_t length) {
    uint64_t whole;
    // The sum is checked for overflow because the length comes from the file; a wrapped sum could
    // look small enough to fit. On failure *remaining is unchanged.
    if (!checked_add(static_cast<uint64_t>(id_length), length, &whole) || whole > *remaining) return false;
    *remaining -= whole;
    return true;
}

uint64_t ebml_lace_uvint(const uint8_t *p, const uint8_t *end, int *length) {
    if (p >= end) return ebml_uint_invalid;
    int n = number_length(p[0], 8);
    if (n == 0) return ebml_uint_invalid;
    if (length) *length = n;
    // The whole number must lie in the buffer before its later bytes are touched.
    if (end - p < n) return ebml_uint_invalid;
    int marker = 0x100 >> n;
    uint64_t value = static_cast<uint64_t>(p[0] & (marker - 1));
    int all_ones = value == static_cast<uint64_t>(marker - 1) ? 1 : 0;
    for (int i = 1; i < n; i++) {
        if (p[i] == 0xFF) all_ones++;
        value = value << 8 | p[i];
    }
    if (all_ones == n) return ebml_uint_invalid;
    return value;
}

// Signed numbers are stored with an offset of 2^(7n-1) - 1, which is 63 for one byte: 80 gives
// -63, BF gives 0 and FE gives 63.
int64_t ebml_lace_svint(const uint8_t *p, const uint8_t *end, int *length) {
    int n = 0;
    uint64_t value = ebml_lace_uvint(p, end, &n);
    if (value == ebml_uint_invalid) return ebml_sint_invalid;
    if (length) *length = n;
    // value < 2^56, so the difference fits a signed 64-bit number.
    return static_cast<int64_t>(value) - ((int64_t{1} << (7 * n - 1)) - 1);
}

bool EbmlMaster::open(ByteStream *stream) {
    s = stream;
    size_length = 0;
    // After a failure both fields hold the invalid value, so next() must not be called then.
    size = remaining = ebml_get_size(s, &size_length);
    return size != ebml_uint_invalid;
}

// Reading the ID does not lower `remaining`; take() or open_child() charges it together with the
// child's data, and must follow before the next call. The 0 for a finished element cannot be
// confused with an ID, whose first byte is never zero.
uint32_t EbmlMaster::next() {
    if (remaining == 0) return 0;
    id_length = 0;
    return ebml_get_id(s, &id_length);
}
