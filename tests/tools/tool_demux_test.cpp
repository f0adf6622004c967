// probe and dump as a developer runs them on a "testfmt" text file.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace {
class ToolDemux : public TempRootTest {
  protected:
    // Standard output of the tool, and its exit status in *status.
    std::string run(const std::string &arguments, int *status) {
        std::string command =
            "TOVIMAR_ROOT=" + root + " " + TOVIMAR_TOOL_PATH + " " + arguments + " 2>/dev/null";
        CommandOutput run = run_shell_command(command);
        if (run.status != -1) *status = run.status;
        return run.out;
    }

    std::string write_input(const std::string &contents) {
        std::string path = root + "/clip.testfmt";
        write_file(path, contents);
        return path;
    }
};

const char *const clip =
    "TESTFMT\n"
    "# a movie with a subtitle track\n"
    "track v 0 format XVID fps 25 bps 1000\n"
    "track a 1 format 0x55 bps 16000\n"
    "track s 2\n"
    "packet v 0 0.04 1200 1\n"
    "packet a 1 none 400 0\n"
    "packet s 2 1.5 12 0\n"
    "packet v 0 0.08 300 0\n"
    "packet a 1 0.05 400 0\n"
    "length 2.5\n";
}  // namespace

TEST_F(ToolDemux, ProbePrintsTheFormatAndTheTracks) {
    int status = -1;
    std::string out = run("probe " + write_input(clip), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "demuxer \"testfmt\" name \"testfmt\" type 45 detected 45 seekable 1\n"
              "video 0 id 0 format XVID size 0x0 fps 25.000 bytes/s 1000 selected\n"
              "audio 1 id 1 format 0x0055 rate 0 channels 0 bytes/s 16000 selected\n"
              "sub 2 id 2 kind t selected\n"
              "length 2.500000\n");
}

TEST_F(ToolDemux, DumpPrintsEveryPacketInInputOrder) {
    int status = -1;
    std::string out = run("dump " + write_input(clip), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "v 0 0.040000 1200 1\n"
              "a 1 none 400 0\n"
              "s 2 1.500000 12 0\n"
              "v 0 0.080000 300 0\n"
              "a 1 0.050000 400 0\n");
}

TEST_F(ToolDemux, InputsNoFormatTakesFail) {
    int status = -1;
    EXPECT_EQ(run("probe " + write_input("TESTFMT\npacket x 0 1 1 1\n"), &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(run("dump " + write_input("not a container\n"), &status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(run("dump " + root + "/absent", &status), "");
    EXPECT_NE(status, 0);
}
