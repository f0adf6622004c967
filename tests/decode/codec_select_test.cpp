/*
 * Checks how a FourCC or wave format tag is looked up in the global video and audio codec tables.
 * codec_tables_init picks the tables for the current device_model, codec_find_video and
 * codec_find_audio search them from the entry after a given start, and tried marks are flag bits
 * set by name. All of this is process-wide state, so the fixture sets the model before it builds
 * tables and restores both after each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "decode/codec_tables.h"
#include "decode/device_model.h"

namespace {
class CodecSelectTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // A test may leave the globals pointing at its own local array or at nothing; building the
        // tables again replaces those pointers before the next test.
        device_model = -1;
        codec_tables_init();
    }
    static void use_model(int model) {
        // The model comes first, because codec_tables_init goes by it when it chooses the tables.
        device_model = model;
        codec_tables_init();
    }
};

// Put into the map variable before each lookup, so a search that writes nothing can be told from
// one that writes a value.
constexpr uint32_t untouched = 0xdeadbeef;

bool all_flags_clear(const CodecTable &table) {
    for (int i = 0; i < table.count; ++i) {
        if (table.entries[i].flags != 0) return false;
    }
    return true;
}
}  // namespace

TEST_F(CodecSelectTest, VideoLookupsByModel) {
    // Codes are compared with their case: "divx" is found and "DIVx" is not. An entry may rewrite
    // the code it was found by, as "DIV1" to "divx" or "BLZ0" to "DX50", and the map then holds
    // the rewritten one.
    struct Case {
        int model;
        uint32_t wanted;
        int start;  // index of the start entry, -1 for none
        // Takes the entry right after start without comparing codes, so the map stays unwritten:
        // model 1 with start 1 gives "h264" for FLV1, although "flv" lists it further down. After
        // the last entry, 4 on model 1 and 6 on model 3, even this finds nothing.
        int force;
        const char *name;  // null: no entry
        const char *driver;
        uint32_t map;
    } cases[] = {
        {1, fourcc("XVID"), -1, 0, "mpeg4", "avdec", fourcc("XVID")},
        {3, fourcc("XVID"), -1, 0, "mpeg4", "mpeg4d", fourcc("XVID")},
        {6, fourcc("XVID"), -1, 0, "mpeg4", "mpeg4d", fourcc("XVID")},
        {7, fourcc("XVID"), -1, 0, "mpeg4", "avdec", fourcc("XVID")},
        {1, fourcc("DIV1"), -1, 0, "mpeg4", "avdec", fourcc("divx")},
        {3, fourcc("div1"), -1, 0, "mpeg4", "mpeg4d", fourcc("divx")},
        {7, fourcc("BLZ0"), -1, 0, "mpeg4", "avdec", fourcc("DX50")},
        {1, fourcc("VP6F"), -1, 0, nullptr, nullptr, untouched},
        {3, fourcc("VP6F"), -1, 0, "vp6f", "avdec", fourcc("VP6F")},
        {6, fourcc("VP6F"), -1, 0, "vp6f", "avdec", fourcc("VP6F")},
        {7, fourcc("VP6F"), -1, 0, nullptr, nullptr, untouched},
        {7, fourcc("VP62"), -1, 0, nullptr, nullptr, untouched},
        {1, fourcc("FLV1"), -1, 0, "flv", "avdec", fourcc("FLV1")},
        {3, 0x10000005, -1, 0, "h264", "avdec", 0x10000005},
        {1, fourcc("WMV3"), -1, 0, "wmv", "wmvd", fourcc("WMV3")},
        {1, fourcc("divx"), -1, 0, "mpeg4", "avdec", fourcc("divx")},
        {1, fourcc("DIVx"), -1, 0, nullptr, nullptr, untouched},
        // Resuming after the previous hit.
        {1, fourcc("XVID"), 1, 0, nullptr, nullptr, untouched},
        {1, fourcc("FLV1"), 4, 0, nullptr, nullptr, untouched},
        {3, fourcc("FLV1"), 6, 0, nullptr, nullptr, untouched},
        {1, fourcc("FLV1"), 0, 0, "flv", "avdec", fourcc("FLV1")},
        // Forced: the next entry whatever it lists.
        {1, fourcc("ABCD"), -1, 1, "rv8/9/10", "realvideo", untouched},
        {1, fourcc("ABCD"), 0, 1, "mpeg4", "avdec", untouched},
        {3, fourcc("ABCD"), 5, 1, "vp6f", "avdec", untouched},
        {1, fourcc("FLV1"), 1, 1, "h264", "avdec", untouched},
        {1, fourcc("FLV1"), 4, 1, nullptr, nullptr, untouched},
        {3, fourcc("ABCD"), 6, 1, nullptr, nullptr, untouched},
    };
    for (const Case &c : cases) {
        use_model(c.model);
        // Resolved after use_model, since the index refers to the table chosen for this model.
        const CodecEntry *start = c.start < 0 ? nullptr : &codec_table_video.entries[c.start];
        uint32_t map = untouched;
        CodecEntry *found = codec_find_video(c.wanted, &map, start, c.force);
        SCOPED_TRACE(testing::Message() << "model " << c.model << " fourcc 0x" << std::hex << c.wanted
                                        << " start " << std::dec << c.start << " force " << c.force);
        if (!c.name) {
            // The message is evaluated only when the check fails, and then `found` is not null.
            EXPECT_EQ(found, nullptr) << found->name;
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->name, c.name);
            EXPECT_STREQ(found->driver, c.driver);
        }
        EXPECT_EQ(map, c.map);
        // The map pointer is optional, and leaving it out must not change the hit.
        EXPECT_EQ(codec_find_video(c.wanted, nullptr, start, c.force), found);
    }
}

TEST_F(CodecSelectTest, AudioLookups) {
    // None of these entries rewrites its code, so a hit writes the wanted value itself into the
    // map. Case counts here too: "MP3 " is listed and "mp3 " is not.
    struct Case {
        uint32_t wanted;
        const char *name;
        const char *driver;
    } cases[] = {
        {0x55, "mp3", "mp3d"},      {0x0, "pcm", "pcm"},
        {0x1, "pcm", "pcm"},        {fourcc("MP3 "), "mp3", "mp3d"},
        {0xff, "aac", "aacd"},      {fourcc("sowt"), "pcm", "pcm"},
        {0x161, "wma", "wmad"},     {fourcc("cook"), "cook", "realaudio"},
        {0x2000, nullptr, nullptr}, {fourcc("mp3 "), nullptr, nullptr},
    };
    // Model 3 uses another video table than 1 and 7, while the audio answers must be the same on
    // all three.
    for (int model : {1, 3, 7}) {
        use_model(model);
        for (const Case &c : cases) {
            uint32_t map = untouched;
            CodecEntry *found = codec_find_audio(c.wanted, &map, nullptr, 0);
            if (!c.name) {
                EXPECT_EQ(found, nullptr) << std::hex << c.wanted;
                EXPECT_EQ(map, untouched);
                continue;
            }
            ASSERT_NE(found, nullptr) << std::hex << c.wanted;
            EXPECT_STREQ(found->name, c.name);
            EXPECT_STREQ(found->driver, c.driver);
            EXPECT_EQ(map, c.wanted);
        }
    }
}

TEST_F(CodecSelectTest, TriedMarksSetAndClearPerTable) {
    use_model(3);
    codec_mark_tried("h264", 0);
    codec_mark_tried("pcm", 1);
    // A name that no entry carries is ignored; the loop below shows that it marked nothing.
    codec_mark_tried("absent", 0);
    for (int i = 0; i < codec_table_video.count; ++i) {
        const CodecEntry &entry = codec_table_video.entries[i];
        EXPECT_EQ((entry.flags & codec_flag_tried) != 0, std::strcmp(entry.name, "h264") == 0) << entry.name;
    }
    // Index 4 is the "pcm" row, so this number has to follow if the audio table is reordered.
    EXPECT_NE(codec_table_audio.entries[4].flags & codec_flag_tried, 0);

    // The argument picks the table, 0 for video and 1 for audio; clearing one must leave the marks
    // of the other.
    codec_clear_tried(0);
    EXPECT_TRUE(all_flags_clear(codec_table_video));
    EXPECT_FALSE(all_flags_clear(codec_table_audio));
    codec_clear_tried(1);
    EXPECT_TRUE(all_flags_clear(codec_table_audio));

    // Marks stay out of the search itself: the frameworks skip marked entries.
    codec_mark_tried("mpeg4", 0);
    EXPECT_STREQ(codec_find_video(fourcc("XVID"), nullptr, nullptr, 0)->name, "mpeg4");
    // A new choice of tables starts with no marks.
    codec_tables_init();
    EXPECT_TRUE(all_flags_clear(codec_table_video));
}

TEST_F(CodecSelectTest, ClearKeepsOtherFlagBits) {
    use_model(1);
    // Entry 2 is "h264" in the table of model 1. The two bits set here have to survive both the
    // mark and the clear: 0x0101 becomes 0x8101 and then 0x0101 again.
    codec_table_video.entries[2].flags = 0x0101;
    codec_mark_tried("h264", 0);
    // Read as unsigned, because a signed 16-bit value with its top bit set would be negative and
    // not equal 0x8101.
    EXPECT_EQ(static_cast<uint16_t>(codec_table_video.entries[2].flags), 0x8101);
    codec_clear_tried(0);
    EXPECT_EQ(codec_table_video.entries[2].flags, 0x0101);
}

TEST_F(CodecSelectTest, OwnTablesWithNullDriverAndRepeatedNames) {
    CodecEntry entries[] = {
        codec_entry("first", "", "", "x", {fourcc("AAAA")}),
        codec_entry("any", "", "", "null", {{fourcc("ZZZZ"), fourcc("YYYY")}, fourcc("AAAA")}),
        codec_entry("first", "", "", "y", {fourcc("BBBB")}),
    };
    codec_table_video = {entries, 3};

    // Start 1 in the BBBB case steps past the "null" entry, which would otherwise take the code
    // first. QQQQ is listed nowhere, so only that entry can accept it, and after start 1 no entry
    // is left that does.
    struct Case {
        uint32_t wanted;
        int start;
        int found;  // index, -1 none
        uint32_t map;
    } cases[] = {
        {fourcc("AAAA"), -1, 0, fourcc("AAAA")},
        {fourcc("QQQQ"), -1, 1, fourcc("YYYY")},
        // The null driver takes any FourCC at its first slot, even one listed later.
        {fourcc("AAAA"), 0, 1, fourcc("YYYY")},
        {fourcc("BBBB"), 1, 2, fourcc("BBBB")},
        {fourcc("QQQQ"), 1, -1, untouched},
    };
    for (const Case &c : cases) {
        uint32_t map = untouched;
        CodecEntry *found = codec_find_video(c.wanted, &map, c.start < 0 ? nullptr : &entries[c.start], 0);
        EXPECT_EQ(found ? found - entries : -1, c.found) << std::hex << c.wanted;
        EXPECT_EQ(map, c.map) << std::hex << c.wanted;
    }

    codec_mark_tried("first", 0);
    // Marks go by name, so both entries called "first" get one although their drivers differ.
    EXPECT_NE(entries[0].flags & codec_flag_tried, 0);
    EXPECT_EQ(entries[1].flags, 0);
    EXPECT_NE(entries[2].flags & codec_flag_tried, 0);

    // A start entry from another table leaves nothing to search.
    CodecEntry stranger = codec_entry("s", "", "", "x", {fourcc("AAAA")});
    // Force is set and the FourCC is listed in the table, so it is the unknown start alone that
    // empties the search.
    EXPECT_EQ(codec_find_video(fourcc("AAAA"), nullptr, &stranger, 1), nullptr);
}

TEST_F(CodecSelectTest, NothingFoundBeforeTheTablesExist) {
    // A null array with a count of 0 stands for the time before codec_tables_init. The forced
    // lookups would accept any entry, so null shows that there was none to take. The two marking
    // calls only have to return.
    codec_table_video = {nullptr, 0};
    codec_table_audio = {nullptr, 0};
    EXPECT_EQ(codec_find_video(fourcc("FLV1"), nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(codec_find_audio(0x55, nullptr, nullptr, 1), nullptr);
    codec_clear_tried(0);
    codec_mark_tried("mp3", 1);
}
