// "tovimar-tool subs": what the loader makes of one small file per format, printed exactly;
// the search beside a movie; the dumpers; and the files it cannot load.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/quartz/png_file.h"
#include "subtitles/vobsub.h"
#include "tests/support/files.h"
#include "tests/support/packet_listing.h"
#include "tests/support/spu_units.h"
#include "tests/support/subtitle_files.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
// "start end a|b" as the tool prints it: "start end 2 a | b".
std::string tool_line(const std::string &record) {
    size_t first = record.find(' '), second = record.find(' ', first + 1);
    std::string text = record.substr(second + 1);
    std::vector<std::string> lines;
    size_t from = 0;
    while (true) {
        size_t bar = text.find('|', from);
        lines.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    std::string joined;
    for (size_t i = 0; i < lines.size(); i++) joined += (i ? " | " : "") + lines[i];
    return record.substr(0, second) + " " + std::to_string(lines.size()) + " " + joined;
}

// The tool's exit code.
int exit_code(const ToolRun &run) {
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

// A VobSub pair at BASE (.idx and .sub) in language "en": a unit shown until the next at 1 s,
// then units that end their display 0.569 s after their start at each of `stopped_at`.
void write_vobsub_pair(const std::string &base, const std::vector<double> &stopped_at) {
    uint32_t palette[16] = {};
    palette[1] = 0x508080;
    palette[2] = 0x908080;
    vobsub_out_reset_memory();
    VobsubWriter *writer = vobsub_out_open(base.c_str(), palette, 720, 576, "en", 0);
    std::vector<uint8_t> unit = spu_example_unit();
    SpuUnit timed = spu_example();
    timed.sequences.push_back({50, {0x02}});
    std::vector<uint8_t> stopped = timed.bytes();
    vobsub_out_write(writer, unit.data(), static_cast<int>(unit.size()), 1.0);
    for (double at : stopped_at)
        vobsub_out_write(writer, stopped.data(), static_cast<int>(stopped.size()), at);
    vobsub_out_finish(writer);
}

// Standard error alone, and the status, of the tool run with ARGUMENTS.
ToolRun tool_errors(const std::string &arguments) {
    CommandOutput output =
        run_shell_command(std::string(TOVIMAR_TOOL_PATH) + " " + arguments + " 2>&1 >/dev/null");
    return ToolRun{output.status, output_lines(output.out)};
}

}  // namespace

using ToolSubs = TempRootTest;

TEST_F(ToolSubs, PrintsTheRecordsOfEachFormat) {
    int n = 0;
    for (const SubtitleFixture &fixture : subtitle_format_fixtures()) {
        SCOPED_TRACE(fixture.format);
        std::string path = root + "/f" + std::to_string(n++) + ".txt";
        write_file(path, fixture.text);
        ToolRun run = run_tool("", "subs " + path);
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> expected = {std::string("format ") + fixture.format,
                                             fixture.time_based ? "time base 1/100 s" : "time base frames"};
        for (const std::string &record : fixture.records) expected.push_back(tool_line(record));
        EXPECT_EQ(run.lines, expected);
    }
}

TEST_F(ToolSubs, FrameRateAndUtf8Escapes) {
    std::string path = root + "/a.sub";
    write_file(path, "{10}{}caf\xc3\xa9 \xff\n{500}{510}B\n");
    EXPECT_EQ(run_tool("", "subs " + path + " --fps 10 --utf8").lines,
              (std::vector<std::string>{"format microdvd", "time base frames", "10 70 1 caf\xc3\xa9 \\xFF",
                                        "500 510 1 B"}));
}

TEST_F(ToolSubs, FindsTheFilesBesideAMovie) {
    for (const char *name : {"Film.avi", "Film.srt", "film.ass", "Film.en.srt", "Film.nfo"})
        write_file(root + "/" + name, "x");
    ToolRun run = run_tool("", "subs --find " + root + "/Film.avi");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"found " + root + "/Film.srt", "found " + root + "/film.ass"}));
}

TEST_F(ToolSubs, DumpsThroughEachDumper) {
    std::string path = root + "/in.srt";
    write_file(path, "1\n00:00:01,000 --> 00:00:02,500\nA\n\n2\n00:00:03,000 --> 00:00:04,500\nB\nC\n");
    for (const char *kind : {"sami", "jacosub", "microdvd", "mpsub", "subrip"}) {
        SCOPED_TRACE(kind);
        std::string out = root + "/out." + kind;
        ASSERT_EQ(run_tool("", "subs " + path + " --dump " + kind + " " + out).status, 0);
        ToolRun back = run_tool("", "subs " + out);
        ASSERT_EQ(back.status, 0);
        ASSERT_EQ(back.lines.size(), 4u);
        EXPECT_NE(back.lines[3].find("2 B | C"), std::string::npos) << back.lines[3];
    }
    EXPECT_EQ(exit_code(run_tool("", "subs " + path + " --dump vtt " + root + "/x")), 2);
}

TEST_F(ToolSubs, UnreadableAndUnknownFilesFail) {
    write_file(root + "/junk.txt", "nothing to see\n");
    EXPECT_EQ(exit_code(run_tool("", "subs " + root + "/junk.txt")), 1);
    EXPECT_EQ(exit_code(run_tool("", "subs " + root + "/missing.srt")), 1);
    EXPECT_EQ(exit_code(run_tool("", "subs")), 2);
}

TEST_F(ToolSubs, ListsAndDrawsTheSubPicturesOfAVobSubPair) {
    std::string base = root + "/movie";
    write_vobsub_pair(base, {2.5});
    // The folder is made, as screen-test makes its own.
    std::string snapshots = root + "/snaps/new";
    ToolRun run = run_tool("", "subs --spu " + base + ".idx --snapshot " + snapshots);
    ASSERT_EQ(exit_code(run), 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"language 0 en", "subpicture 1.000 open 4x3",
                                                   "subpicture 2.500 0.569 4x3"}));
    cg::Canvas canvas;
    ASSERT_EQ(cg::readPNG(snapshots + "/spu-0001.png", &canvas), 0);
    ASSERT_EQ(canvas.width, 4);
    ASSERT_EQ(canvas.height, 3);
    EXPECT_EQ(canvas.at(0, 0) & 0xFF, 80u);
    EXPECT_EQ(canvas.at(3, 1) & 0xFF, 144u);
    EXPECT_TRUE(std::filesystem::exists(snapshots + "/spu-0002.png"));
    EXPECT_FALSE(std::filesystem::exists(snapshots + "/spu-0003.png"));
}

// One sub-picture for each packet ffprobe reads of the pair, at its time: a unit that ends its
// display is listed once, not again at its end.
TEST_F(ToolSubs, ListsOneSubPictureForEachPacketFfprobeReads) {
    std::string base = root + "/movie";
    write_vobsub_pair(base, {2.5, 4.0, 7.25});
    std::vector<ListedPacket> packets = ffprobe_packets(base + ".idx");
    ASSERT_EQ(packets.size(), 4u);
    ToolRun run = run_tool("", "subs --spu " + base + ".idx");
    ASSERT_EQ(exit_code(run), 0);
    std::vector<std::string> listed = run.starting_with("subpicture ");
    ASSERT_EQ(listed.size(), packets.size());
    for (size_t i = 0; i < packets.size(); i++)
        EXPECT_NEAR(std::strtod(listed[i].c_str(), nullptr), packets[i].pts, 0.001) << listed[i];
}

// What it looked for and did not find is said in one line, with status 1: a movie that is not
// there, nothing beside one, a language the pair does not hold (naming those it holds), a pair
// that is not there or lacks its .sub (naming the file), and a snapshot folder that cannot be made.
TEST_F(ToolSubs, SaysWhatItDidNotFind) {
    std::string base = root + "/movie";
    write_vobsub_pair(base, {2.5});
    write_file(root + "/Lonely.avi", "x");
    // An index whose .sub is missing.
    write_vobsub_pair(root + "/alone", {2.5});
    std::remove((root + "/alone.sub").c_str());
    const struct {
        std::string arguments, said;
    } cases[] = {
        {"--find " + root + "/nosuch.mkv", "subs: " + root + "/nosuch.mkv: no such movie"},
        {"--find " + root + "/Lonely.avi", "subs: no subtitle file found beside " + root + "/Lonely.avi"},
        {"--spu " + base + ".idx --lang 3", "subs: " + base + ".idx: no language 3 (the pair holds 0 en)"},
        {"--spu " + root + "/none.idx", "subs: " + root + "/none.idx: no VobSub pair (" + root +
                                            "/none.idx cannot be read: No such file or directory)"},
        {"--spu " + root + "/alone.idx", "subs: " + root + "/alone.idx: no VobSub pair (" + root +
                                             "/alone.sub cannot be read: No such file or directory)"},
        {"--spu " + base + ".idx --snapshot /dev/null/snaps",
         "subs: cannot create the folder /dev/null/snaps: Not a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        ToolRun run = tool_errors("subs " + c.arguments);
        EXPECT_EQ(exit_code(run), 1);
        EXPECT_EQ(run.lines, std::vector<std::string>{c.said});
    }
}
