/*
 * Feeds hand-built MPEG-4 elementary stream descriptors to esds_parse and compares the result with
 * a table. The rows go from a typical AAC descriptor to truncated, padded and oddly tagged ones,
 * which fixes what the parser tolerates. A second test reads the remaining fields from the table's
 * first row, so that row has to stay first. Each parse is followed by esds_free, also when it
 * failed.
 */
#include "demux/esds.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

struct EsdsCase {
    const char *name;
    // In the first row, tag 3 with length 25 holds ES id 1 and a flags byte. Tag 4 with length 17
    // holds the object type, the stream type, three more bytes and two four-byte rates. Tag 5
    // brings the decoder's bytes and tag 6 the SL configuration. Lengths carry seven bits per
    // byte, so 0x80 0x80 0x80 0x19 is 25 just as 0x19 is.
    std::vector<uint8_t> payload;
    int result;
    int object_type;
    // The whole byte as it stands in the payload, with no bits shifted out.
    int stream_type;
    // The announced length counts even where the payload ends sooner: 4 announced with 2 present
    // gives 4 bytes, the last two zero.
    std::vector<uint8_t> decoder_specific;  // with its announced length
    int sl_length;
};

// Version and flags, then the tags.
const EsdsCase cases[] = {
    {"typical AAC",
     bytes({0, 0, 0,    0,    0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0,    0,   0,
            0, 0, 0x12, 0x34, 0,    0,    0x56, 0x78, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02}),
     0, 0x40, 0x15, bytes({0x12, 0x10}), 1},
    {"padded four-byte lengths",
     bytes({0,    0,    0,    0,    0x03, 0x80, 0x80, 0x80, 0x19, 0x00, 0x01, 0x00, 0x04,
            0x80, 0x80, 0x80, 0x11, 0x40, 0x15, 0,    0,    0,    0,    0,    0,    0,
            0,    0,    0,    0,    0x05, 0x80, 0x80, 0x80, 0x02, 0x11, 0x90}),
     0, 0x40, 0x15, bytes({0x11, 0x90}), 0},
    {"a fourth length byte with its top bit set ends the length",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0,    0,   0,
            0, 0, 0, 0, 0,    0,    0,    0,    0x05, 0x80, 0x80, 0x80, 0x82, 0xAA, 0xBB}),
     0, 0x40, 0x15, bytes({0xAA, 0xBB}), 0},
    {"a URL flag's length byte is taken as the next tag",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x40, 0x05, 'h', 'e', 'l', 'l', 'o', 0x04, 0x11, 0x40, 0x15}),
     1,
     0,
     0,
     {},
     0},
    {"a URL of length 4 happens to read as a decoder configuration",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x40, 0x04, 0x0D, 0x6B, 0x15,
            0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0}),
     0,
     0x6B,
     0x15,
     {},
     0},
    {"a payload ending after the bit rates",
     bytes(
         {0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
     0,
     0x40,
     0x15,
     {},
     0},
    {"an ES descriptor shorter than 20 bytes",
     bytes({0, 0, 0, 0, 0x03, 0x13, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15}),
     1,
     0,
     0,
     {},
     0},
    {"no ES descriptor tag: the ES id follows at once",
     bytes({0, 0, 0, 0, 0x07, 0x00, 0x01, 0x04, 0x11, 0x20, 0x11, 0,   0,
            0, 0, 0, 0, 0,    0,    0,    0,    0,    0x05, 0x01, 0x77}),
     0, 0x20, 0x11, bytes({0x77}), 0},
    {"no decoder configuration tag",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x05, 0x11}),
     1,
     0,
     0,
     {},
     0},
    {"a decoder configuration under 15 bytes has no specific information",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x0E, 0x40, 0x15, 0,
            0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0,    0x05, 0x01, 0x77}),
     0,
     0x40,
     0x15,
     {},
     0},
    {"specific information running past the payload is zero-filled",
     bytes({0, 0, 0, 0, 0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0,
            0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0x05, 0x04, 0x12, 0x10}),
     0, 0x40, 0x15, bytes({0x12, 0x10, 0, 0}), 0},
};
}  // namespace

TEST(Esds, ParsesTheDescriptorTable) {
    for (const EsdsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EsdsInfo info;
        EXPECT_EQ(esds_parse(c.payload.data(), c.payload.size(), &info), c.result);
        // On failure the fields are not compared, so the zeros in those rows are not expected
        // values.
        if (c.result == 0) {
            EXPECT_EQ(info.object_type, c.object_type);
            EXPECT_EQ(info.stream_type, c.stream_type);
            EXPECT_EQ(info.decoder_specific_length, c.decoder_specific.size());
            EXPECT_EQ(info.decoder_specific, c.decoder_specific);
            EXPECT_EQ(info.sl_config_length, c.sl_length);
        }
        esds_free(&info);
    }
}

TEST(Esds, KeepsTheRatesAndIds) {
    // The values below belong to this row: the rates are the big-endian bytes 00 00 12 34 and 00
    // 00 56 78.
    const EsdsCase &aac = cases[0];
    EsdsInfo info;
    ASSERT_EQ(esds_parse(aac.payload.data(), aac.payload.size(), &info), 0);
    EXPECT_EQ(info.es_id, 1);
    EXPECT_EQ(info.max_bitrate, 0x1234u);
    EXPECT_EQ(info.avg_bitrate, 0x5678u);
    EXPECT_EQ(info.sl_config, bytes({0x02}));
    esds_free(&info);
    // Freeing also empties the byte vector, so the struct keeps nothing of the old descriptor.
    EXPECT_TRUE(info.decoder_specific.empty());
}

TEST(Esds, EmptyPayloadIsNotUsable) {
    EsdsInfo info;
    // With a length of 0 the null pointer must not be read, and a payload without even version and
    // flags is reported as a failure.
    EXPECT_EQ(esds_parse(nullptr, 0, &info), 1);
    esds_free(&info);
}
