// Files the player refuses say why in one line, through the tool and through the application
// started with the file: movie fragments, media data a server without byte ranges cannot reach
// again, and a sound track whose rate no output takes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayRefusals : public TempRootTest {
  protected:
    // A copy of a test file whose sound rate field reads 1 Hz.
    std::string one_hertz(const char *name, const std::string &field, size_t at, const std::string &rate) {
        std::string made = read_file(test_media_path(name));
        size_t found = made.find(field);
        EXPECT_NE(found, std::string::npos) << name;
        if (found != std::string::npos) made.replace(found + at, rate.size(), rate);
        std::string path = root + "/rate-" + name;
        write_file(path, made);
        return path;
    }

    // How many lines of the output hold `why`.
    static int count_lines(const std::vector<std::string> &lines, const std::string &why) {
        int count = 0;
        for (const std::string &line : lines)
            if (line.find(why) != std::string::npos) count++;
        return count;
    }
};

TEST_F(PlayRefusals, EachRefusalSaysWhyInOneLineFromTheToolAndFromTheApplication) {
    const std::string moov_at_end = read_file(test_media_path("moov_at_end.mp4"));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, moov_at_end, false); });
    const std::string le1("\x01\x00\x00\x00", 4);
    struct Case {
        std::string source, why;
        bool plays;  // something of the file plays all the same
    } cases[] = {
        {test_media_path("frag.m4v"), "frag.m4v: movie fragments are not read", false},
        {test_media_path("frag_first_in_moov.m4v"), "frag_first_in_moov.m4v: movie fragments are not read",
         false},
        {server.url("/movie.mp4"), "movie.mp4: the stream cannot go to the media data at byte", false},
        {one_hertz("pcm_s16le.wav", std::string("\x01\x00\x02\x00\x44\xAC\x00\x00", 8), 4, le1),
         "rate-pcm_s16le.wav: 1 Hz sound: the output takes at least 1000 Hz", false},
        {one_hertz("avi_mpeg4_pcm.avi",
                   std::string("strf\x10\x00\x00\x00\x01\x00\x01\x00\x44\xAC\x00\x00", 16), 12, le1),
         "rate-avi_mpeg4_pcm.avi: 1 Hz sound: the output takes at least 1000 Hz; playing the pictures only",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        ToolRun tool = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                "play --vo null --ao null " + c.source, true);
        EXPECT_EQ(tool.status == 0, c.plays);
        EXPECT_EQ(count_lines(tool.lines, c.why), 1);

        CommandOutput app = run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " " +
                                              TOVIMAR_PLAYER_PATH + " --headless " + c.source + " 2>&1");
        EXPECT_EQ(app.status == 0, c.plays) << app.out;
        EXPECT_EQ(count_lines(output_lines(app.out), c.why), 1) << app.out;
    }
}

TEST_F(PlayRefusals, ProbeOfMovieFragmentsInventsNoLengthOrRate) {
    ToolRun probe = run_tool("TOVIMAR_ROOT=" + root, "probe " + test_media_path("frag.m4v"), true);
    EXPECT_NE(probe.status, 0);
    EXPECT_EQ(count_lines(probe.lines, "movie fragments are not read"), 1);
    EXPECT_TRUE(probe.starting_with("length ").empty());
    EXPECT_TRUE(probe.starting_with("video ").empty());
}
}  // namespace
