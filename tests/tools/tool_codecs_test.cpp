// The "codecs" sub-command as a developer runs it from the shell.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/files.h"

namespace {
// What one run left behind: its exit status, or -1 when there is none to read, and its standard
// output alone.
struct ToolResult {
    int status;
    std::string out;
};

// The arguments go into the shell's command line as they stand, so a case does its own quoting:
// 'MP3 ' in single quotes reaches the tool as one word with its closing space.
ToolResult run_tool(const std::string &args) {
    // With the machine set here, a case without --model gets model 1 whatever the caller's
    // environment says. Standard error is dropped, so the cases with status 2 can expect empty
    // output.
    std::string command =
        std::string("TOVIMAR_MACHINE=iPhone1,1 ") + TOVIMAR_TOOL_PATH + " codecs " + args + " 2>/dev/null";
    CommandOutput run = run_shell_command(command);
    ToolResult result{-1, run.out};
    // The status is in wait's encoding, so an exit with 2 must be unpacked before it compares
    // equal to 2. A failed start or an end by a signal keeps the -1, which no case expects.
    if (run.status != -1 && WIFEXITED(run.status)) result.status = WEXITSTATUS(run.status);
    return result;
}
}  // namespace

TEST(ToolCodecs, PrintsTheChosenEntry) {
    struct Case {
        const char *args;
        int status;
        // Compared whole, byte for byte. The FourCC's number has its first character in the lowest
        // byte: XVID is 0x44495658, with X (0x58) last.
        const char *out;
    } cases[] = {
        {"XVID", 0,
         "model 1\nname mpeg4\ndriver avdec\nfourcc XVID 0x44495658\n"
         "implementation own MPEG-4 Part 2 decoder (codec library \"mpeg4\")\n"},
        {"--model 3 video DIV1", 0,
         "model 3\nname mpeg4\ndriver mpeg4d\nfourcc divx 0x78766964\nimplementation xvidcore\n"},
        {"--model 7 VP6F", 1, "model 7\nnone\n"},
        {"--model 6 VP6F", 0,
         "model 6\nname vp6f\ndriver avdec\nfourcc VP6F 0x46365056\n"
         "implementation none: no decoder \"vp6f\" in the codec library\n"},
        {"audio 0x55", 0, "model 1\nname mp3\ndriver mp3d\nfourcc 0x55\nimplementation libmad\n"},
        {"audio 'MP3 '", 0,
         "model 1\nname mp3\ndriver mp3d\nfourcc MP3  0x2033504d\nimplementation libmad\n"},
        {"audio 0", 0,
         "model 1\nname pcm\ndriver pcm\nfourcc 0x0\nimplementation none: the samples pass unchanged\n"},
        {"", 2, ""},
        {"--model 8 XVID", 2, ""},
        {"XVIDX", 2, ""},
        {"XVID DIVX", 2, ""},
    };
    for (const Case &c : cases) {
        ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, c.status) << c.args;
        EXPECT_EQ(result.out, c.out) << c.args;
    }
}

TEST(ToolCodecs, NamesTheImplementationTheDriverReaches) {
    struct Case {
        const char *args;
        const char *implementation;
    } cases[] = {
        // The slow models reach the own H.264 decoder, the fast ones libavcodec.
        {"--model 1 H264", "own H.264 decoder (codec library \"h264\")"},
        {"--model 7 avc1", "own H.264 decoder (codec library \"h264\")"},
        {"--model 3 avc1", "libavcodec (codec library \"h264\")"},
        {"--model 6 H264", "libavcodec (codec library \"h264\")"},
        {"--model 2 FLV1", "libavcodec (codec library \"flv\")"},
        {"--model 3 XVID", "xvidcore"},
        {"--model 7 WMV3", "own WMV decoder"},
        {"audio mp4a", "own AAC decoder (FAAD2 for streams it cannot decode)"},
        {"audio 0x161", "WMA decoder kit"},
    };
    for (const Case &c : cases) {
        ToolResult result = run_tool(c.args);
        EXPECT_EQ(result.status, 0) << c.args;
        // The line breaks on both sides make the match a whole line, so "xvidcore" fails if
        // anything follows it.
        EXPECT_NE(result.out.find(std::string("\nimplementation ") + c.implementation + "\n"),
                  std::string::npos)
            << c.args << ": " << result.out;
    }
}
