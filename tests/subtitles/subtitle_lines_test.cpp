#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/timestamp.h"
#include "subtitles/subtitle_record.h"

namespace {
void add_line(SubtitleRecord *record, const char *text, double end_pts) {
    record->text[record->lines] = strdup(text);
    record->end_pts[record->lines] = end_pts;
    record->lines++;
}

void clear(SubtitleRecord *record) {
    sub_clear_expired_lines(record, no_pts_value);
}
}  // namespace

TEST(SubtitleLines, ExpiredLinesGoAndLaterOnesMoveUp) {
    SubtitleRecord record;
    add_line(&record, "a", 4.0);
    add_line(&record, "b", no_pts_value);
    add_line(&record, "c", 5.0);
    add_line(&record, "d", 9.0);
    EXPECT_EQ(sub_clear_expired_lines(&record, 3.0), 0);
    EXPECT_EQ(record.lines, 4);
    EXPECT_EQ(sub_clear_expired_lines(&record, 5.0), 1);
    ASSERT_EQ(record.lines, 2);
    EXPECT_STREQ(record.text[0], "b");
    EXPECT_STREQ(record.text[1], "d");
    EXPECT_EQ(record.end_pts[1], 9.0);
    EXPECT_EQ(record.text[2], nullptr);
    EXPECT_EQ(sub_clear_expired_lines(&record, no_pts_value), 1);
    EXPECT_EQ(record.lines, 0);
    EXPECT_EQ(sub_clear_expired_lines(&record, no_pts_value), 0);
    clear(&record);
}
