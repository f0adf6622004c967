/*
 * Checks how ASF objects are found and walked in a byte buffer. An object is a 16-byte GUID, an
 * 8-byte little-endian size that counts this 24-byte head too, and then the content. The helpers
 * build such objects, with right or wrong sizes, and lay them end to end for the search and the
 * walk.
 */
#include "base/asf_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {
// size is what the head claims and content_bytes is what really follows, so they can disagree:
// size 100 with 10 content bytes claims 100 but is 34 long.
std::vector<uint8_t> object(const AsfGuid &guid, uint64_t size, size_t content_bytes) {
    std::vector<uint8_t> out(guid.begin(), guid.end());
    for (int i = 0; i < 8; i++) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.resize(out.size() + content_bytes, 0xEE);
    return out;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
}  // namespace

TEST(AsfObjects, GuidsAreStoredWithTheFirstThreeGroupsLittleEndian) {
    const AsfGuid expected = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    EXPECT_EQ(asf_guid_header, expected);
    // The stream type constants are the first four GUID bytes read as a little-endian number.
    EXPECT_EQ(read_le32(asf_guid_audio_media.data()), asf_stream_type_audio);
    EXPECT_EQ(read_le32(asf_guid_video_media.data()), asf_stream_type_video);
    EXPECT_EQ(read_le32(asf_guid_audio_spread.data()), asf_error_correction_spread);
}

TEST(AsfObjects, FindGivesTheContentOfTheFirstMatchFromTheStart) {
    const auto buffer = joined({object(asf_guid_data, 30, 6), object(asf_guid_file_properties, 40, 16),
                                object(asf_guid_file_properties, 40, 16)});
    const int length = static_cast<int>(buffer.size());
    const uint8_t *guid = asf_guid_file_properties.data();
    // The first match starts at 30 and its content follows the 24-byte head. A search from 31
    // misses it and finds the next one at 30 + 40 = 70. A negative start counts as 0.
    EXPECT_EQ(asf_find_object(buffer.data(), guid, 0, length), 30 + 24);
    EXPECT_EQ(asf_find_object(buffer.data(), guid, 31, length), 70 + 24);
    EXPECT_EQ(asf_find_object(buffer.data(), guid, 71, length), -1);
    EXPECT_EQ(asf_find_object(buffer.data(), guid, -5, length), 30 + 24);
    // A GUID too close to the end to have a size after it is not found.
    EXPECT_EQ(asf_find_object(buffer.data(), guid, 0, 30 + 19), -1);
}

TEST(AsfObjects, WalkVisitsWholeObjectsAndStopsAtABrokenSize) {
    const auto good =
        joined({object(asf_guid_file_properties, 30, 6), object(asf_guid_stream_properties, 24, 0)});
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool whole;
        int visited;
    };
    // Fewer than 24 bytes left cannot hold a head, so a tail of 23 ends the walk normally. A size
    // below 24 or beyond the buffer makes it fail, but the objects before it have already been
    // visited.
    const Case cases[] = {
        {"two objects", good, true, 2},
        {"short tail ignored", joined({good, std::vector<uint8_t>(23, 0)}), true, 2},
        {"size below its head", joined({good, object(asf_guid_data, 23, 0)}), false, 2},
        {"size past the end", joined({good, object(asf_guid_data, 100, 10)}), false, 2},
        {"zero size", joined({object(asf_guid_data, 0, 40)}), false, 0},
        {"empty", {}, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        bool whole =
            asf_walk_objects(c.bytes.data(), 0, c.bytes.size(), [&](const uint8_t *at, uint64_t size) {
                seen.emplace_back(static_cast<uint64_t>(at - c.bytes.data()), size);
            });
        EXPECT_EQ(whole, c.whole);
        ASSERT_EQ(static_cast<int>(seen.size()), c.visited);
        if (c.visited == 2) {
            EXPECT_EQ(seen[1], (std::pair<uint64_t, uint64_t>{30, 24}));
        }
    }
}
