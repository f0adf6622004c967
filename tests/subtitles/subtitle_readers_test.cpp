// One small file per format, written after the formats' own examples, loaded through the
// whole loader (detection, reader, ordering and time repair).

#include "subtitles/subtitle_readers.h"

#include <gtest/gtest.h>

#include "subtitles/subtitle_data.h"
#include "tests/support/subtitle_files.h"

class SubtitleReaders : public SubtitleTest {};

TEST_F(SubtitleReaders, EachFormatLoadsIntoItsRecords) {
    for (const SubtitleFixture &c : subtitle_format_fixtures()) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.text);
        // Some readers carry settings over from the file before, such as the SSA field count and
        // the JACOsub resolution and shift, so each fixture starts afresh.
        sub_reset_reader_state();
        SubtitleData *data = load(c.text);
        ASSERT_NE(data, nullptr);
        // The id left by the load is an index into subtitle_formats, so this also checks that
        // detection and the table agree on their order.
        EXPECT_STREQ(subtitle_formats[subtitle_format_id].name, c.format);
        EXPECT_EQ(data->time_based, c.time_based);
        EXPECT_EQ(describe_records(data), c.records);
        EXPECT_EQ(data->errors, 0);
    }
}

// One malformed line costs the whole file: the load gives null and not the records read before it,
// as the first and last texts show with a good line in front.
TEST_F(SubtitleReaders, MalformedLinesAbandonTheFile) {
    const char *malformed[] = {
        "10,20,\"Hi\"\n10,20,Hi\n",                                // PJS without the quote
        "10,20,\"Hi\"\n10,20\n",                                   // PJS without the second comma
        "0:00:01.15 0:00:02.00 Hi\n",                              // JACOsub directive word alone
        "0:00:00.00 0:00:00.50 D ok\n0:00:01.15 0:00:02.00 Hi\n",  // also after a good line
    };
    for (const char *text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(load(text), nullptr);
    }
}

// Times written with @ count ticks, 30 to the second unless a directive changes that, so @30 is
// 100 hundredths and after a resolution of 25 so is @25. A shift is added to the times that
// follow. In the last case 1.15 means one second and 15 ticks, which is 1.5 s, and @0 becomes 150.
TEST_F(SubtitleReaders, JacosubDirectivesChangeLaterTimes) {
    struct Case {
        const char *text;
        std::vector<std::string> records;
    } cases[] = {
        {"#TIMERES 25\n@25 @50 D X\n", {"100 200 X"}}, {"#T 25\n@25 @50 D X\n", {"100 200 X"}},
        {"#TIMERES 0\n@30 @60 D X\n", {"100 200 X"}},  // a zero resolution is not taken
        {"#SHIFT 30\n@30 @60 D X\n", {"3100 3200 X"}}, {"#S -1:00.0\n@3000 @3030 D X\n", {"4000 4100 X"}},
        {"#S 0:0:1.15\n@0 @30 D X\n", {"150 250 X"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Without this the resolution or shift of one case would still apply to the next.
        sub_reset_reader_state();
        EXPECT_EQ(describe_records(load(c.text)), c.records);
    }
}

// In both full lines the text begins after the ninth comma, and the commas inside it must stay
// part of it. The last line has times but no text field; it adds no record and does not fail the
// load.
TEST_F(SubtitleReaders, SsaLearnsHowManyFieldsComeBeforeTheText) {
    SubtitleData *data = load(
        "Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Hello, world\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,A, b,c\n"
        "Dialogue: 0,0:00:05.00,0:00:06.00\n");
    EXPECT_EQ(ssa_text_field_limit, 8);
    EXPECT_EQ(describe_records(data), (std::vector<std::string>{"100 200 Hello, world", "300 400 A, b,c"}));
}

TEST_F(SubtitleReaders, SamiAlignmentCodes) {
    struct Case {
        const char *code;
        int alignment;
    } cases[] = {{"", 2}, {"{\\a6}", 8}, {"{\\a1}", 1}, {"{\\A9}", 4}, {"{\\a11}", 1}, {"{\\b1}", 2}};
    // Alignment 2 is the default, kept when there is no code or the override is a different one.
    // The letter may be in either case, and a11 gives the same result as a1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        std::string text =
            std::string("<SAMI>\n<SYNC Start=1000><P>") + c.code + "Top\n<SYNC Start=2000><P>&nbsp;\n";
        // The second SYNC, which holds only a non-breaking space, ends the first cue and makes no
        // record itself, hence the count of one.
        SubtitleData *data = load(text);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->count, 1);
        EXPECT_EQ(data->records[0].alignment, c.alignment);
        EXPECT_STREQ(data->records[0].text[0], "Top");
    }
}

TEST_F(SubtitleReaders, SamiWithoutEndTakesTheSlackTime) {
    SubtitleData *data = load("<SAMI>\n<HEAD Slacktime: 5000>\n<SYNC Start=1000><P>Last\n");
    // The slack time is in milliseconds: start 1000 plus 5000 gives 6000, which is 600 hundredths.
    EXPECT_EQ(describe_records(data), (std::vector<std::string>{"100 600 Last"}));
    // A tag that never closes on its line ends nothing and reads no further than the line.
    data = load("<SAMI>\n<SYNC Start=1000\n><P>Text<font color=x\nmore\n");
    ASSERT_NE(data, nullptr);
}

TEST_F(SubtitleReaders, RecordsNeverHoldMoreThanTwelveLines) {
    std::string bars(40, '|');
    std::string many;
    for (int i = 0; i < 20; i++) many.append("x").append(std::to_string(i)).append("|");
    std::string lines;
    for (int i = 0; i < 20; i++) lines += "line\n";
    // Each text has more than twelve lines, split in the way its own format does it: bars, line
    // ends, a backslash and n, or br tags. The limit has to hold in every reader, since each fills
    // the record by its own path.
    const std::string texts[] = {
        "{1}{2}" + many + "\n",
        "0:00:01.00,0:00:02.00\n" + many + "\n",
        "00:00:01,000 --> 00:00:02,000\n" + lines,
        "{T 00:00:01:00\n" + lines,
        "0:00:01.00 0:00:02.00 D " + std::string(30, 'a') +
            std::string("\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n") + "\n",
        "<SAMI>\n<SYNC Start=10><P>" +
            std::string("a<br>b<br>c<br>d<br>e<br>f<br>g<br>h<br>i<br>j<br>k<br>l<br>m<br>") + "\n",
        "Dialogue: 0,0:00:01.00,0:00:02.00,,,,,,,," +
            std::string("a\\nb\\nc\\nd\\ne\\nf\\ng\\nh\\ni\\nj\\nk\\nl\\nm\\nn") + "\n",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        sub_reset_reader_state();
        SubtitleData *data = load(text);
        ASSERT_NE(data, nullptr);
        // Only the upper bound is checked, so a reader may spread or drop the surplus as it likes.
        for (int i = 0; i < data->count; i++) EXPECT_LE(data->records[i].lines, 12);
    }
}

// Each RealText time form alone in a file; a shorter form that only reads the front of a
// longer time must not take the line.
TEST_F(SubtitleReaders, RealTextTimeForms) {
    struct Case {
        const char *times;
        const char *record;
    } cases[] = {
        {"begin=\"12.50\" end=\"14.20\"", "1205 1402 A"},
        {"begin=\"12.50\" end=\"1:14.20\"", "1205 7402 A"},
        {"begin=\"1:02\" end=\"1:04\"", "6200 6400 A"},
        {"begin=\"1:02\" end=\"1:04.30\"", "6200 6403 A"},
        {"begin=\"1:02.10\" end=\"1:04.30\"", "6201 6403 A"},
        {"begin=\"1:01:02.10\" end=\"1:01:04.30\"", "366201 366403 A"},
        {"begin=\"12.50\"", "1205 1405 A"},
        {"begin=\"1:02\"", "6200 6400 A"},
        {"begin=\"1:02.10\"", "6201 6401 A"},
        {"begin=\"1:01:02.10\"", "366201 366401 A"},
        {"begin=\"0:00:07.5\"", "700 900 A"},
    };
    // A cue without an end is shown for 2 s, so a begin of 1:02, which is 6200, ends at 6400.
    for (const Case &c : cases) {
        std::string text = std::string("<time ") + c.times + "/><clear/>A\n";
        SCOPED_TRACE(text);
        EXPECT_EQ(describe_records(load(text)), std::vector<std::string>{c.record});
    }
    // The cue without an end comes first in the file but starts later. Its end must stay 200 after
    // its own start, 700 to 900, and not be taken from the earlier cue that follows it in the
    // file.
    EXPECT_EQ(describe_records(load("<time begin=\"0:00:07.5\"/><clear/>No end given\n"
                                    "<time begin=\"1.0\"/><clear/>Earlier\n")),
              (std::vector<std::string>{"100 300 Earlier", "700 900 No end given"}));
}

// Lines keep their first 999 bytes and the rest is read and dropped, also when the long line
// is the last of the file and detection ran into its end.
TEST_F(SubtitleReaders, ALongLineKeepsItsStart) {
    const std::string long_text(10 * 1024 * 1024, 'A');
    struct Case {
        std::string text;
        std::vector<std::string> records;
    } cases[] = {
        {"{1}{50}" + long_text, {"1 50 " + long_text.substr(0, 992)}},
        {"{1}{50}" + long_text + "\n{60}{70}Next\n", {"1 50 " + long_text.substr(0, 992), "60 70 Next"}},
        {"{1}{50}Hello", {"1 50 Hello"}},
        {"[1][5]Hi", {"10 50 Hi"}},
    };
    // The limit of 999 bytes covers the whole line, so the seven bytes of the two frame fields
    // leave 992 for the text. Next appearing as the second record shows that the tail of the long
    // line was read off and not taken for a line of its own. The last case also shows the unit of
    // the bracket format: tenths of a second, so 1 becomes 10.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(describe_records(load(c.text)), c.records);
    }
}
