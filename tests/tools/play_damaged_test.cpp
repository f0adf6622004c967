// The headless player on damaged files: time stamps that no frame could have neither hang
// playback nor hold off "quit", and a file that cannot be played says why and fails the run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/demux/asf_builder.h"
#include "tests/support/avi_test_file.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
constexpr int frames = 50;

// Video-only ASF of "testfmt" pictures 40 ms apart, with the times a test gives where it gives one.
std::string asf_clip(const std::vector<std::pair<int, uint32_t>> &times) {
    using namespace asf_test;
    Bytes header =
        header_object({file_properties(200, 128000, 20000000, 0),
                       stream_properties(asf_stream_type_video, 1, video_specific(64, 48, "TSTV"))});
    std::vector<Bytes> packets;
    for (int i = 0; i < frames; i++) {
        uint32_t time = static_cast<uint32_t>(i) * 40;
        for (const auto &[frame, given] : times)
            if (frame == i) time = given;
        packets.push_back(data_packet(200, {payload(1, static_cast<uint32_t>(i), 0, time,
                                                    Bytes(20, static_cast<uint8_t>(i)), i == 0)}));
    }
    put(header, data_object(packets));
    return std::string(header.begin(), header.end());
}

// Video-only AVI of "testfmt" pictures whose stream header gives `scale` / 25 s per frame.
std::string avi_clip(uint32_t scale) {
    AviTestFile file;
    AviTestStream video;
    video.strh = avi_test_strh("vids", scale, 25, frames);
    video.strf = avi_test_bitmap_header("TSTV", 64, 48);
    file.streams = {video};
    for (int i = 0; i < frames; i++) file.chunks.push_back({"00dc", std::string(20, static_cast<char>(i))});
    return avi_test_write(file).bytes;
}

class PlayDamaged : public TempRootTest {
  protected:
    // The run, bounded so that a hang fails the test instead of holding it; *seconds it took.
    ToolRun play(const std::string &arguments, double *seconds, bool with_errors = false) {
        auto started = std::chrono::steady_clock::now();
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 60",
                               "play --vo null --ao null " + arguments, with_errors);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return run;
    }
    std::string write(const std::string &name, const std::string &bytes) {
        std::string path = root + "/" + name;
        write_file(path, bytes);
        return path;
    }
};

TEST_F(PlayDamaged, BadTimeStampsNeitherHangPlaybackNorHoldOffQuit) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        // A payload time with the top bit set, once read as a time 584 million years away.
        {"late.wmv", asf_clip({{25, 0xFFFFFFF0u}})},
        {"backwards.wmv", asf_clip({{10, 0x80000000u}, {11, 0}})},
        // Frames nine seconds apart: long, but believable, so "quit" must cut the wait short.
        {"slow.wmv", asf_clip({{1, 9000}, {2, 18000}, {3, 27000}})},
        // A nominal frame duration of 2.7 years.
        {"scale.avi", avi_clip(0x7FFFFFFF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.name, c.bytes);
        double seconds = 0;
        ToolRun manual = play(path, &seconds);
        EXPECT_EQ(manual.status, 0);
        ASSERT_FALSE(manual.starting_with("pictures ").empty());
        EXPECT_NE(manual.starting_with("pictures ")[0], "0");
        // A run that hung would be ended at 60 s.
        EXPECT_LT(seconds, 50);

        // Held to the manual run of the same file rather than to a fixed time, which a loaded
        // machine spends on starting the process alone: quitting at 1 s adds about a second,
        // waiting for the frame at 9 s would add eight.
        double manual_seconds = seconds;
        ToolRun quit = play("--realtime --at 1 quit " + path, &seconds);
        EXPECT_EQ(quit.status, 0);
        EXPECT_EQ(quit.starting_with("at "), std::vector<std::string>{"1.000 quit"});
        EXPECT_LT(seconds - manual_seconds, 7);
    }
}

// A picture block in the third cluster whose size reads 0: reading goes on at the next cluster,
// as ffmpeg's does (175 of 200 pictures), instead of ending the file there (45), and one line
// says what was skipped.
TEST_F(PlayDamaged, ADamagedMatroskaBlockSkipsToTheNextCluster) {
    const std::string path = shared_fault_path("mkv_block_size_zero.mkv");
    if (!file_exists(path)) GTEST_SKIP() << "fault file not present: " << path;
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " TOVIMAR_MACHINE=iPhone2,1 timeout 120",
                           "play --vo null --ao null " + path, true);
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> pictures = run.starting_with("pictures ");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_GE(std::stoi(pictures[0]), 165);  // less what the start drops
    int said = 0;
    for (const std::string &line : run.starting_with("play: "))
        if (line.find("damaged data from byte ") != std::string::npos) said++;
    EXPECT_EQ(said, 1);
}

TEST_F(PlayDamaged, NothingPlayableFailsTheRunAndSaysWhy) {
    // Each connection answers as the path asks; the 401 and the redirect never end, a reply
    // that gives two lengths cannot be framed, and a body compressed in a coding that is not
    // undone cannot be read. A reply that ends the start is named.
    LoopbackServer server([&](int fd, const std::string &request, int) {
        std::string line = request_line(request);
        if (line.find("/garbage") != std::string::npos) {
            send_all(fd, "\x01\x02 no reply at all\r\n\r\n");
        } else if (line.find("/login") != std::string::npos) {
            send_all(fd, http_reply("401 Unauthorized", {"WWW-Authenticate: Basic realm=\"x\""}));
        } else if (line.find("/loop") != std::string::npos) {
            send_all(fd, http_reply("302 Found", {"Location: /loop"}));
        } else if (line.find("/gone") != std::string::npos) {
            send_all(fd, http_reply("404 Not Found", {}));
        } else if (line.find("/brotli") != std::string::npos) {
            send_all(fd, http_reply("200 OK", {"Content-Encoding: br"}, std::string(20, 'x')));
        } else if (line.find("/lengths") != std::string::npos) {
            send_all(
                fd, http_reply("200 OK", {"Content-Length: 10", "Content-Length: 20"}, std::string(20, 'x')));
        }
    });
    std::string noise = write("noise.bin", std::string(4096, '\x5a'));
    std::string header_only_wav = write("header.wav", "RIFF\x24\x00\x00\x00WAVEfmt ");
    std::string refused = "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/clip.avi";
    struct Case {
        std::string target;
        const char *why;
    };
    const Case cases[] = {
        {root + "/missing.avi", "cannot open (no such file or directory)"},
        {noise, "no demuxer takes it"},
        {header_only_wav, "no demuxer takes it"},
        {refused, "cannot open (connection refused)"},
        {"http://nothing.invalid/clip.avi", "cannot open (host not found)"},
        {"https://127.0.0.1/clip.avi", "cannot open (the scheme https is not supported)"},
        {"ftp://127.0.0.1/clip.avi", "cannot open (the scheme ftp is not supported)"},
        {"http://[::1]:" + std::to_string(server.port()) + "/clip.avi",
         "cannot open (IPv6 addresses are not reached)"},
        {"http://127.0.0.1:83745/clip.avi", "cannot open (the port 83745 is not one of 1-65535)"},
        {server.url("/garbage"), "cannot open"},
        {server.url("/login"), "the server answered 401 Unauthorized"},
        {server.url("/loop"), "the server answered 302 Found after 10 redirects"},
        {server.url("/gone"), "the server answered 404 Not Found"},
        {server.url("/brotli"), "the server's reply is in a content coding that is not undone (br)"},
        {server.url("/lengths"), "the server's reply gives two different lengths"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        double seconds = 0;
        ToolRun run = play(c.target, &seconds, true);
        EXPECT_NE(run.status, 0);
        std::string message = "play: " + c.target + ": " + c.why;
        EXPECT_EQ(run.starting_with(message).size(), 1u);
        EXPECT_NE(read_file(real_path("/Applications/tovimar.app/log.txt")).find(c.target + ": " + c.why),
                  std::string::npos);
    }

    double seconds = 0;
    // A file the player may not read says so. Root reads any file: the run then goes without
    // that power.
    const std::string unreadable = write("unreadable.avi", avi_clip(1));
    chmod(unreadable.c_str(), 0);
    const std::string without_override =
        geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
    ToolRun denied = run_tool("TOVIMAR_ROOT=" + root + " timeout 60 " + without_override,
                              "play --vo null --ao null " + unreadable, true);
    EXPECT_NE(denied.status, 0);
    EXPECT_EQ(denied.starting_with("play: " + unreadable + ": cannot open (permission denied)").size(), 1u)
        << denied.status;

    // A URL past 256 bytes is refused in a line that shows only its start, from the tool and
    // from the application.
    const std::string long_url = "http://127.0.0.1/" + std::string(6 * 1024, 'a') + ".mp3";
    ToolRun too_long = play(long_url, &seconds, true);
    EXPECT_NE(too_long.status, 0);
    CommandOutput app = run_shell_command("TOVIMAR_ROOT=" + root + " timeout 60 " + TOVIMAR_PLAYER_PATH +
                                          " --headless " + long_url + " 2>&1");
    for (const std::vector<std::string> &lines : {too_long.lines, output_lines(app.out)}) {
        int said = 0;
        for (const std::string &line : lines) {
            EXPECT_LT(line.size(), 200u);
            if (line.find("longer than 256 bytes") != std::string::npos) said++;
        }
        EXPECT_EQ(said, 1);
    }

    // One file that plays is a run that did not fail; the others still say why.
    std::string good = write("good.avi", avi_clip(1));
    ToolRun mixed = play("--at 0.5 next " + good + " " + noise, &seconds, true);
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(mixed.starting_with("play: " + noise + ": no demuxer takes it").size(), 1u);
}

// cat, probe and dump say why a URL was not opened as play does, and show a URL past 256 bytes
// cut as play does.
TEST_F(PlayDamaged, CatProbeAndDumpSayWhyAUrlWasNotOpened) {
    LoopbackServer server([](int fd, const std::string &request, int) {
        if (request_line(request).find("/moved") != std::string::npos)
            send_all(fd, http_reply("301 Moved Permanently", {"Location: https://127.0.0.1/clip.avi"}));
        else
            send_all(fd, http_reply("404 Not Found", {}));
    });
    const std::string closed = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    const std::string long_url = closed + "/" + std::string(300, 'a') + ".avi";
    struct Case {
        std::string url, shown, why;
    } cases[] = {
        {closed + "/clip.avi", closed + "/clip.avi", "cannot open (connection refused)"},
        {"http://nothing.invalid/clip.avi", "http://nothing.invalid/clip.avi",
         "cannot open (host not found)"},
        {"http://127.0.0.1:abc/clip.avi", "http://127.0.0.1:abc/clip.avi",
         "cannot open (the port abc is not one of 1-65535)"},
        {server.url("/gone.avi"), server.url("/gone.avi"), "the server answered 404 Not Found"},
        {server.url("/moved.avi"), server.url("/moved.avi"),
         "cannot open (the scheme https is not supported)"},
        {long_url, long_url.substr(0, 80), "cannot open (connection refused)"},
    };
    for (const char *command : {"cat", "probe", "dump"}) {
        const std::string prefix = std::string(command) == "cat" ? "cat: " : "";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.url.substr(0, 100));
            ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60",
                                   std::string(command) + " " + c.url, true);
            EXPECT_EQ(WEXITSTATUS(run.status), 1);
            ASSERT_EQ(run.lines.size(), 1u);
            EXPECT_EQ(run.lines[0], prefix + c.shown + ": " + c.why);
        }
    }
}

// A password in a URL reaches no line and no log, from the application or the tool, whether the
// file plays or not; the line shows the URL with "***" in its place.
TEST_F(PlayDamaged, APasswordInAUrlIsWrittenNowhere) {
    const std::string clip = read_file(test_media_path("e2e_demo.flv"));
    LoopbackServer server([&](int fd, const std::string &request, int) {
        if (request_line(request).find("/clip.flv") != std::string::npos)
            serve_http_file(fd, request, clip, true);
        else if (request_line(request).find("/huge.bin") != std::string::npos)
            send_all(fd, http_reply("200 OK", {"Content-Length: 3000000000"}, std::string(5000, 'a')));
        else
            send_all(fd, http_reply("404 Not Found", {}));
    });
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const std::string log = real_path("/Applications/tovimar.app/log.txt");
    for (const char *path : {"/clip.flv", "/gone.flv"}) {
        const std::string url = "http://user:s3cret@" + at + path;
        const std::string shown = "http://user:***@" + at + path;
        SCOPED_TRACE(url);
        const bool plays = std::string(path) == "/clip.flv";
        std::string said;
        for (const char *command : {"play --vo null --ao null", "probe", "dump"}) {
            ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60",
                                   std::string(command) + " " + url, true);
            EXPECT_EQ(run.status == 0, plays) << command;
            for (const std::string &line : run.lines) said += line + "\n";
        }
        // The file's bytes left out: only cat's lines.
        said += run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60 " +
                                  TOVIMAR_TOOL_PATH + " cat " + url + " 2>&1 >/dev/null")
                    .out;
        CommandOutput app =
            run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60 " +
                              TOVIMAR_PLAYER_PATH + " --headless " + url + " 2>&1");
        EXPECT_EQ(WEXITSTATUS(app.status) == 0, plays);
        said += app.out + read_file(log);
        EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
        if (!plays) {
            EXPECT_NE(said.find("play: " + shown + ": the server answered 404"), std::string::npos) << said;
            EXPECT_NE(said.find("cat: " + shown + ": the server answered 404"), std::string::npos) << said;
            EXPECT_NE(said.find("tovimar: " + shown + ": the server answered 404"), std::string::npos)
                << said;
        }
    }
    // A body too large for cat to hold in memory, by the length the server gives, is named so.
    ToolRun huge = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60",
                            "cat --memory http://user:s3cret@" + at + "/huge.bin", true);
    EXPECT_EQ(WEXITSTATUS(huge.status), 1);
    ASSERT_EQ(huge.lines.size(), 1u);
    EXPECT_EQ(huge.lines[0],
              "cat: http://user:***@" + at + "/huge.bin: more than 2 GiB, too much to hold in memory");
}
// A picture whose bytes end early, in a file cut short on disk or a body cut short by its server,
// cannot be completed and is not shown half decoded; one whose bytes end with the file is shown.
TEST_F(PlayDamaged, APictureCutShortIsNotShown) {
    const std::string made = root + "/whole";
    run_shell_command(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v "
        "mpeg4 -vtag xvid -g 25 -q:v 3 '" +
        made + ".avi' && ffmpeg -nostdin -loglevel error -y -i '" + made +
        ".avi' -c copy -movflags +faststart '" + made +
        ".mp4' && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 3 -c:v flv1 -g 25 -q:v 3 -c:a libmp3lame '" +
        made + ".flv'");
    LoopbackServer server([&](int fd, const std::string &request, int) {
        // "/N/NAME": the file's first N bytes of a reply that announces them all.
        const std::string line = request_line(request);
        const size_t slash = line.find('/', 5);
        const std::string name = line.substr(slash + 1, line.find(' ', slash) - slash - 1);
        const std::string file = read_file(root + "/" + name);
        const size_t length = std::stoul(line.substr(5, slash - 5));
        send_all(fd, http_reply("200 OK", {"Content-Length: " + std::to_string(file.size())},
                                file.substr(0, length)));
    });
    // Sorenson H.263 in FLV, which its decoder would show half decoded, among them.
    for (const std::string extension : {".avi", ".mp4", ".flv"}) {
        const std::string whole = read_file(made + extension);
        ASSERT_GT(whole.size(), 100000u) << extension;
        // The 51st picture, a key frame of some 14 KB.
        const std::vector<std::string> packets = output_lines(
            run_shell_command(
                "ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + made +
                extension + "'")
                .out);
        ASSERT_GT(packets.size(), 60u);
        // "size,pos"; an AVI chunk's data follows its 8-byte head, an FLV tag's its 11-byte
        // head and the byte that names the coding.
        const size_t size = std::stoul(packets[50]),
                     at = std::stoul(packets[50].substr(packets[50].find(',') + 1)) + (extension == ".avi" ? 8
                                                                                       : extension == ".flv"
                                                                                           ? 12
                                                                                           : 0);
        const struct Cut {
            size_t length;
            int pictures;
        } cuts[] = {{at + size / 2, 50}, {at + size, 51}};
        for (const Cut &cut : cuts) {
            SCOPED_TRACE(extension + " cut at " + std::to_string(cut.length));
            const std::string name = "cut" + std::to_string(cut.length) + extension;
            const std::string path = write(name, whole.substr(0, cut.length));
            for (const std::string &source :
                 {path, server.url("/" + std::to_string(cut.length) + "/" + name)}) {
                ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " timeout 60",
                                       "play --vo y4m:" + root + "/cut.y4m --ao null " + source, true);
                int pictures = -1;
                for (const std::string &line : run.starting_with("pictures ")) pictures = std::stoi(line);
                EXPECT_EQ(pictures, cut.pictures) << source;
            }
        }
    }
}
}  // namespace
