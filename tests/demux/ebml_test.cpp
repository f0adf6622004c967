// EBML readers: numbers, typed values, string bounds, the header check and lace numbers.

#include "demux/ebml.h"

#include <gtest/gtest.h>

#include <string>

#include "stream/stream.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/scripted_stream.h"

namespace {
// The result owns its stream, so assigning a new one to the same variable releases the one before.
// Bytes that include a zero must come as a std::string built with a length, since a plain literal
// would end at the first zero.
StreamPtr memory(const std::string &bytes) {
    return StreamPtr(stream_from_memory(bytes.data(), static_cast<int>(bytes.size())));
}
}  // namespace

// The zero bits ahead of the first set bit tell how many bytes follow the first, and that marker
// bit is not part of the value: 0x40 0x02 is two bytes with the value 2. When all value bits are
// set the size is unknown. That gives the same result as a broken size, but with a length
// reported, which is how the two are told apart.
TEST(Ebml, SizesAndTheirLengths) {
    struct Case {
        std::string bytes;
        uint64_t size;
        int length;  // 0: none reported
    } cases[] = {
        {"\x81", 1, 1},
        {std::string("\x40\x02", 2), 2, 2},
        {"\xFF", ebml_uint_invalid, 1},                              // unknown
        {"\x7F\xFF", ebml_uint_invalid, 2},                          // unknown
        {"\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", ebml_uint_invalid, 8},  // unknown
        {std::string("\x00", 1), ebml_uint_invalid, 0},              // invalid
        {"", ebml_uint_invalid, 0},                                  // end of data
        {std::string("\x10\x00\x00\x05", 4), 5, 4},
    };
    for (const Case &c : cases) {
        auto s = memory(c.bytes);
        int length = 0;
        EXPECT_EQ(ebml_get_size(s.get(), &length), c.size) << testing::PrintToString(c.bytes);
        EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    }
}

// Unlike a size, an ID keeps its marker bit in the value. 0x0F has four leading zero bits and
// would need five bytes, one more than an ID may have.
TEST(Ebml, IdsKeepTheirMarker) {
    auto s = memory("\x1A\x45\xDF\xA3");
    int length = 0;
    EXPECT_EQ(ebml_get_id(s.get(), &length), 0x1A45DFA3u);
    EXPECT_EQ(length, 4);
    s = memory("\x0F");
    length = 0;
    EXPECT_EQ(ebml_get_id(s.get(), &length), ebml_id_invalid);
    EXPECT_EQ(length, 0);
    s = memory("");
    // The length may be left out by passing null.
    EXPECT_EQ(ebml_get_id(s.get(), nullptr), ebml_id_invalid);
}

TEST(Ebml, TypedValues) {
    uint64_t length = 0;
    auto s = memory(std::string("\x80", 1));  // unsigned of size 0 is an error, not 0
    EXPECT_EQ(ebml_get_unsigned(s.get(), &length), ebml_uint_invalid);
    // The size announces nine bytes, more than 64 bits hold. All nine are present, so it is the
    // size that is refused and not a lack of data.
    s = memory(std::string(1, '\x89') + std::string(9, '\x01'));
    EXPECT_EQ(ebml_get_unsigned(s.get(), &length), ebml_uint_invalid);
    EXPECT_EQ(stream_position(s.get()), 1);  // stopped after the size field
    s = memory("\x82\x01\x02");
    EXPECT_EQ(ebml_get_unsigned(s.get(), &length), 0x102u);
    // The length counts the size field too: one byte of size and two of data.
    EXPECT_EQ(length, 3u);
    // The sign comes from the top bit of the first data byte, so two bytes FF FE are -2 and not
    // 65534.
    s = memory("\x82\xFF\xFE");
    EXPECT_EQ(ebml_get_signed(s.get(), &length), -2);
    s = memory(std::string("\x84\x3F\x80\x00\x00", 5));
    EXPECT_EQ(ebml_get_float(s.get(), &length), 1.0);
    EXPECT_EQ(length, 5u);
    // Only the four and eight byte forms of a float are shown to be read; three bytes are refused.
    s = memory(std::string("\x83\x3F\x80\x00", 4));
    EXPECT_EQ(ebml_get_float(s.get(), &length), ebml_float_invalid);
    s = memory(std::string("\x88\x40\x09\x21\xFB\x54\x44\x2D\x18", 9));
    EXPECT_DOUBLE_EQ(ebml_get_float(s.get(), &length), 3.141592653589793);
}

TEST(Ebml, TextIsBoundedBeforeAllocation) {
    uint64_t length = 0;
    auto s = memory("\x85hello");
    EXPECT_EQ(ebml_get_text(s.get(), &length, 100), "hello");
    EXPECT_EQ(length, 6u);
    // A size beyond the parent, beyond the stream's end, or cut short by the end: no string.
    s = memory("\x85hello");
    // The text needs 5 bytes, but the caller allows only 4.
    EXPECT_FALSE(ebml_get_text(s.get(), &length, 4));
    s = memory("\x85hell");
    EXPECT_FALSE(ebml_get_text(s.get(), &length, 100));
    s = memory("\x08\xFF\xFF\xFF\xF0" + std::string(8, 'x'));  // claims about 1 TB
    EXPECT_FALSE(ebml_get_text(s.get(), &length, UINT64_MAX));
    // Without a known end the allocation cap still holds.
    ScriptedStreamSetup pipe;
    pipe.type = STREAM_TYPE_STREAM;
    pipe.flags = 0;
    pipe.seek_hook = false;
    // The five-byte size field announces 0x10000000 bytes, 256 MiB, while 64 follow. With
    // UINT64_MAX as the parent's limit and no known end, only the cap can refuse it.
    StreamPtr p(scripted_stream_create(std::string("\x08\x10\x00\x00\x00", 5) + std::string(64, 'x'), pipe));
    EXPECT_FALSE(ebml_get_text(p.get(), &length, UINT64_MAX));
    EXPECT_EQ(stream_position(p.get()), 5);  // refused before reading the data
}

TEST(Ebml, SkipPassesTheData) {
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the escape.
    auto s = memory(
        "\x83"
        "abcX");
    uint64_t length = 0;
    EXPECT_EQ(ebml_skip(s.get(), &length), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(stream_get_byte(s.get()), 'X');
    s = memory(
        "\xFF"
        "abc");
    // An unknown size gives nothing to skip by, so this fails, while data that merely ends early
    // counts as passed.
    EXPECT_EQ(ebml_skip(s.get(), &length), 1);
    s = memory(
        "\x88"
        "ab");  // ends early: still passed
    EXPECT_EQ(ebml_skip(s.get(), &length), 0);
}

TEST(Ebml, HeaderCheck) {
    // Wraps the children in an element with the header's own ID, so a case differs only in what
    // the header holds.
    auto header = [](const std::string &children) { return ebml_element(0x1A45DFA3, children); };
    const std::string version = ebml_uint(0x42F7, 1), id_length = ebml_uint(0x42F2, 4),
                      size_length = ebml_uint(0x42F3, 8), doc = ebml_string(0x4282, "matroska");
    // The three limits are each refused by a single wrong value. A size length of 4 fails although
    // it is smaller than the 8 used elsewhere, so it is not treated as an upper bound.
    struct Case {
        std::string bytes;
        bool accepted;
        int read_version;
    } cases[] = {
        {ebml_header("matroska", 2), true, 2},
        {header(version + doc + ebml_element(0xEC, "\0\0\0")), true, 1},  // a one-byte ID is counted
        {header(ebml_uint(0x42F7, 2) + doc), false, 1},
        {header(ebml_uint(0x42F2, 8) + doc), false, 1},
        {header(ebml_uint(0x42F3, 4) + doc), false, 1},
        {header(version + id_length + size_length), false, 1},  // no document type
        {ebml_element(0x1A45DFA2, doc), false, 0},
        {ebml_element(0x1A45DFA3, ""), false, 1},
        // A child that runs past the header's end fails instead of reading on.
        {ebml_id(0x1A45DFA3) + ebml_size(doc.size() - 2) + doc + std::string(8, '\0'), false, 1},
    };
    for (const Case &c : cases) {
        auto s = memory(c.bytes);
        // Starting from 0 shows how far the check came: it stays 0 when the first ID is not the
        // header's, and is 1 once that ID is accepted, even if the header is then refused.
        int read_version = 0;
        auto type = ebml_check_header(s.get(), &read_version);
        EXPECT_EQ(type.has_value(), c.accepted) << testing::PrintToString(c.bytes);
        if (type) {
            EXPECT_EQ(*type, "matroska");
        }
        EXPECT_EQ(read_version, c.read_version) << testing::PrintToString(c.bytes);
    }
}

// Signed lace numbers are the unsigned value less a bias that depends on the length: 63 for one
// byte, 8191 for two. So 0x81 gives 1 - 63 = -62, and 0x40 0x20 gives 32 - 8191 = -8159.
TEST(Ebml, LaceNumbers) {
    const uint8_t one[] = {0x81};
    const uint8_t two[] = {0x40, 0x20};
    const uint8_t zero[] = {0x00};
    const uint8_t all_ones[] = {0xFF};
    int length = 0;
    EXPECT_EQ(ebml_lace_uvint(one, one + 1, &length), 1u);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(ebml_lace_svint(one, one + 1, &length), -62);
    EXPECT_EQ(ebml_lace_svint(two, two + 2, &length), -8159);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(ebml_lace_uvint(zero, zero + 1, &length), ebml_uint_invalid);
    EXPECT_EQ(ebml_lace_uvint(all_ones, all_ones + 1, &length), ebml_uint_invalid);
    EXPECT_EQ(ebml_lace_svint(all_ones, all_ones + 1, &length), ebml_sint_invalid);
    // A number whose bytes would run past the buffer is invalid.
    EXPECT_EQ(ebml_lace_uvint(two, two + 1, &length), ebml_uint_invalid);
    EXPECT_EQ(ebml_lace_svint(two, two + 1, &length), ebml_sint_invalid);
    // The range is empty although valid bytes lie behind the pointer, so a reader that ignored the
    // end would return 32 here.
    EXPECT_EQ(ebml_lace_uvint(two, two, &length), ebml_uint_invalid);
}
