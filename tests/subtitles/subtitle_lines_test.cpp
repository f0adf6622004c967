/*
 * Checks what can be done to the text lines of one subtitle record: dropping lines whose end time
 * has come, cutting raw text into lines, and stripping override blocks. Each test owns a record on
 * the stack and fills it through add_line or sub_append_text, which put the text and its end time
 * at the same index. Every test ends by emptying the record through the same expiry call that the
 * first test examines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/timestamp.h"
#include "subtitles/subtitle_readers.h"
#include "subtitles/subtitle_record.h"

namespace {
void add_line(SubtitleRecord *record, const char *text, double end_pts) {
    // The record gets its own heap copy, so the caller's literal is never handed to code that may
    // release or edit the line.
    record->text[record->lines] = strdup(text);
    record->end_pts[record->lines] = end_pts;
    record->lines++;
}

void clear(SubtitleRecord *record) {
    // Without a time the expiry call drops every line, even one that has no end.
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
    // An end equal to the time counts as passed, so a (4.0) and c (5.0) go while b, which has no
    // end, stays. Two lines went, yet the result is 1: it is a flag, not a count.
    EXPECT_EQ(sub_clear_expired_lines(&record, 5.0), 1);
    ASSERT_EQ(record.lines, 2);
    EXPECT_STREQ(record.text[0], "b");
    EXPECT_STREQ(record.text[1], "d");
    EXPECT_EQ(record.end_pts[1], 9.0);
    // Slots freed by the move are nulled.
    EXPECT_EQ(record.text[2], nullptr);
    EXPECT_EQ(sub_clear_expired_lines(&record, no_pts_value), 1);
    EXPECT_EQ(record.lines, 0);
    EXPECT_EQ(sub_clear_expired_lines(&record, no_pts_value), 0);
    clear(&record);
}

TEST(SubtitleLines, AppendedTextIsCutIntoLines) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"backslash-N", "Hello\\NWorld", {"Hello", "World"}},
        {"markup dropped", "<i>Hi</i> {\\b1}there", {"Hi there"}},
        {"escapes", "a\\{b\\\\c", {"a{b\\c"}},
        {"line ends, repeated breaks ignored", "\r\n\nA\r\n\r\nB\n", {"A", "B"}},
        {"a zero byte breaks", std::string("A\0B", 3), {"A", "B"}},
        {"600 characters", std::string(600, 'x'), {std::string(511, 'x'), std::string(89, 'x')}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SubtitleRecord record;
        // The length is passed because one case holds a zero byte, where strlen would stop.
        sub_append_text(&record, c.text.data(), static_cast<int>(c.text.size()), 7.0);
        ASSERT_EQ(record.lines, static_cast<int>(c.lines.size()));
        for (int i = 0; i < record.lines; i++) {
            EXPECT_EQ(record.text[i], c.lines[static_cast<size_t>(i)]);
            EXPECT_EQ(record.end_pts[i], 7.0);
        }
        clear(&record);
    }
}

TEST(SubtitleLines, AppendingStopsAtTwelveLines) {
    SubtitleRecord record;
    std::string text;
    for (int i = 0; i < 20; i++) text.append("l").append(std::to_string(i)).append("\n");
    sub_append_text(&record, text.data(), static_cast<int>(text.size()), no_pts_value);
    ASSERT_EQ(record.lines, 12);
    EXPECT_STREQ(record.text[11], "l11");
    sub_append_text(&record, "more", 4, no_pts_value);
    EXPECT_EQ(record.lines, 12);
    clear(&record);
}

TEST(SubtitleLines, SsaOverrideBlocksAreStripped) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"{\\b1}{\\i1}Hi", "Hi"}, {"{\\b1 Hi", "{\\b1 Hi"}, {"a{b}c{\\i0}d", "a{b}cd"}, {"", ""}};
    // A block goes only if it opens with a brace and backslash and is closed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        SubtitleRecord record;
        add_line(&record, c.in, no_pts_value);
        sub_strip_ssa_overrides(&record);
        EXPECT_STREQ(record.text[0], c.out);
        clear(&record);
    }
}
