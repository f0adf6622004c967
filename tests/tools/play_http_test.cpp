// The headless player fed over HTTP by a stock static file server gives what it gives for the
// same files on disk: the stream layer hands the containers the same bytes, and the manual
// clock makes both runs the same run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/media.h"
#include "tests/support/python_http_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayHttp : public TempRootTest {
  protected:
    // The player's pictures and sound for one path or URL.
    struct Outputs {
        std::string video, audio;
        std::vector<std::string> starts;
    };
    Outputs play(const std::string &source, const std::string &name) {
        std::string y4m = root + "/" + name + ".y4m", wav = root + "/" + name + ".wav";
        ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                               "play --vo y4m:" + y4m + " --ao wav:" + wav + " " + source);
        EXPECT_EQ(run.status, 0) << source;
        return {read_file(y4m), read_file(wav), run.starting_with("start hook")};
    }
};

TEST_F(PlayHttp, FilesServedOverHttpPlayAsTheLocalFiles) {
    std::string served = root + "/served";
    std::filesystem::create_directories(served);
    struct Case {
        const char *name;
        bool video;
    } cases[] = {{"e2e_demo.flv", true}, {"e2e_out_tone.mp3", false}};
    for (const Case &c : cases) std::filesystem::copy_file(test_media_path(c.name), served + "/" + c.name);
    PythonHttpServer server(served);
    ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outputs local = play(served + "/" + c.name, std::string("local-") + c.name);
        Outputs remote = play(server.url(std::string("/") + c.name), std::string("http-") + c.name);
        ASSERT_EQ(local.starts.size(), 1u) << "the local file did not start";
        ASSERT_EQ(remote.starts.size(), 1u) << "the served file did not start";
        // Sound in both cases, pictures only where the file has them, and the same bytes.
        EXPECT_GT(wav_data_chunk(local.audio).size(), 100000u);
        EXPECT_EQ(local.video.empty(), !c.video);
        EXPECT_TRUE(remote.video == local.video)
            << "pictures differ: " << remote.video.size() << " bytes over HTTP, " << local.video.size()
            << " from the file";
        EXPECT_TRUE(remote.audio == local.audio)
            << "sound differs: " << remote.audio.size() << " bytes over HTTP, " << local.audio.size()
            << " from the file";
    }
}
}  // namespace
