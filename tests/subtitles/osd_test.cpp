// The OSD hand-off of the current subtitle's lines to the player screen.

#include "subtitles/osd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/current_subtitle.h"
#include "subtitles/subtitle_text.h"

namespace {
// Each bridge call becomes one string, the count followed by the lines, so a test can compare the
// whole sequence of hand-offs, repeats included.
std::vector<std::string> calls;

// A clearing call arrives as count 0 with a null array. The loop then never touches the array and
// the entry reads "0 null", while two lines give "2 Hello World".
void record_call(int count, char **lines) {
    std::string call = std::to_string(count);
    for (int i = 0; i < count; i++) call += std::string(" ") + lines[i];
    if (!lines) call += " null";
    calls.push_back(call);
}

class Osd : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        osd_bridge_install(record_call);
        current_subtitle = nullptr;
        osd_subtitle_shown = 0;
    }
    // The tests point the global at records on their own stack, so it must be cleared before the
    // next test runs. The object list is also global and is freed here for the tests that create
    // it.
    void TearDown() override {
        osd_bridge_install(nullptr);
        current_subtitle = nullptr;
        osd_subtitle_shown = 0;
        osd_free_objects();
    }
};
}  // namespace

TEST_F(Osd, LinesGoWithEveryPictureAndAreClearedOnce) {
    SubtitleRecord record;
    sub_add_line(&record, "Hello");
    sub_add_line(&record, "World");
    current_subtitle = &record;
    osd_draw_subtitle(320, 240, nullptr);
    osd_draw_subtitle(320, 240, nullptr);
    current_subtitle = nullptr;
    // Three pictures without a subtitle add a single "0 null": the first one clears the screen and
    // the shown flag, and the other two find nothing left to clear.
    for (int i = 0; i < 3; i++) osd_draw_subtitle(320, 240, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"2 Hello World", "2 Hello World", "0 null"}));
    EXPECT_EQ(osd_subtitle_shown, 0);
    sub_free_lines(&record);
}

TEST_F(Osd, ARecordWithoutLinesHandsNothingButIsClearedAfter) {
    SubtitleRecord empty;
    current_subtitle = &empty;
    osd_update_subtitle();
    EXPECT_TRUE(calls.empty());
    // The flag is set even though no lines were handed over, and that is what triggers the
    // clearing call once the record is gone.
    EXPECT_EQ(osd_subtitle_shown, 1);
    current_subtitle = nullptr;
    osd_update_subtitle();
    EXPECT_EQ(calls, std::vector<std::string>{"0 null"});
}

TEST_F(Osd, MarkingRecordsTheTypeAndFlagsItsObjects) {
    osd_mark_changed(4);
    // The return value is the type from the previous call, so the unchecked call above supplies
    // the 4 expected here.
    EXPECT_EQ(osd_mark_changed(2), 4);
    EXPECT_EQ(osd_mark_changed(2), 2);
    osd_create_objects();
    std::vector<int> types;
    for (OsdObject *o = osd_objects; o; o = o->next) {
        types.push_back(o->type);
        EXPECT_EQ(o->all_ones, 0xFFFFFFFFu);
    }
    EXPECT_EQ(types, (std::vector<int>{4, 3, 2, 1}));
    osd_mark_changed(2);
    for (OsdObject *o = osd_objects; o; o = o->next)
        EXPECT_EQ((o->flags & osd_flag_changed) != 0, o->type == 2);
}

TEST_F(Osd, RangesMeetOnlyVisibleNonEmptyBoxes) {
    // The head of the list is the object tested below. Its box spans 10 to 20 both ways, and the
    // edges count: a range starting at 20 meets it, one starting at 21 or ending at 9 does not.
    osd_create_objects();
    OsdObject *box = osd_objects;
    box->x1 = 10, box->y1 = 10, box->x2 = 20, box->y2 = 20;
    EXPECT_EQ(osd_range_needs_update(0, 0, 100, 100), 0) << "not visible";
    box->flags = osd_flag_visible;
    struct Case {
        int x1, y1, x2, y2, result;
    } cases[] = {
        {0, 0, 100, 100, 1}, {20, 20, 30, 30, 1}, {21, 0, 30, 30, 0}, {0, 0, 9, 9, 0}, {15, 15, 15, 15, 1}};
    for (const Case &c : cases) EXPECT_EQ(osd_range_needs_update(c.x1, c.y1, c.x2, c.y2), c.result);
    box->y2 = 10;
    EXPECT_EQ(osd_range_needs_update(0, 0, 100, 100), 0) << "empty box";
}

// A malformed or cut-off sequence yields its first byte as the code and advances by one. In
// "\xE2\x82" the string's terminator stands where the third byte should be, so the result is 0xE2.
// A valid pair joins its payload bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
TEST_F(Osd, Utf8Decoding) {
    struct Case {
        std::string bytes;
        uint32_t code;
        int advance;
    } cases[] = {
        {"\xC3\xA9", 0xE9, 2}, {"\xC3\x41", 0xC3, 1}, {"\xE2\x82\xAC", 0x20AC, 3},
        {"\x80", 0x80, 1},     {"A", 0x41, 1},        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xE2\x82", 0xE2, 1}, {"\xFF\x80", 0xFF, 1}, {"\xC0\x80", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const char *p = c.bytes.c_str();
        EXPECT_EQ(osd_utf8_decode(&p), c.code);
        EXPECT_EQ(p - c.bytes.c_str(), c.advance);
    }
}
