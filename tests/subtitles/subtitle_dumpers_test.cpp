// The dumpers' exact output, and files that load back into the same subtitles.

#include "subtitles/subtitle_dumpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "subtitles/subtitle_data.h"
#include "subtitles/subtitle_options.h"
#include "subtitles/subtitle_text.h"
#include "tests/support/subtitle_files.h"

using Records = std::vector<std::string>;

namespace {
// Opening part of the expected SAMI output, which has to match byte for byte, tabs and line breaks
// included.
const char sami_header[] =
    "<SAMI>\n<HEAD>\n\t<STYLE TYPE=\"Text/css\">\n\t<!--\n\t  P {margin-left: 29pt; margin-right: 29pt; "
    "font-size: "
    "24pt; text-align: center; font-family: Tahoma; font-weight: bold; color: #FCDD03; background-color: "
    "#000000;}\n\t  .SUBTTL {Name: 'Subtitles'; Lang: en-US; SAMIType: "
    "CC;}\n\t-->\n\t</STYLE>\n</HEAD>\n<BODY>\n";

// Two subtitles, one with a single line and one with three, so that line separators show up in the
// output. Times are hundredths of a second when time_based is 1 and frame numbers when it is 0.
// The data points into the object's own array and the destructor frees the lines, so an instance
// must not be copied.
struct HandMade {
    SubtitleData data;
    SubtitleRecord records[2];
    HandMade(int time_based, uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
        records[0].start = a0;
        records[0].end = a1;
        sub_add_line(&records[0], "A");
        records[1].start = b0;
        records[1].end = b1;
        for (const char *line : {"B", "C", "D"}) sub_add_line(&records[1], line);
        data.records = records;
        data.count = 2;
        data.time_based = time_based;
    }
    ~HandMade() {
        for (SubtitleRecord &record : records) sub_free_lines(&record);
    }
};

using DumpTo = int (*)(SubtitleData *, float, const char *);
}  // namespace

class SubtitleDumpers : public SubtitleTest {};

TEST_F(SubtitleDumpers, WriteTheFormatsExactly) {
    // The literal is pieced together from several strings. Checking its length first separates a
    // slip in the header from a fault in the dumper.
    ASSERT_EQ(std::strlen(sami_header), 300u);
    HandMade made(1, 100, 250, 300, 450);
    struct Case {
        const char *name;
        DumpTo dump;
        std::string expected;
    } cases[] = {
        {"srt", dump_srt_to,
         "1\n00:00:01,000 --> 00:00:02,500\nA\n\n2\n00:00:03,000 --> 00:00:04,500\nB\nC\nD\n\n"},
        {"jss", dump_jacosub_to,
         "#TIMERES 100\n00:00:01.00 00:00:02.50 {~} A\n00:00:03.00 00:00:04.50 {~} B\\nC\\nD\n"},
        {"smi", dump_smi_to,
         std::string(sami_header) + "\t<SYNC Start=1000>\n\t  <P>A\n\t<SYNC Start=2500>\n\t  <P>&nbsp;\n"
                                    "\t<SYNC Start=3000>\n\t  <P>B<br>C<br>D\n\t<SYNC Start=4500>\n\t  "
                                    "<P>&nbsp;\n</BODY>\n</SAMI>\n"},
        {"sub", dump_sub_to, "{25}{62}A\n{75}{112}B|C|D\n"},
        {"mpsub", dump_mpsub_to, "FORMAT=TIME\n\n1 1.50\nA\n\n0.50 1.50\nB\nC\nD\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A dump can set this global, as the frame-based test shows, so it is cleared to give each
        // format the same start. The "sub" case then counts at the 25 passed in: 2.50 s is 62.5
        // frames, written as 62.
        subtitle_fps = 0;
        std::string path = root + "/out." + c.name;
        ASSERT_EQ(c.dump(&made.data, 25, path.c_str()), 0);
        EXPECT_EQ(read_file(path), c.expected);
    }
}

TEST_F(SubtitleDumpers, MpsubWritesWholeSecondsPlain) {
    HandMade made(1, 100, 300, 300, 450);
    std::string path = root + "/out.mpsub";
    ASSERT_EQ(dump_mpsub_to(&made.data, 25, path.c_str()), 0);
    // The first number of an MPsub entry is the wait since the previous end, the second its
    // duration. The second record starts right at 300, so its wait is a plain 0, while 1.50 keeps
    // two decimals.
    EXPECT_EQ(read_file(path), "FORMAT=TIME\n\n1 2\nA\n\n0 1.50\nB\nC\nD\n\n");
}

TEST_F(SubtitleDumpers, FrameBasedFilesTakeTheVideoRate) {
    HandMade made(0, 25, 50, 100, 125);
    std::string path = root + "/out.srt";
    ASSERT_EQ(dump_srt_to(&made.data, 25, path.c_str()), 0);
    EXPECT_EQ(subtitle_fps, 25.0f);
    // Frames are divided by the rate of 25, so 25 to 50 becomes 1 s to 2 s and 100 becomes 4 s.
    EXPECT_EQ(read_file(path),
              "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:04,000 --> 00:00:05,000\nB\nC\nD\n\n");
    path = root + "/out.mpsub";
    ASSERT_EQ(dump_mpsub_to(&made.data, 25, path.c_str()), 0);
    // MPsub stays in frames and names the rate in its header. The second wait is 100 - 50 = 50
    // frames.
    EXPECT_EQ(read_file(path), "FORMAT=25.00\n\n25 25\nA\n\n50 25\nB\nC\nD\n\n");
    // A delay that puts a record before zero leaves it out rather than wrapping its time.
    subtitle_delay = 2;
    path = root + "/late.srt";
    ASSERT_EQ(dump_srt_to(&made.data, 25, path.c_str()), 0);
    // Two seconds are 50 frames. The first record would start at 25 - 50 = -25 and is left out;
    // the second moves to 50 to 75, which is 2 s to 3 s, and takes number 1.
    EXPECT_EQ(read_file(path), "1\n00:00:02,000 --> 00:00:03,000\nB\nC\nD\n\n");
}

TEST_F(SubtitleDumpers, AnUncreatableFileWritesNothing) {
    HandMade made(1, 100, 250, 300, 450);
    // The "missing" directory is not created here, so opening the file fails and the dumper
    // returns -1 instead of 0.
    std::string path = root + "/missing/out.srt";
    EXPECT_EQ(dump_srt_to(&made.data, 25, path.c_str()), -1);
}

TEST_F(SubtitleDumpers, DumpedFilesLoadBack) {
    HandMade made(1, 100, 250, 300, 450);
    struct Case {
        const char *name;
        DumpTo dump;
        Records records;
    } cases[] = {
        {"srt", dump_srt_to, {"100 250 A", "300 450 B|C|D"}},
        {"jss", dump_jacosub_to, {"100 250 A", "300 450 B|C|D"}},
        {"mpsub", dump_mpsub_to, {"100 250 A", "300 450 B|C|D"}},
        // SAMI ends a subtitle just before the next "Start"; MicroDVD counts frames.
        {"smi", dump_smi_to, {"100 249 A", "300 449 B|C|D"}},
        {"sub", dump_sub_to, {"25 62 A", "75 112 B|C|D"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        subtitle_fps = 0;
        std::string path = root + "/round." + c.name;
        ASSERT_EQ(c.dump(&made.data, 25, path.c_str()), 0);
        // Clears the rate and the reader's state again, so that the load depends only on the file
        // and the 25 passed in, not on the dump or the previous format.
        subtitle_fps = 0;
        sub_reset_reader_state();
        SubtitleData *back = sub_load_file(path.c_str(), 25);
        // The expected strings show start, end and the lines joined by "|". MPsub gets its
        // absolute times back by adding up: 250 plus a wait of 50 gives 300.
        EXPECT_EQ(describe_records(back), c.records);
        sub_data_free(back);
    }
}
