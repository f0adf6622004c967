// The loader: format detection, start order, time repair and scaling, overlap merging.

#include <gtest/gtest.h>

#include <string>

#include "stream/stream.h"
#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"
#include "tests/support/subtitle_files.h"

using Records = std::vector<std::string>;

class SubtitleLoader : public SubtitleTest {};

namespace {
// The preset of -1 lets the cases without a match show that detection reported neither 0 nor 1 for
// the time base.
int detect(const std::string &text, int *time_based) {
    ByteStream *stream = stream_from_memory(text.data(), static_cast<int>(text.size()));
    *time_based = -1;
    int format = sub_detect_format(stream, time_based);
    stream_destroy(stream);
    return format;
}

std::string lines(int count, const std::string &line) {
    std::string text;
    for (int i = 0; i < count; i++) text += line + "\n";
    return text;
}
}  // namespace

TEST_F(SubtitleLoader, DetectionRulesInOrderFirstMatchWins) {
    struct Case {
        std::string text;
        int format;
        int time_based;
    } cases[] = {
        {"{1}{2}text", 0, 0},
        {"{5}{}text", 0, 0},
        {"[1][2]text", 13, 1},
        {"0:00:01.00,0:00:02.00", 1, 1},
        {"00:00:01,000 --> 00:00:02,000", 2, 1},
        {"00:00:01:000 --> 00:00:02.000", 2, 1},
        {"{T 0:0:1:0", 10, 1},
        {"x <SAMI> y", 3, 1},
        {"0:00:01.00 0:00:02.00 x", 12, 1},
        {"@1 @2 x", 12, 1},
        {"0:00:01:x", 4, 1},
        {"0:00:01 x", 4, 1},
        {"<time begin", 5, 1},
        {"Dialogue: Marked=0,", 6, 1},
        {"Dialogue: 0,", 6, 1},
        {"1,2,\"x\"", 7, 1},
        {"FORMAT=25", 8, 0},
        {"FORMAT=TIME", 8, 1},
        {"FORMAT=TIMX", -1, -1},
        {"-->> 5", 9, 0},
        {"[0:0:1]", 11, 1},
        {"Dialogue:Marked", -1, -1},
        {"", -1, -1},
        // The first matching line decides, whatever follows.
        {"[1][2]\n00:00:01,000 --> 00:00:02,000\n", 13, 1},
        // The limit counts the lines before the first match.
        {lines(56, "junk") + "00:00:01,000 --> 00:00:02,000\n", 2, 1},
        {lines(99, "junk") + "{1}{2}x\n", 0, 0},
        {lines(100, "junk") + "{1}{2}x\n", -1, -1},
    };
    for (const Case &c : cases) {
        // Some texts hold a hundred junk lines, so the trace shows only the front.
        SCOPED_TRACE(c.text.substr(0, 60));
        int time_based;
        EXPECT_EQ(detect(c.text, &time_based), c.format);
        EXPECT_EQ(time_based, c.time_based);
    }
}

TEST_F(SubtitleLoader, FilesThatGiveNothing) {
    EXPECT_EQ(sub_load_file(nullptr, 25), nullptr);
    EXPECT_EQ(sub_load_file((root + "/missing.srt").c_str(), 25), nullptr);
    EXPECT_EQ(load(""), nullptr);
    EXPECT_EQ(subtitle_format_id, -1);
    EXPECT_EQ(load(lines(100, "junk") + "{1}{2}x\n"), nullptr);
    EXPECT_EQ(load("{1}{2}\n{3}{4}\n"), nullptr) << "no subtitle has text";
    // The format was recognised here and only the text was lacking, so the id is 0 and not the -1
    // left by an empty file.
    EXPECT_EQ(subtitle_format_id, 0);
}

TEST_F(SubtitleLoader, RecordsAreKeptInStartOrder) {
    SubtitleData *data = load("{30}{40}a\n{5}{8}b\n{30}{35}c\n{50}{60}d\n");
    ASSERT_NE(data, nullptr);
    std::string order;
    for (int i = 0; i < data->count; i++) order += data->records[i].text[0];
    EXPECT_EQ(order, "bacd") << "an earlier start moves forward; equal starts keep file order";
    EXPECT_STREQ(data->file_name, (root + "/sub.txt").c_str());
}

// In these formats a cue's start also ends the cue before it. In the first case B at 300 gives A
// the end 299. Then C at 100 is put between them: A's end becomes 99 and C runs to 299, just
// before B, not to 250 as the default of 150 frames would give. B is last and gets that default,
// 300 + 150 = 450.
TEST_F(SubtitleLoader, PendingEndsGoToThePreviousRecordOnly) {
    struct Case {
        const char *text;
        Records records;
    } cases[] = {
        {"-->> 10\nA\n\n-->> 300\nB\n\n-->> 100\nC\n", {"10 99 A", "100 299 C", "300 450 B"}},
        // Inserted at the front: no record before it takes the pending end.
        {"-->> 100\nA\n\n-->> 10\nB\n\n-->> 200\nC\n", {"10 99 B", "100 199 A", "200 350 C"}},
        {"[00:00:01]\nA\n[00:00:02]\nB\n", {"100 199 A", "200 800 B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_records(load(c.text)), c.records);
    }
}

// Times are in hundredths of a second, or in frames for frame-based files. A small overlap is
// shared: A to 310 and B from 300 become 304 and 305. A larger one is taken from the earlier cue
// alone, which then ends one unit before the next starts, or 6 s after its own start if that is
// sooner. Sharing is also given up where it would harm the next cue: with A to 120 and B from 105
// to 110, the middle lies near 112, after B has ended, so A stops at 104.
TEST_F(SubtitleLoader, EndTimesAreRepaired) {
    struct Case {
        const char *name;
        const char *text;
        Records records;
    } cases[] = {
        {"no end", "0:00:01.00,0:00:00.00\nA\n", {"100 700 A"}},
        {"overlap of 10 is split",
         "0:00:01.00,0:00:03.10\nA\n0:00:03.00,0:00:04.00\nB\n",
         {"100 304 A", "305 400 B"}},
        {"overlap of 50 ends before the next",
         "0:00:01.00,0:00:03.50\nA\n0:00:03.00,0:00:10.00\nB\n",
         {"100 299 A", "300 1000 B"}},
        {"but at most 6 s after its start",
         "0:00:01.00,0:00:20.00\nA\n0:00:15.00,0:00:16.00\nB\n",
         {"100 700 A", "1500 1600 B"}},
        {"an end on the next start",
         "0:00:01.00,0:00:03.00\nA\n0:00:03.00,0:00:04.00\nB\n",
         {"100 299 A", "300 400 B"}},
        {"frames: 150 frames at 25/s", "{10}{}A\n{500}{510}B\n", {"10 160 A", "500 510 B"}},
        {"frames: tolerance of 5", "{10}{103}A\n{100}{200}B\n", {"10 101 A", "102 200 B"}},
        {"frames: beyond the tolerance", "{10}{106}A\n{100}{200}B\n", {"10 99 A", "100 200 B"}},
        // No cue ends before it starts: each is shown for some of its time.
        {"a split would start the next after the one beyond it",
         "1\n00:00:00,033 --> 00:00:00,263\nA\n\n2\n00:00:00,083 --> 00:00:00,483\nB\n\n"
         "3\n00:00:00,133 --> 00:00:00,383\nC\n",
         {"3 7 A", "8 12 B", "13 38 C"}},
        {"a split would start the next after its end",
         "0:00:01.00,0:00:01.20\nA\n0:00:01.05,0:00:01.10\nB\n",
         {"100 104 A", "105 110 B"}},
        {"equal starts take turns until the first end",
         "0:00:01.00,0:00:03.00\nA\n0:00:01.00,0:00:05.00\nB\n0:00:01.00,0:00:00.00\nC\n"
         "0:00:09.00,0:00:10.00\nD\n",
         {"100 166 A", "167 233 B", "234 834 C", "900 1000 D"}},
        {"equal starts up to the next cue",
         "{10}{100}A\n{10}{100}B\n{14}{20}C\n",
         {"10 11 A", "12 13 B", "14 20 C"}},
        {"more equal starts than the time holds keep their start",
         "{10}{100}A\n{10}{100}B\n{10}{100}C\n{12}{20}D\n",
         {"10 10 A", "10 10 B", "10 11 C", "12 20 D"}},
    };
    // Cues with equal starts divide the time up to the first end or the next start. With three at
    // 100 and the first end at 300, each gets about 66 units: 100, 167 and 234. C has no end of
    // its own, so its 6 s count from the new start, 234 + 600 = 834. Three cues at 10 with the
    // next at 12 have fewer units than cues, so nobody's start is moved.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_records(load(c.text)), c.records);
    }
}

TEST_F(SubtitleLoader, TimeBasedFilesAreScaledToTheVideoRate) {
    subtitle_fps = 25;
    const float video = 23.976f;
    SubtitleData *data = load("0:00:01.00,0:00:02.00\nA\n0:00:03.00,0:00:04.00\nB\n", video);
    // The expected values repeat the float arithmetic in one fixed order, because the result is
    // truncated to an integer and another order could land one lower. The plain 417 below checks
    // the formula itself: 400 x 25 / 23.976 is about 417.08.
    auto scaled = [&](uint32_t v) {
        return static_cast<uint32_t>(static_cast<float>(v) * 25.0f * (1.0f / video));
    };
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->count, 2);
    EXPECT_EQ(data->records[0].start, scaled(100));
    EXPECT_EQ(data->records[0].end, scaled(200));
    EXPECT_EQ(data->records[1].start, scaled(300));
    EXPECT_EQ(data->records[1].end, scaled(400));
    EXPECT_EQ(data->records[1].end, 417u);
    // Frame-based files are not scaled, and a video without a rate scales nothing.
    EXPECT_EQ(describe_records(load("{10}{20}A\n", video)), Records{"10 20 A"});
    EXPECT_EQ(describe_records(load("0:00:01.00,0:00:02.00\nA\n", 0)), Records{"100 200 A"});
}

// Merging cuts time wherever a cue starts or ends. A from 100 to 300 and B from 200 to 400 give
// three records, with both lines in the middle one. A blank line holds the place of a cue that is
// not showing, so B stays in the second row after A has gone. The two stacks of seven would need
// 14 lines, more than the twelve of a record, so they keep their own records and their overlapping
// times.
TEST_F(SubtitleLoader, OverlapsAreMergedKeepingEachLinesPlace) {
    struct Case {
        const char *name;
        int mode;
        std::string text;
        Records records;
    } cases[] = {
        {"ssa, two overlapping",
         1,
         "Dialogue: 0,0:00:01.00,0:00:03.00,,,,,,,,A\nDialogue: 0,0:00:02.00,0:00:04.00,,,,,,,,B\n",
         {"100 199 A| ", "200 300 A|B", "301 400  |B"}},
        {"not for other formats in mode 1",
         1,
         "0:00:01.00,0:00:03.00\nA\n0:00:02.00,0:00:04.00\nB\n",
         {"100 199 A", "200 400 B"}},
        {"mode 2 merges every format",
         2,
         "0:00:01.00,0:00:03.00\nA\n0:00:02.00,0:00:04.00\nB\n",
         {"100 199 A| ", "200 300 A|B", "301 400  |B"}},
        {"mode 0 never merges",
         0,
         "Dialogue: 0,0:00:01.00,0:00:03.00,,,,,,,,A\nDialogue: 0,0:00:02.00,0:00:04.00,,,,,,,,B\n",
         {"100 199 A", "200 400 B"}},
        {"a line freed is taken again",
         2,
         "0:00:01.00,0:00:05.00\nA\n0:00:02.00,0:00:03.00\nB\n0:00:04.00,0:00:06.00\nC\n",
         {"100 199 A| ", "200 300 A|B", "301 399 A| ", "400 500 A|C", "501 600  |C"}},
        {"too many stacked lines stay apart",
         2,
         "0:00:01.00,0:00:05.00\na|a|a|a|a|a|a\n0:00:02.00,0:00:06.00\nb|b|b|b|b|b|b\n0:00:07.00,0:00:08."
         "00\nC\n",
         {"100 500 a|a|a|a|a|a|a", "200 600 b|b|b|b|b|b|b", "700 800 C"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        subtitle_overlap_mode = c.mode;
        // Readers keep what they learned from one file, so the state is cleared before the next
        // case.
        sub_reset_reader_state();
        SubtitleData *data = load(c.text);
        EXPECT_EQ(describe_records(data), c.records);
        // Picks the cases whose three records all come from merging A and B. Each must hold two
        // lines, which shows that the blank place is a real line and not just missing text.
        if (data && c.records.size() == 3 && c.records[0] == "100 199 A| ") {
            for (int i = 0; i < data->count; i++) EXPECT_EQ(data->records[i].lines, 2);
        }
    }
}
