// The headless player fed over HTTP by a stock static file server gives what it gives for the
// same files on disk: the stream layer hands the containers the same bytes, and the manual
// clock makes both runs the same run. A file read out of order (its index at the end) needs a
// server that serves byte ranges; without one it fails instead of playing other bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/audio_tags.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/mov_edits.h"
#include "tests/support/python_http_server.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/temp_root.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
class PlayHttp : public TempRootTest {
  protected:
    // The player's pictures and sound for one path or URL.
    struct Outputs {
        std::string video, audio;
        std::vector<std::string> starts;
        int status = -1;
        std::string errors;
    };
    Outputs play(const std::string &source, const std::string &name, bool plays = true,
                 const std::string &commands = "") {
        std::string y4m = root + "/" + name + ".y4m", wav = root + "/" + name + ".wav";
        // A run that writes no pictures (a sound file) leaves none of an earlier run's behind.
        std::filesystem::remove(y4m);
        std::filesystem::remove(wav);
        ToolRun run =
            run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                     "play --vo y4m:" + y4m + " --ao wav:" + wav + " " + commands + " " + source, true);
        EXPECT_EQ(run.status == 0, plays) << source;
        std::string errors;
        for (const std::string &line : run.starting_with("play: ")) errors += line + "\n";
        return {read_file(y4m), read_file(wav), run.starting_with("start hook"), run.status, errors};
    }
    // The pictures and the sound of a run over HTTP are those of the file from disk.
    static void expect_as_from_disk(const Outputs &remote, const Outputs &local) {
        EXPECT_TRUE(remote.video == local.video)
            << "pictures differ: " << remote.video.size() << " bytes over HTTP, " << local.video.size()
            << " from the file";
        EXPECT_TRUE(remote.audio == local.audio)
            << "sound differs: " << wav_data_chunk(remote.audio).size() << " bytes over HTTP, "
            << wav_data_chunk(local.audio).size() << " from the file";
    }
};

TEST_F(PlayHttp, FilesServedOverHttpPlayAsTheLocalFiles) {
    std::string served = root + "/served";
    std::filesystem::create_directories(served);
    // A name in another script is asked for as its URL writes it, escapes and all.
    struct Case {
        const char *media, *name, *path;
        bool video;
    } cases[] = {{"e2e_demo.flv", "e2e_demo.flv", "/e2e_demo.flv", true},
                 {"e2e_out_tone.mp3", "e2e_out_tone.mp3", "/e2e_out_tone.mp3", false},
                 {"e2e_out_tone.mp3", "Koras\xc3\xb3n tone.mp3", "/Koras%C3%B3n%20tone.mp3", false}};
    for (const Case &c : cases) std::filesystem::copy_file(test_media_path(c.media), served + "/" + c.name);
    PythonHttpServer server(served);
    ASSERT_NE(server.port(), 0) << "python3 -m http.server did not start";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Outputs local = play("'" + served + "/" + c.name + "'", std::string("local-") + c.media);
        Outputs remote = play(server.url(c.path), std::string("http-") + c.media);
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

TEST_F(PlayHttp, AnIndexAtTheEndPlaysFromAServerWithByteRangesAndFailsCleanlyWithout) {
    // ffmpeg's default layout: the media data first, the index behind it, the data's start far
    // beyond what the read-ahead cache keeps once the index has been read.
    const std::string movie = read_file(test_media_path("moov_at_end.mp4"));
    ASSERT_GT(movie.size(), 600000u);
    ASSERT_GT(movie.rfind("moov"), movie.size() - 10000);
    Outputs local = play(test_media_path("moov_at_end.mp4"), "local");
    ASSERT_GT(local.video.size(), 100000u);
    ASSERT_GT(wav_data_chunk(local.audio).size(), 100000u);

    for (bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "no ranges");
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, ranges); },
            true, LoopbackServer::side_by_side);
        std::string log_path = real_path("/Applications/tovimar.app/log.txt");
        std::filesystem::remove(log_path);
        Outputs remote = play(server.url("/movie.mp4"), ranges ? "ranges" : "plain", ranges);
        ASSERT_EQ(remote.starts.size(), 1u);
        if (ranges) {
            EXPECT_TRUE(remote.video == local.video)
                << "pictures differ: " << remote.video.size() << " bytes over HTTP, " << local.video.size();
            EXPECT_TRUE(remote.audio == local.audio)
                << "sound differs: " << remote.audio.size() << " bytes over HTTP, " << local.audio.size();
            continue;
        }
        // Nothing decoded from bytes of another place, and the reason in the log.
        EXPECT_EQ(wav_data_chunk(remote.audio).size(), 0u);
        EXPECT_EQ(remote.video.find("FRAME"), std::string::npos);
        EXPECT_NE(remote.errors.find("the run gave no picture and no sound"), std::string::npos)
            << remote.errors;
        EXPECT_NE(read_file(log_path).find("MP4: the stream cannot go to the media data"), std::string::npos);
    }
}
}  // namespace

namespace {
// The channels of a WAV file's format chunk (the tool writes it first).
int wav_channels(const std::string &wav) {
    return wav.size() > 24 ? static_cast<unsigned char>(wav[22]) | static_cast<unsigned char>(wav[23]) << 8
                           : 0;
}

TEST_F(PlayHttp, AServerThatServesRangesOnlyToHttp11IsReadWithThem) {
    // As lighttpd: an HTTP/1.0 request gets the whole file and no word of ranges. The sound with
    // its index behind it plays as from disk, and a seek in its faststart twin far past what the
    // read-ahead cache holds lands on its target; every request is HTTP/1.1.
    const std::string at_end = read_file(test_media_path("long_chirp_moov_at_end.m4a"));
    ASSERT_GT(at_end.size(), 1000000u);
    ASSERT_GT(at_end.rfind("moov"), at_end.size() - 100000);
    const Outputs local = play(test_media_path("long_chirp_moov_at_end.m4a"), "local");
    ASSERT_GT(wav_data_chunk(local.audio).size(), 44100u * 2 * 90);
    auto expect_http11 = [](const LoopbackServer &server) {
        for (const std::string &request : server.requests())
            EXPECT_EQ(request_line(request).substr(request_line(request).size() - 8), "HTTP/1.1");
    };
    {
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, at_end); },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url("/http11/chirp.m4a"), "at_end");
        EXPECT_EQ(remote.errors, "");
        expect_as_from_disk(remote, local);
        expect_http11(server);
    }

    const std::string faststart = read_file(test_media_path("long_chirp.m4a"));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, faststart); },
        true, LoopbackServer::side_by_side);
    const std::string wav = root + "/seek.wav", heard = root + "/seek-heard.wav";
    const ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                 "play --vo null --ao wav:" + wav + " --heard " + heard +
                                     " --at 1 'seek 80 2' " + server.url("/http11/chirp.m4a"));
    EXPECT_EQ(run.status, 0);
    expect_http11(server);
    const std::string heard_bytes = read_file(heard);
    const int channels = wav_channels(heard_bytes);
    ASSERT_GT(channels, 0);
    // The chirp's pitch is 200 Hz + 20 Hz a second.
    constexpr double window = 1024.0 / 44100;
    const SoundWalk walk = split_sound(
        chirp_timeline(s16_channel(wav_data_chunk(heard_bytes), channels, 0), 44100, Chirp{200, 20}), window);
    EXPECT_EQ(walk.jumps, 1);
    EXPECT_NEAR(walk.before, 1, 0.3);
    EXPECT_NEAR(walk.landed, 80, 0.5);
    EXPECT_GT(walk.last, 99) << "the sound stops early";
}

TEST_F(PlayHttp, AChunkedReplyPlaysWholeAndOneCutShortFailsWithALine) {
    // Every reply in the chunked transfer coding, ranges too: the files play as from disk, the MP4
    // with its index behind the data by ranges. A chunked body whose connection ends inside a
    // chunk is a body cut short: what came plays, and one line says where the body ended.
    for (const char *name : {"e2e_demo.flv", "moov_at_end.mp4"}) {
        SCOPED_TRACE(name);
        const std::string movie = read_file(test_media_path(name));
        const Outputs local = play(test_media_path(name), std::string("local-") + name);
        ASSERT_GT(local.video.size(), 100000u);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        const Outputs remote =
            play(server.url(std::string("/chunked/") + name), std::string("chunked-") + name);
        EXPECT_EQ(remote.errors, "");
        expect_as_from_disk(remote, local);
    }
    const std::string movie = read_file(test_media_path("e2e_demo.flv"));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
        true, LoopbackServer::side_by_side);
    const std::string url = server.url("/chunkedcut/e2e_demo.flv");
    const Outputs cut = play(url, "cut", false);
    EXPECT_EQ(cut.errors, url + ": the body ended at byte " + std::to_string(movie.size() / 3 + 2048) + "\n");
    EXPECT_NE(cut.video.find("FRAME"), std::string::npos) << "nothing of what came played";
}

TEST_F(PlayHttp, ASeekTheServerCannotServeLeavesPlaybackGoing) {
    // Without byte ranges a seek beyond what the cache holds, forward or back, is refused: the
    // pictures and the sound go on from where they stood to the file's end, exactly as a plain
    // play gives them, with nothing lost. The MP4 files find their samples by their tables, so
    // their refusal shows only where the stream cannot go.
    // The forward seeks stay inside each file: one past its end ends it. An ASF file reads on to
    // a place ahead (seen with the files read only forward), and refuses only the seeks back.
    // The seeks back go further than the whole read-ahead cache (320 KB) reaches: how much of it
    // still holds what was read depends on how far its filler has got, which is a matter of speed.
    // At 128 kbit/s that is 20 s; the other files hold more than 300 KB a second.
    const struct {
        const char *name, *forward, *back, *to_0;
    } files[] = {{"long_chirp.mp3", "--at 5 'seek 40 0'", "--at 40 'seek -37 0'", "--at 40 'seek 0 2'"},
                 {"long_chirp.m4a", "--at 5 'seek 40 0'", "--at 40 'seek -37 0'", "--at 40 'seek 0 2'"},
                 {"seek_faststart.mp4", "--at 5 'seek 10 0'", "--at 16 'seek -13 0'", "--at 16 'seek 0 2'"},
                 {"chirp_wmv2.wmv", nullptr, "--at 16 'seek -13 0'", "--at 16 'seek 0 2'"}};
    for (const auto &[name, forward, back, to_0] : files) {
        SCOPED_TRACE(name);
        const std::string file = read_file(test_media_path(name));
        ASSERT_GT(file.size(), 1500000u);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, file, false); });
        auto play_with = [&](const std::string &commands, const std::string &run_name) {
            std::string wav = root + "/" + run_name + ".wav", y4m = root + "/" + run_name + ".y4m";
            ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                   "play --vo y4m:" + y4m + " --ao wav:" + wav + " " + commands + " " +
                                       server.url(std::string("/") + name));
            EXPECT_EQ(run.status, 0) << commands;
            return std::make_pair(wav_data_chunk(read_file(wav)), y4m_frame_numbers(y4m));
        };
        const auto whole = play_with("", "whole");
        ASSERT_GT(whole.first.size(), 44100u * 2 * 19);
        struct Case {
            const char *name, *commands;
        } cases[] = {{"forward", forward}, {"back", back}, {"to_0", to_0}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            if (!c.commands) continue;
            const auto got = play_with(c.commands, c.name);
            EXPECT_TRUE(got.first == whole.first) << "sound differs: " << got.first.size() << " bytes, "
                                                  << whole.first.size() << " without the seek";
            EXPECT_EQ(got.second, whole.second) << "the pictures differ from a run without the seek";
        }
    }
}

TEST_F(PlayHttp, AServerThatGetsByteRangesWrongPlaysTheFileAsOneWithout) {
    // The server announces byte ranges and then answers a range request with anything but the
    // bytes asked for: the file plays whole from the connection it had, and no range is asked
    // for twice but a refused one (416), once at once.
    const std::string movie = read_file(test_media_path("ranges.avi"));
    ASSERT_GT(movie.size(), 500000u);
    LoopbackServer plain(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, false); });
    Outputs without = play(plain.url("/ranges.avi"), "plain");
    ASSERT_GT(without.video.size(), 100000u);
    for (const char *mode : {"416", "200", "elsewhere", "unparsable", "closed", "silent", "oversized"}) {
        SCOPED_TRACE(mode);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        Outputs remote = play(server.url(std::string("/") + mode + "/ranges.avi"), mode);
        EXPECT_TRUE(remote.video == without.video) << "pictures differ: " << remote.video.size() << " bytes, "
                                                   << without.video.size() << " without ranges";
        EXPECT_TRUE(remote.audio == without.audio);
        // A 416 is asked again once.
        EXPECT_LE(server.requests().size(), std::string(mode) == "416" ? 3u : 2u);
    }
}

TEST_F(PlayHttp, JunkAfterTheEndOfTheFileAndRangesSentElsewhereCostFewRequests) {
    // A server that serves every range, and 64 KB of junk after the file's end with each reply;
    // one that serves the first request and answers every range request with a 307 to the same
    // file elsewhere, as a CDN does: the files play as from disk, with a handful of requests.
    for (const char *name : {"ranges.avi", "moov_at_end.mp4"}) {
        const std::string movie = read_file(test_media_path(name));
        Outputs local = play(test_media_path(name), std::string("local-") + name);
        ASSERT_GT(local.video.size(), 100000u);
        for (const std::string mode : {"junk", "redirect"}) {
            SCOPED_TRACE(mode + " " + name);
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            expect_as_from_disk(play(server.url("/" + mode + "/" + name), mode + "-" + name), local);
            size_t redirected = 0;
            for (const std::string &request : server.requests())
                redirected += request_line(request).find(" /ranges/") != std::string::npos;
            EXPECT_LE(server.requests().size() - redirected, 5u);
            if (mode == "redirect") {
                // Each range asked of the first server, then where it sent it.
                EXPECT_GE(redirected, 1u);
                EXPECT_EQ(server.requests().size(), 1 + 2 * redirected);
            }
        }
    }
}

TEST_F(PlayHttp, AQuitWhileTheIndexIsAwaitedIsNoFailure) {
    // The index behind the media data needs a range request that the server never answers; a
    // "quit" ends the wait, and the run ends as a quit does, without blaming the file.
    const std::string movie = read_file(test_media_path("moov_at_end.mp4"));
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
        true, LoopbackServer::side_by_side);
    ToolRun run = run_tool(
        "env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
        "play --vo null --ao null --realtime --at 2 quit " + server.url("/silent/moov_at_end.mp4"), true);
    EXPECT_EQ(run.status, 0);
    for (const std::string &line : run.lines)
        EXPECT_EQ(line.find("no demuxer takes it"), std::string::npos) << line;
    EXPECT_EQ(server.requests().size(), 2u);
}
}  // namespace

namespace {
// The pictures of a y4m file, each as its bytes.
std::vector<std::string> y4m_pictures(const std::string &y4m) {
    std::vector<std::string> pictures;
    const std::string mark = "FRAME\n";
    for (size_t at = y4m.find(mark); at != std::string::npos;) {
        size_t next = y4m.find(mark, at + mark.size());
        pictures.push_back(
            y4m.substr(at + mark.size(), next == std::string::npos ? next : next - at - mark.size()));
        at = next;
    }
    return pictures;
}

struct RefusalFile {
    const char *name;
    bool fault;  // one of the shared fault files
    // Long enough for the seeks below. The MP4's refused seek drops a share of the sound queued
    // ahead of its pictures that varies from run to run, also from a server without ranges.
    bool seeks;
    // A row of its own case instead of the refusals below: a share of the whole from a server
    // that sends no length, or a seek back whose look ahead the server leaves no way back from.
    // Or a server whose replies stop short of the length they announce, or that announces more
    // than the whole file it sends.
    enum Case { refusals, share_without_length, seek_back, cut_short, announced_more } only = refusals;
};

class PlayHttpRefusals : public PlayHttp, public testing::WithParamInterface<RefusalFile> {
  protected:
    // A server that sends no length and serves no ranges: a share of the whole is refused, and
    // playback goes on as without the seek (not the file again from its start).
    void share_without_length(const std::string &name, const std::string &movie) {
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        const std::string url = server.url("/nolength/" + name);
        const Outputs whole = play(url, "whole");
        const Outputs share = play(url, "share", true, "--at 1 'seek 50 1'");
        const size_t heard = wav_data_chunk(share.audio).size(), without = wav_data_chunk(whole.audio).size();
        ASSERT_GT(without, 44100u * 4 * 5);
        EXPECT_TRUE(share.audio == whole.audio)
            << heard << " bytes of sound, " << without << " without the seek";
        EXPECT_TRUE(share.video == whole.video);
        EXPECT_EQ(share.errors, "");
        for (const std::string &request : server.requests()) EXPECT_EQ(request_field(request, "Range"), "");
    }

    // The seek back from a server that refuses the byte ranges it asks for (416, no reply) or
    // serves the first and refuses the rest. The seek first looks at the first data packet, which
    // the read-ahead cache no longer holds: the body is asked for again from its start, with no
    // range, which such a server serves. Its look at the packet the send rate puts near the target
    // is the range refused; the seek then goes by the bit rate and lands, read through from the
    // start, where a server with ranges lands it. When that range is served instead, the next one
    // is refused: the seek cannot go back to where reading stood and is refused, and playback
    // goes on as without it. Never a picture decoded from another place.
    void seek_back(const std::string &name, const std::string &movie) {
        const std::string commands = "--at 6 'seek -4 0'";
        constexpr int key_interval = 50, target_picture = 50;  // 25 pictures a second, target 2 s
        auto pictures_of = [&](const std::string &run_name, const std::string &url, Outputs *outputs) {
            *outputs = play(url, run_name, true, commands);
            return y4m_frame_numbers(root + "/" + run_name + ".y4m");
        };
        LoopbackServer plain(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, false); },
            true, LoopbackServer::side_by_side);
        Outputs outputs;
        const std::vector<int> without = pictures_of("plain", plain.url("/" + name), &outputs);
        ASSERT_GT(without.size(), 200u);
        ASSERT_EQ(without.front(), 0);
        LoopbackServer ranged(
            [&](int fd, const std::string &request, int) { serve_hostile_http(ranged, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        const std::vector<int> served = pictures_of("ranges", ranged.url("/ranges/" + name), &outputs);
        ASSERT_GT(served.size(), without.size() + 50) << "a server with ranges does not take the seek back";
        const std::string log_path = real_path("/Applications/tovimar.app/log.txt");
        const std::string stranded = "ASF: the stream cannot go back to byte ";
        const struct Mode {
            const char *mode;
            bool one_served;
        } modes[] = {{"416", false}, {"silent", false}, {"416+serve1", true}};
        for (const Mode &m : modes) {
            SCOPED_TRACE(m.mode);
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            std::filesystem::remove(log_path);
            const std::vector<int> shown =
                pictures_of("hostile", server.url(std::string("/") + m.mode + "/" + name), &outputs);
            // The opening, the body again from its start, then the ranges of the seek: the
            // first refused, or the first served and the second refused; a 416 is asked again once.
            std::vector<std::string> asked;
            for (const std::string &request : server.requests())
                asked.push_back(request_field(request, "Range"));
            const std::string last_packet = asked.size() > 2 ? asked[2] : "";
            std::vector<std::string> expected = {"", "", last_packet};
            if (m.one_served) expected.push_back(asked.back());
            if (std::string(m.mode).rfind("416", 0) == 0) expected.push_back(expected.back());
            EXPECT_EQ(asked, expected);
            EXPECT_NE(last_packet, "");
            const std::string log = read_file(log_path);
            if (!m.one_served) {
                // Without the last packet the seek goes by the bit rate, which may find the key
                // frame before the one the packets' send times give: the landing is a key frame at
                // or before the target, at most one before where a server with ranges lands it,
                // and the pictures run on from it to the end.
                const auto seek_back_at = [](const std::vector<int> &pictures) {
                    for (size_t i = 1; i < pictures.size(); i++)
                        if (pictures[i] <= pictures[i - 1]) return i;
                    return pictures.size();
                };
                const size_t at = seek_back_at(shown);
                ASSERT_LT(at, shown.size()) << "no seek back in the pictures\n" << log;
                ASSERT_LT(seek_back_at(served), served.size());
                EXPECT_TRUE(std::equal(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(at),
                                       without.begin()))
                    << "the pictures before the seek";
                EXPECT_EQ(shown[at] % key_interval, 0) << "landed on picture " << shown[at];
                EXPECT_LE(shown[at], target_picture) << "landed after the target";
                EXPECT_GE(shown[at], served[seek_back_at(served)] - key_interval)
                    << "landed a key frame too early";
                for (size_t i = at + 1; i < shown.size(); i++)
                    EXPECT_EQ(shown[i], shown[i - 1] + 1)
                        << "picture " << shown[i] << " after " << shown[i - 1];
                EXPECT_EQ(shown.back(), served.back()) << "the pictures end early";
                EXPECT_EQ(outputs.errors, "");
                EXPECT_EQ(log.find(stranded), std::string::npos) << log;
                continue;
            }
            // The seek refused: the pictures of the run without it, and no line.
            EXPECT_TRUE(shown == without)
                << shown.size() << " pictures, " << without.size() << " without the seek";
            EXPECT_EQ(outputs.errors, "");
            EXPECT_EQ(log.find(stranded), std::string::npos) << log;
        }
    }

    // A server that announces 50,000 bytes more than the file and sends the file whole: the file
    // plays whole, and the run fails all the same with one line saying where the body ended and
    // that the rest was refused,
    // whatever the container, an MP4 whose index finds every sample included; the application
    // ends the same.
    void announced_more(const std::string &name, const std::string &movie) {
        LoopbackServer plain(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, true); }, true,
            LoopbackServer::side_by_side);
        const Outputs whole = play(plain.url("/" + name), "whole");
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        const std::string url = server.url("/long/" + name);
        const Outputs longer = play(url, "long", false);
        const std::string line = url + ": the body ended at byte " + std::to_string(movie.size()) + " of " +
                                 std::to_string(movie.size() + 50000) +
                                 " (the server answered 416 Range Not Satisfiable)";
        EXPECT_EQ(longer.errors, line + "\n");
        EXPECT_TRUE(longer.video == whole.video)
            << "pictures differ: " << y4m_pictures(longer.video).size() << " shown, "
            << y4m_pictures(whole.video).size() << " whole";
        EXPECT_TRUE(longer.audio == whole.audio)
            << "sound differs: " << wav_data_chunk(longer.audio).size() << " bytes, "
            << wav_data_chunk(whole.audio).size() << " whole";

        const CommandOutput app =
            run_shell_command("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root + " " +
                              TOVIMAR_PLAYER_PATH + " --headless " + url + " 2>&1");
        EXPECT_NE(app.status, 0) << app.out;
        const std::vector<std::string> lines = output_lines(app.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "tovimar: " + line), 1) << app.out;
    }

    // Replies that stop short of the length they announce. Without byte ranges, or with ranges
    // the server then refuses (each asked for once, a 416 twice), the file plays up to where the
    // bytes stop, one line says where, and the run fails; a server that serves ranges is asked for
    // the rest from where each reply stopped, and the file plays whole, also after a seek whose
    // every range gives 8 KB.
    void cut_short(const std::string &name, const std::string &movie, bool seeks) {
        LoopbackServer plain(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, false); },
            true, LoopbackServer::side_by_side);
        const Outputs whole = play(plain.url("/" + name), "whole");
        const size_t pictures = y4m_pictures(whole.video).size(), sound = wav_data_chunk(whole.audio).size();
        ASSERT_GT(sound, 0u);
        const std::string size = std::to_string(movie.size());
        const struct Case {
            const char *mode;
            std::string line;  // "" for a reset, which catches the bytes in flight anywhere
            std::string of;
        } losses[] = {
            {"third", "the body ended at byte " + std::to_string(movie.size() / 3), " of " + size},
            {"reset", "", " of " + size},
            {"huge", "the body ended at byte 5000", " of 999999999999999"},
            {"unreal", "the body ended at byte 5000", " of a length too large to be real"},
            // Ranges announced, and the rest refused when asked for.
            {"short", "the body ended at byte " + std::to_string(movie.size() - 50000),
             " of " + size + " (the server answered 416 Range Not Satisfiable)"},
        };
        for (const Case &c : losses) {
            SCOPED_TRACE(c.mode);
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            const std::string url = server.url(std::string("/") + c.mode + "/" + name);
            const Outputs cut = play(url, c.mode, false);
            // The lines that say where the bytes stopped: one.
            std::vector<std::string> said;
            std::istringstream lines(cut.errors);
            const std::string prefix = url + ": ";
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(prefix, 0) != 0) continue;
                const std::string why = line.substr(prefix.size());
                if (why.rfind("the connection failed at byte ", 0) == 0 ||
                    why.rfind("the body ended at byte ", 0) == 0)
                    said.push_back(why);
            }
            ASSERT_EQ(said.size(), 1u) << cut.errors;
            const std::string &why = said[0];
            if (!c.line.empty()) {
                EXPECT_EQ(why.rfind(c.line, 0), 0u) << why;
            }
            EXPECT_EQ(why.substr(std::min(why.find(" of "), why.size())), c.of) << why;
            EXPECT_LT(y4m_pictures(cut.video).size() + wav_data_chunk(cut.audio).size(), pictures + sound);
            // A range the server refused is not asked for again, but a 416 once at once.
            std::map<std::string, int> ranges;
            for (const std::string &request : server.requests()) {
                if (const std::string range = request_field(request, "Range"); !range.empty()) {
                    EXPECT_LE(++ranges[range], std::string(c.mode) == "short" ? 2 : 1)
                        << "asked again: " << range;
                }
            }
        }
        {
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            const Outputs resumed = play(server.url("/cut/" + name), "cut");
            EXPECT_EQ(resumed.errors, "");
            EXPECT_TRUE(resumed.video == whole.video)
                << "pictures differ: " << y4m_pictures(resumed.video).size() << " shown, " << pictures
                << " whole";
            EXPECT_TRUE(resumed.audio == whole.audio)
                << "sound differs: " << wav_data_chunk(resumed.audio).size() << " bytes, " << sound
                << " whole";
        }
        if (!seeks) return;
        // A seek beyond what the cache holds: each range gives 8 KB, and the file plays on from
        // where the seek lands as from a server that serves ranges whole.
        const std::string seek = "--at 1 'seek 4 0'";
        Outputs served, eight_k;
        for (const char *mode : {"ranges", "8k"}) {
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            (std::string(mode) == "8k" ? eight_k : served) =
                play(server.url(std::string("/") + mode + "/" + name), mode, true, seek);
        }
        EXPECT_EQ(eight_k.errors, "");
        EXPECT_TRUE(eight_k.video == served.video)
            << "pictures differ: " << y4m_pictures(eight_k.video).size() << " shown, "
            << y4m_pictures(served.video).size() << " served whole";
        EXPECT_TRUE(eight_k.audio == served.audio);
    }
};

TEST_P(PlayHttpRefusals, RefusedRangesPlayTheFileAsFromAServerWithout) {
    // A server announces byte ranges and then refuses them: all of them, or all after those the
    // opening asks for, by a 416, the whole file again, bytes of another place or a closed
    // connection, and with a first reply held until the opening asks for bytes of another place
    // before it came whole. The file opens and plays whole, as from a server without ranges;
    // a seek the server cannot serve leaves playback going to the end.
    const RefusalFile file = GetParam();
    const std::string path = file.fault ? shared_fault_path(file.name) : test_media_path(file.name);
    if (!file_exists(path)) GTEST_SKIP() << "fault file not present: " << path;
    const std::string movie = read_file(path);
    if (file.only == RefusalFile::share_without_length) return share_without_length(file.name, movie);
    if (file.only == RefusalFile::seek_back) return seek_back(file.name, movie);
    if (file.only == RefusalFile::cut_short) return cut_short(file.name, movie, file.seeks);
    if (file.only == RefusalFile::announced_more) return announced_more(file.name, movie);
    LoopbackServer plain(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, false); }, true,
        LoopbackServer::side_by_side);

    // The range requests of an opening that gets them all.
    size_t opening = 0;
    {
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        Outputs served = play(server.url(std::string("/ranges/") + file.name), "served", true, "--vo null");
        for (const std::string &request : server.requests())
            if (!request_field(request, "Range").empty()) opening++;
    }

    struct Commands {
        const char *name, *commands;
    } runs[] = {{"opening", ""}, {"forward", "--at 1 'seek 4 0'"}, {"back", "--at 6 'seek -4 0'"}};
    for (const Commands &run : runs) {
        SCOPED_TRACE(run.name);
        Outputs without = play(plain.url(std::string("/") + file.name), std::string("plain-") + run.name,
                               true, run.commands);
        const std::vector<std::string> pictures = y4m_pictures(without.video);
        const size_t sound = wav_data_chunk(without.audio).size();
        ASSERT_GT(sound, 0u);
        const bool opening_only = run.commands[0] == '\0';
        if (!opening_only && !file.seeks) continue;
        // The seek as a server with ranges serves it: whether the cache holds the seek's target
        // when it comes depends on how far it has read ahead, so a refusing server may serve it
        // from there or refuse it, as the server without ranges may.
        std::vector<std::string> served_pictures;
        size_t served_sound = 0;
        if (!opening_only) {
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            Outputs served = play(server.url(std::string("/ranges/") + file.name),
                                  std::string("ranges-") + run.name, true, run.commands);
            served_pictures = y4m_pictures(served.video);
            served_sound = wav_data_chunk(served.audio).size();
        }
        for (const std::string refusal : {"416", "200", "elsewhere", "closed"}) {
            // Seeks meet two refusals only: the others end in the same place.
            if (!opening_only && refusal != "416" && refusal != "closed") continue;
            // Every range refused, the first reply held until the opening asks for one (when it
            // asks for any); or those the opening asks for served and the rest refused.
            std::vector<std::string> modes = {refusal + (opening > 0 ? "+slow" : "")};
            if (opening > 0) modes.push_back(refusal + "+serve" + std::to_string(opening));
            for (const std::string &mode : modes) {
                SCOPED_TRACE(mode);
                LoopbackServer server([&](int fd, const std::string &request,
                                          int) { serve_hostile_http(server, fd, request, movie); },
                                      true, LoopbackServer::side_by_side);
                Outputs remote =
                    play(server.url("/" + mode + "/" + file.name), "hostile", true, run.commands);
                EXPECT_EQ(remote.errors, "");
                if (mode.find("+slow") != std::string::npos) {
                    EXPECT_EQ(server.notes(),
                              std::vector<std::string>{"a range asked for while the first reply was held"});
                }
                if (opening_only) {
                    EXPECT_TRUE(remote.video == without.video)
                        << "pictures differ: " << y4m_pictures(remote.video).size() << " shown, "
                        << pictures.size() << " without ranges";
                    EXPECT_TRUE(remote.audio == without.audio)
                        << "sound differs: " << wav_data_chunk(remote.audio).size() << " bytes, " << sound
                        << " without ranges";
                    continue;
                }
                // Served from the cache or refused (which changes nothing): either way playback
                // goes on to the end, with no more than the more of the two runs gives. A seek back
                // reads the body again from its start (no range); when the look at the file's last
                // data packet is then refused, an ASF seek goes by the peak bit rate instead of the
                // packets' send times and may take the key frame before the one a server with
                // ranges gives (asf_range_refused_in_playback.wmv, a target at picture 49: 36
                // instead of 48, 0.48 s earlier), whatever the cache held: a second of pictures
                // and sound more or less for that file.
                const bool by_peak_rate = std::string(file.name) == "asf_range_refused_in_playback.wmv";
                const size_t more_pictures = by_peak_rate ? 25 : 0, more_sound = by_peak_rate ? 44100 * 4 : 0;
                const std::vector<std::string> shown = y4m_pictures(remote.video);
                EXPECT_LE(shown.size(), std::max(pictures.size(), served_pictures.size()) + more_pictures);
                EXPECT_GE(shown.size() + more_pictures, std::min(pictures.size(), served_pictures.size()));
                const size_t heard = wav_data_chunk(remote.audio).size();
                EXPECT_LE(heard, std::max(sound, served_sound) + more_sound);
                EXPECT_GE(heard + more_sound, std::min(sound, served_sound));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PlayHttpRefusals,
    testing::Values(RefusalFile{"refusal.avi", false, true}, RefusalFile{"refusal.mp4", false, false},
                    RefusalFile{"refusal.mkv", false, true}, RefusalFile{"refusal.wmv", false, true},
                    RefusalFile{"long_chirp.mp3", false, true},
                    RefusalFile{"http_range_refused_while_opening.avi", true, false},
                    RefusalFile{"asf_range_refused_in_playback.wmv", true, true},
                    RefusalFile{"percent_seek_no_length.mp3", true, false, RefusalFile::share_without_length},
                    RefusalFile{"seek_chirp.aac", false, false, RefusalFile::share_without_length},
                    RefusalFile{"seek_refused.wmv", false, true, RefusalFile::seek_back},
                    RefusalFile{"flv_refused_seek.flv", true, true},
                    RefusalFile{"e2e_demo.flv", false, false, RefusalFile::cut_short},
                    RefusalFile{"refusal.wmv", false, true, RefusalFile::cut_short},
                    RefusalFile{"refusal.mkv", false, true, RefusalFile::cut_short},
                    RefusalFile{"refusal.mp4", false, false, RefusalFile::cut_short},
                    RefusalFile{"seek_chirp.mp3", false, false, RefusalFile::cut_short},
                    RefusalFile{"refusal.mp4", false, false, RefusalFile::announced_more},
                    RefusalFile{"moov_at_end.mp4", false, false, RefusalFile::announced_more},
                    RefusalFile{"refusal.mkv", false, false, RefusalFile::announced_more},
                    RefusalFile{"refusal.avi", false, false, RefusalFile::announced_more},
                    RefusalFile{"seek_chirp.mp3", false, false, RefusalFile::announced_more}),
    [](const testing::TestParamInfo<RefusalFile> &info) {
        std::string name = info.param.name;
        if (info.param.only == RefusalFile::cut_short) name += "_cut_short";
        if (info.param.only == RefusalFile::announced_more) name += "_announced_more";
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });
}  // namespace

namespace {
// A server that serves its first `served` range requests and answers 416 to the rest, met by a
// seek forward and one back, each beyond what the read-ahead cache holds: whichever range the
// refusal meets (the opening's, a seek's look at its key frame or at the sound before it), the
// stream reads on from where it stands and the container knows it stands there. Playback goes on
// to the file's last picture, and every picture shown is one the file gives from disk, none built
// from bytes of another place.
struct LaterRefusal {
    const char *name;
    int served;
};

void PrintTo(const LaterRefusal &row, std::ostream *out) {
    *out << row.name << ", " << row.served << " ranges served";
}

class PlayHttpLaterRefusals : public PlayHttp, public testing::WithParamInterface<LaterRefusal> {};

TEST_P(PlayHttpLaterRefusals, PlaybackGoesOnToTheLastPictureShowingOnlyTheFilesOwn) {
    const LaterRefusal c = GetParam();
    const std::string path = test_media_path(c.name);
    const std::string movie = read_file(path);
    ASSERT_GT(movie.size(), 800000u);
    // The pictures from disk, by the frame number each shows.
    const Outputs local = play(path, "local", true, "--model 3");
    const std::vector<std::string> pictures = y4m_pictures(local.video);
    const std::vector<int> numbers = y4m_frame_numbers(root + "/local.y4m");
    ASSERT_GT(pictures.size(), 140u);
    ASSERT_EQ(numbers.size(), pictures.size());
    std::map<int, std::string> file_pictures;
    for (size_t i = 0; i < numbers.size(); i++) {
        ASSERT_GE(numbers[i], 0) << "picture " << i << " from disk shows no frame number";
        ASSERT_TRUE(file_pictures.emplace(numbers[i], pictures[i]).second)
            << "frame " << numbers[i] << " twice";
    }

    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
        true, LoopbackServer::side_by_side);
    const std::string mode = "416+serve" + std::to_string(c.served);
    const Outputs remote = play(server.url("/" + mode + "/" + c.name), "remote", true,
                                "--model 3 --at 1 'seek 3 0' --at 2 'seek -2.5 0'");
    EXPECT_EQ(remote.errors, "");
    const std::vector<std::string> shown = y4m_pictures(remote.video);
    const std::vector<int> shown_numbers = y4m_frame_numbers(root + "/remote.y4m");
    ASSERT_EQ(shown_numbers.size(), shown.size());
    ASSERT_FALSE(shown.empty());
    std::string strangers;
    for (size_t i = 0; i < shown.size(); i++) {
        const auto found = file_pictures.find(shown_numbers[i]);
        if (found == file_pictures.end() || found->second != shown[i])
            strangers += " " + std::to_string(i) + " (showing " + std::to_string(shown_numbers[i]) + ")";
    }
    EXPECT_EQ(strangers, "") << "pictures shown that are none of the file's";
    EXPECT_EQ(shown_numbers.back(), numbers.back())
        << "the pictures stop early, " << shown.size() << " shown";
}

// Every container with each of the first 1 to 5 ranges served.
std::vector<LaterRefusal> later_refusal_rows() {
    std::vector<LaterRefusal> rows;
    for (const char *name : {"later_refused.avi", "later_refused.mkv", "later_refused.mp4",
                             "later_refused.flv", "later_refused.wmv"})
        for (int served = 1; served <= 5; served++) rows.push_back({name, served});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Containers, PlayHttpLaterRefusals, testing::ValuesIn(later_refusal_rows()),
                         [](const testing::TestParamInfo<LaterRefusal> &info) {
                             const std::string name = info.param.name;
                             return name.substr(name.rfind('.') + 1) + "_serve" +
                                    std::to_string(info.param.served);
                         });
}  // namespace

namespace {
// A WMV whose only key frame is its first, over a server that serves the first range (the seek's
// look for its place) and refuses the rest: the seek's key frame lies behind what the read-ahead
// still holds, and no key frame lies ahead to go on from. The file ends with its line and status
// 1, for what lay after the seek's place never played; the pictures before it were shown.
TEST_F(PlayHttp, ASeekStrandedAtTheStreamsEndEndsTheFileWithItsLine) {
    const std::string movie = read_file(test_media_path("one_key_frame.wmv"));
    ASSERT_GT(movie.size(), 800000u);
    const struct Case {
        const char *commands;
        size_t shown;  // pictures before the seek
    } cases[] = {{"--at 1 'seek 3 0'", 25}, {"--at 2 'seek 5 2'", 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commands);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_hostile_http(server, fd, request, movie); },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url("/416+serve1/one_key_frame.wmv"), "remote", false,
                                    std::string("--model 3 ") + c.commands);
        EXPECT_TRUE(WIFEXITED(remote.status) && WEXITSTATUS(remote.status) == 1) << remote.status;
        EXPECT_NE(remote.errors.find("one_key_frame.wmv: the stream cannot go back to byte "),
                  std::string::npos)
            << remote.errors;
        EXPECT_EQ(y4m_pictures(remote.video).size(), c.shown);
    }
}

TEST_F(PlayHttp, AnMp3SeekTheCacheServesLandsAndGoesOnAsFromTheFile) {
    // A server without byte ranges and a file the read-ahead cache holds whole: each seek is
    // served from the cache and lands where the same seek in the local file lands, to the byte of
    // sound, and the chirp goes on from there without a gap to the end. Relative seeks count from
    // the sound heard when the seek came.
    const std::string name = "seek_chirp.mp3";
    const std::string file = read_file(test_media_path(name));
    ASSERT_GT(file.size(), 150000u);
    ASSERT_LT(file.size(), 250000u);  // the cache's ring holds it whole
    LoopbackServer server(
        [&](int fd, const std::string &request, int) { serve_http_file(fd, request, file, false); });
    constexpr double window = 1024.0 / 44100;
    struct Run {
        std::string written;
        SoundWalk heard, played;
    };
    auto play_from = [&](const std::string &source, const std::string &commands,
                         const std::string &run_name) {
        const std::string wav = root + "/" + run_name + ".wav", heard = root + "/" + run_name + "-heard.wav";
        ToolRun run =
            run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                     "play --vo null --ao wav:" + wav + " --heard " + heard + " " + commands + " " + source);
        EXPECT_EQ(run.status, 0) << source;
        Run result{wav_data_chunk(read_file(wav)), {}, {}};
        auto walk = [&](const std::string &bytes) {
            return split_sound(chirp_timeline(s16_channel(bytes, 2, 0), 44100), window);
        };
        result.heard = walk(wav_data_chunk(read_file(heard)));
        result.played = walk(result.written);
        return result;
    };
    // The tool's --heard file is what a listener heard: a relative seek counts from there.
    // Where the sound goes on, read against the target: the encoder's delay puts the chirp a
    // little behind the file's time; a window of reading lies between the last heard before the
    // seek and the seek itself; the resync after the seek may take a false header in the data
    // for a frame, and the first frame, whose bits begin before the target, is silence.
    constexpr double early = 0.03, late = 0.12;
    constexpr double from_heard = -1;
    const struct Case {
        const char *name, *commands;
        double target;  // source seconds, or `from_heard` plus the step
        double step;
    } cases[] = {
        {"forward", "--at 3 'seek 2 0'", from_heard, 2},
        {"back", "--at 7 'seek -3 0'", from_heard, -3},
        {"to_8", "--at 3 'seek 8 2'", 8, 0},
        {"back_to_2", "--at 7 'seek 2 2'", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Run local = play_from(test_media_path(name), c.commands, std::string("local-") + c.name);
        const Run remote = play_from(server.url("/" + name), c.commands, std::string("http-") + c.name);
        for (const Run *run : {&local, &remote}) {
            SCOPED_TRACE(run == &local ? "local" : "http");
            const SoundWalk &heard = run->heard;
            // One jump in what was heard and in what was played: none after the landing.
            ASSERT_EQ(heard.jumps, 1) << "the sound heard last jumped at " << heard.jump_at << " s from "
                                      << heard.before << " to " << heard.landed;
            ASSERT_EQ(run->played.jumps, 1) << "the sound played last jumped at " << run->played.jump_at
                                            << " s to " << run->played.landed;
            const double target = c.target == from_heard ? heard.before + c.step : c.target;
            EXPECT_GE(heard.landed, target - early) << "heard " << heard.before << " s when the seek came";
            EXPECT_LE(heard.landed, target + late) << "heard " << heard.before << " s when the seek came";
            EXPECT_GT(run->played.last, 11.9) << "the sound stops early";
        }
        EXPECT_NEAR(remote.heard.landed, local.heard.landed, 1e-9);
        EXPECT_TRUE(remote.written == local.written)
            << "sound differs: " << remote.written.size() << " bytes over HTTP, " << local.written.size()
            << " from the file";
    }
}
}  // namespace

namespace {
TEST_F(PlayHttp, AFileReadFromTwoPlacesPlaysWholeFromASlowServer) {
    // All the pictures first and all the sound after: the player goes back and forth between the
    // two, with a range request for each move, and a connection gives what the link brings
    // before the next one. Slow or fast, the server's file plays as the file on disk.
    const std::string movie = mov_tracks_one_after_another(read_file(test_media_path("tracks_apart.mp4")));
    ASSERT_GT(movie.size(), 800000u);
    const std::string path = root + "/tracks_apart.mp4";
    write_file(path, movie);
    // A model whose decoders take the High profile pictures that libx264 makes by default.
    const std::string model = "--model 3";
    Outputs local = play(path, "local", true, model);
    ASSERT_GT(y4m_pictures(local.video).size(), 240u);
    ASSERT_GT(wav_data_chunk(local.audio).size(), 44100u * 4 * 9);
    const struct Case {
        const char *name;
        int bytes_per_second;
    } cases[] = {{"slow", 1 << 20}, {"fast", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) {
                serve_http_file(fd, request, movie, true, true, c.bytes_per_second);
            },
            true, LoopbackServer::side_by_side);
        Outputs remote = play(server.url("/tracks_apart.mp4"), c.name, true, model);
        EXPECT_EQ(remote.errors, "");
        expect_as_from_disk(remote, local);
    }
}
}  // namespace

namespace {
TEST_F(PlayHttp, FilesReadOnlyForwardPlayAsFromDiskFromEveryServer) {
    // Pictures no decoder takes beside sound that plays; a movie atom first and a large "free"
    // atom before the media data; seeks by share and by time in ADTS, constant-rate MP3 and ASF
    // files larger than the read-ahead cache; an MP3 file whose APE tag behind the sound holds a
    // picture, whose bytes look like frames here and there. From a server with byte ranges and
    // from one without, each plays and lands as the file on disk does, with the same lines. An ASF
    // seek also lands so from a server that announces ranges and refuses the one the seek asks
    // for (a 416, a closed connection): it then reads on to its place as without ranges.
    const std::string free_path = root + "/free_before_media.mp4";
    const std::string phone_layout =
        mov_with_free_before_media(read_file(test_media_path("refusal.mp4")), 400 << 10);
    ASSERT_FALSE(phone_layout.empty());
    write_file(free_path, phone_layout);
    const std::string tagged_path = root + "/ape_tagged.mp3";
    write_file(tagged_path, read_file(test_media_path("chirp_192.mp3")) +
                                ape_tag("\x80\x02\x00\x00\x02\x00\x00\x00Cover Art (Front)\0cover.jpg\0" +
                                            patterned_bytes(168 << 10),
                                        true));
    const struct Case {
        std::string path;
        const char *commands;
        size_t least_sound;  // bytes of 16-bit sound at 44.1 kHz, in the file's channels (up to two)
        bool refusals = false;
    } cases[] = {
        {test_media_path("refused_hevc_mp3.mkv"), "", 44100u * 4 * 9},
        {test_media_path("refused_mjpeg_pcm.avi"), "", 44100u * 4 * 7},
        {free_path, "", 44100u * 2 * 7},  // mono
        {test_media_path("chirp_192.aac"), "--at 1 'seek 50 1'", 44100u * 4 * 10},
        {test_media_path("chirp_192.mp3"), "--at 1 'seek 50 1'", 44100u * 4 * 10},
        {test_media_path("chirp_192.mp3"), "--at 2 'seek 13 2'", 44100u * 4 * 8},
        {test_media_path("chirp_192.mp3"), "--at 6 'seek -3 0'", 44100u * 4 * 20},
        {test_media_path("chirp_192.wma"), "--at 1 'seek 10 2'", 44100u * 4 * 10, true},
        {test_media_path("chirp_wmv2.wmv"), "--at 1 'seek 10 2'", 44100u * 4 * 10, true},
        {test_media_path("chirp_wmv2.wmv"), "--at 1 'seek 50 1'", 44100u * 4 * 10, true},
        {tagged_path, "", 44100u * 4 * 19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + c.commands);
        const std::string movie = read_file(c.path);
        ASSERT_GT(movie.size(), 400000u);
        const Outputs local = play(c.path, "local", true, c.commands);
        ASSERT_GT(wav_data_chunk(local.audio).size(), c.least_sound);
        std::vector<std::string> servers = {"ranges", "plain"};
        if (c.refusals) servers.insert(servers.end(), {"416", "closed"});
        for (const std::string &mode : servers) {
            SCOPED_TRACE(mode);
            const bool refuses = mode != "ranges" && mode != "plain";
            LoopbackServer server(
                [&](int fd, const std::string &request, int) {
                    if (refuses)
                        serve_hostile_http(server, fd, request, movie);
                    else
                        serve_http_file(fd, request, movie, mode == "ranges");
                },
                true, LoopbackServer::side_by_side);
            const std::string url = server.url((refuses ? "/" + mode : std::string()) + "/file" +
                                               c.path.substr(c.path.rfind('.')));
            const Outputs remote = play(url, mode, true, c.commands);
            std::string errors = local.errors;
            for (size_t at; (at = errors.find(c.path)) != std::string::npos;)
                errors.replace(at, c.path.size(), url);
            EXPECT_EQ(remote.errors, errors);
            expect_as_from_disk(remote, local);
        }
    }
}

TEST_F(PlayHttp, AForwardSeekWithoutRangesLandsHoweverFarTheCacheHasRead) {
    // A server without byte ranges that sends what the start needs, then, after a pause, a
    // kilobyte, and after another the rest: a forward seek made in the first pause finds the
    // read-ahead cache's filler waiting for bytes, and its target beyond what it has read, but
    // within what it holds ahead of the reading when the filler keeps up. The seek lands as on
    // disk, as from a server that sends all at once: whether it lands does not depend on how far
    // the filler had got.
    const struct Case {
        const char *name, *commands;
    } cases[] = {{"chirp_192.mp3", "--at 1 'seek 50 1'"},
                 {"chirp_192.mp3", "--at 2 'seek 13 2'"},
                 {"chirp_192.aac", "--at 1 'seek 50 1'"}};
    // The start waits for 64 KB, a fifth of the cache.
    constexpr size_t first_part = (64 + 2) << 10, second_part = 1 << 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commands);
        const std::string path = test_media_path(c.name);
        const std::string movie = read_file(path);
        ASSERT_GT(movie.size(), 400000u);
        const Outputs local = play(path, "local", true, c.commands);
        ASSERT_GT(wav_data_chunk(local.audio).size(), 44100u * 4 * 8);
        LoopbackServer server(
            [&](int fd, const std::string &, int) {
                const std::string reply =
                    http_reply("200 OK", {"Content-Length: " + std::to_string(movie.size())}, movie);
                const size_t split = reply.find("\r\n\r\n") + 4 + first_part;
                if (!send_all(fd, reply.substr(0, split))) return;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                if (!send_all(fd, reply.substr(split, second_part))) return;
                std::this_thread::sleep_for(std::chrono::seconds(1));
                send_all(fd, reply.substr(split + second_part));
            },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url(std::string("/") + c.name), "paused", true, c.commands);
        EXPECT_EQ(remote.errors, "");
        expect_as_from_disk(remote, local);
    }
}

TEST_F(PlayHttp, AnMp3WhoseTailRangeIsRefusedPlaysAsFromDisk) {
    // A server that announces byte ranges and refuses the one for the file's tail: a second
    // connection answered 503 (nginx with one connection an address), 416, or the whole file
    // again. The first reply gives its first 96 KB, then a kilobyte every 100 ms until the look at
    // the tail has come, as a slow link does: the cache holds the file's start and little more when
    // the look is refused. Whatever the size, around the cache's reach and beyond, the MP3 plays
    // as from disk.
    constexpr size_t first_part = 96 << 10, drop = 1 << 10;
    const std::string whole = read_file(test_media_path("long_chirp.mp3"));
    const auto range_asked = [](const std::string &request) {
        return !request_field(request, "Range").empty();
    };
    // The copies are the file's first kilobytes: without the length its Info header gives, which
    // would tell them cut short, each is a whole file.
    const size_t info = whole.find("Info");
    ASSERT_LT(info, 4096u);
    for (size_t kilobytes : {300, 400, 480, 550}) {
        const std::string mp3 = whole.substr(0, info) + std::string(4, '\0') +
                                whole.substr(info + 4, (kilobytes << 10) - info - 4);
        const std::string path = root + "/cut" + std::to_string(kilobytes) + ".mp3";
        write_file(path, mp3);
        const Outputs local = play(path, "local");
        ASSERT_GT(wav_data_chunk(local.audio).size(), 44100u * 2 * 15);
        const std::string file_reply = http_reply(
            "200 OK",
            {"Content-Length: " + std::to_string(mp3.size()), "Accept-Ranges: bytes", "ETag: \"5f3a-77a0c\""},
            mp3);
        const std::string page = "<html><body>503 Service Temporarily Unavailable</body></html>";
        const std::map<std::string, std::string> refusals = {
            {"503", http_reply("503 Service Temporarily Unavailable",
                               {"Content-Length: " + std::to_string(page.size())}, page)},
            {"416", http_reply("416 Range Not Satisfiable",
                               {"Content-Range: bytes */" + std::to_string(mp3.size())})},
            {"200", file_reply}};
        for (const auto &[name, refusal] : refusals) {
            SCOPED_TRACE(std::to_string(kilobytes) + " KB, the tail answered " + name);
            LoopbackServer server(
                [&](int fd, const std::string &request, int) {
                    if (range_asked(request)) {
                        send_all(fd, refusal);
                        return;
                    }
                    size_t at = file_reply.find("\r\n\r\n") + 4 + first_part;
                    if (!send_all(fd, file_reply.substr(0, at))) return;
                    for (; at < file_reply.size() && !server.await_request(range_asked, 0.1); at += drop)
                        if (!send_all(fd, file_reply.substr(at, drop))) return;
                    if (at < file_reply.size()) send_at_rate(fd, file_reply.substr(at), 1 << 20);
                },
                true, LoopbackServer::side_by_side);
            const Outputs remote = play(server.url("/cut.mp3"), name);
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
        }
    }
}

TEST_F(PlayHttp, AFileFromAServerFarmPlaysWholeAndOneReplacedIsSaid) {
    // Two nodes behind one name, each connection to the next, as a load balancer sends them, both
    // honouring If-Range: an MP4 whose index lies behind its data, asked for by ranges. Nodes that
    // give the file their own ETags, or one ETag and their own dates, serve the same file: it plays
    // as from disk. A file replaced after the first reply by one of another length, or of the same
    // length with other bytes, ends the playback with its line.
    const std::string movie = read_file(test_media_path("moov_at_end.mp4"));
    ASSERT_GT(movie.size(), 600000u);
    std::string other_bytes = movie;
    for (size_t at = 4096; at < 8192; at++) other_bytes[at] = static_cast<char>(other_bytes[at] ^ 0x5a);
    const std::string other_length = movie + std::string(4096, '\0');
    const Outputs local = play(test_media_path("moov_at_end.mp4"), "local");
    ASSERT_GT(local.video.size(), 100000u);
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT", next_second = "Wed, 16 Dec 2026 10:00:01 GMT";
    const struct Node {
        std::string etag, date;
    } a{"\"5e-a1\"", date}, b{"\"5e-b2\"", date}, a_next_second{"\"5e-a1\"", next_second},
        c{"\"77-c3\"", date};
    const struct Case {
        const char *what;
        Node first, second;
        const std::string *later;  // the file from the second request on; null: unchanged
    } cases[] = {{"own ETags", a, b, nullptr},
                 {"one ETag, own dates", a, a_next_second, nullptr},
                 {"replaced by another length", a, c, &other_length},
                 {"replaced by other bytes", a, c, &other_bytes}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                const Node &node = index % 2 ? c.second : c.first;
                const std::string &file = index > 0 && c.later ? *c.later : movie;
                send_all(fd, farm_node_reply(file, request, node.etag, node.date));
            },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url("/movie.mp4"), "farm", !c.later);
        if (!c.later) {
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
            continue;
        }
        EXPECT_NE(remote.errors.find(": the file changed on the server at byte "), std::string::npos)
            << remote.errors;
    }
}

// An MP4 whose media data starts past 4 GiB (a hole in a sparse file, 64-bit chunk offsets),
// with the movie atom behind it and in front of it, plays over HTTP from a server that serves
// byte ranges as from disk, saying nothing: the ranges asked for reach past 4 GiB.
TEST_F(PlayHttp, AnMp4WhoseMediaDataLiesPastFourGibPlaysAsFromDisk) {
    constexpr uint64_t gap = 4'300'000'000, four_gib = uint64_t{1} << 32;
    for (const char *source : {"mov_far_media.mp4", "mov_far_media_faststart.mp4"}) {
        SCOPED_TRACE(source);
        const std::string path = root + "/far.mp4";
        ASSERT_TRUE(mov_write_with_hole_before_media(read_file(test_media_path(source)), gap, path));
        const Outputs local = play(path, "local");
        EXPECT_EQ(local.errors, "");
        ASSERT_NE(local.video.find("FRAME"), std::string::npos);
        LoopbackServer server(
            [&](int fd, const std::string &request, int) { serve_http_file_from_disk(fd, request, path); },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url("/far.mp4"), "remote");
        EXPECT_EQ(remote.errors, "");
        expect_as_from_disk(remote, local);
        uint64_t farthest = 0;
        for (const std::string &request : server.requests()) {
            const std::string range = request_field(request, "Range");
            if (range.rfind("bytes=", 0) == 0)
                farthest = std::max<uint64_t>(farthest, std::stoull(range.substr(6)));
        }
        EXPECT_GT(farthest, four_gib);
        std::remove(path.c_str());
    }
}
}  // namespace

namespace {
// The number a line of the tool's output starting with `prefix` gives; -1 when there is none.
int64_t counted_line(const ToolRun &run, const std::string &prefix) {
    const std::vector<std::string> found = run.starting_with(prefix);
    return found.empty() ? -1 : std::atoll(found.back().c_str());
}

// The requests a run made, one line each, for a failure's message.
std::string request_lines(const LoopbackServer &server) {
    std::string lines;
    for (const std::string &request : server.requests())
        lines += request_line(request) + " " + request_field(request, "Range") + "\n";
    return lines;
}

TEST_F(PlayHttp, SeeksIntoAFileFromAServerFarmLandAsFromDisk) {
    // Two nodes behind one name that give the file their own ETags, each connection to the next, as
    // a load balancer sends them: a range whose If-Range names the other node's ETag comes as the
    // whole file. Seeks to 10, 50 and 90 % of a 10 MB file, far past what a read from its start
    // reaches, land as from disk, each at most one request dearer than from one server, and the
    // AVI's index behind its data is read. A node that serves another file of the same length is
    // said.
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    for (const char *name : {"farm_seek.mp4", "farm_seek.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name), url = std::string("/movie") + std::strrchr(name, '.');
        const std::string movie = read_file(path);
        ASSERT_GT(movie.size(), 9000000u);
        for (int percent : {10, 50, 90}) {
            SCOPED_TRACE(percent);
            // A second played from where the seek lands.
            const std::string seek = "--at 0.5 'seek " + std::to_string(percent) + " 1' --at 1.5 quit";
            const Outputs local = play(path, "local", true, seek);
            ASSERT_GT(local.video.size(), 3000000u);
            LoopbackServer one(
                [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, true); },
                true, LoopbackServer::side_by_side);
            play(one.url(url), "one", true, seek);
            LoopbackServer farm(
                [&](int fd, const std::string &request, int index) {
                    send_all(fd,
                             farm_node_reply(movie, request, index % 2 ? "\"5e-b2\"" : "\"5e-a1\"", date));
                },
                true, LoopbackServer::side_by_side);
            const Outputs remote = play(farm.url(url), "farm", true, seek);
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
            EXPECT_LE(farm.requests().size(), one.requests().size() + 1)
                << request_lines(farm) << "from one server:\n"
                << request_lines(one);
        }
        std::string other = movie;
        for (size_t at = 40000; at < 44000; at++) other[at] = static_cast<char>(other[at] ^ 0x5a);
        LoopbackServer replaced(
            [&](int fd, const std::string &request, int index) {
                send_all(fd, index % 2 ? farm_node_reply(other, request, "\"77-c3\"", date)
                                       : farm_node_reply(movie, request, "\"5e-a1\"", date));
            },
            true, LoopbackServer::side_by_side);
        const Outputs said = play(replaced.url(url), "replaced", false, "--at 0.5 'seek 50 1'");
        EXPECT_NE(said.errors.find(": the file changed on the server at byte "), std::string::npos)
            << said.errors;
    }
}

TEST_F(PlayHttp, AFarmWithANodeThatIgnoresRangesPlaysAndSeeksAsFromDisk) {
    // Three, five and eight nodes behind one name, each connection to the next, each with its own
    // ETag, one of them answering every request with the whole file (nginx's max_ranges 0), or
    // every range with 416: an MP4 whose index lies behind its data and a Matroska file whose cues
    // do play, and seek to 10, 50 and 90 % and back, as from disk, whichever node ignores or
    // refuses ranges. Each costs at most one request more than from one server, and one more each
    // time that node is met.
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    const std::string seeks =
        "--at 0.5 'seek 10 1' --at 1 'seek 50 1' --at 1.5 'seek 90 1' --at 2 'seek 10 1' --at 2.5 quit";
    for (const char *name : {"farm_seek_end.mp4", "farm_seek.mkv"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name), url = std::string("/movie") + std::strrchr(name, '.');
        const std::string movie = read_file(path);
        ASSERT_GT(movie.size(), 9000000u);
        const Outputs local = play(path, "local", true, seeks);
        ASSERT_GT(local.video.size(), 3000000u);
        LoopbackServer one(
            [&](int fd, const std::string &request, int) { serve_http_file(fd, request, movie, true); }, true,
            LoopbackServer::side_by_side);
        play(one.url(url), "one", true, seeks);
        const struct Row {
            int nodes, odd;
            bool refuses;  // else it ignores ranges
        } rows[] = {{3, 0, false}, {3, 1, false}, {3, 2, false}, {5, 0, false}, {5, 2, false},
                    {5, 4, false}, {8, 1, false}, {8, 3, false}, {8, 7, false}, {3, 0, true},
                    {3, 1, true},  {3, 2, true},  {5, 3, true}};
        for (const Row &row : rows) {
            const int nodes = row.nodes, ignoring = row.odd;
            SCOPED_TRACE(std::to_string(nodes) + " nodes, node " + std::to_string(ignoring) +
                         (row.refuses ? " refuses ranges" : " ignores ranges"));
            LoopbackServer farm(
                [&](int fd, const std::string &request, int index) {
                    send_all(fd, row.refuses
                                     ? farm_turn_refusing_reply(movie, request, index, nodes, ignoring, date)
                                     : farm_turn_reply(movie, request, index, nodes, ignoring, date));
                },
                true, LoopbackServer::side_by_side);
            const Outputs remote = play(farm.url(url), "farm", true, seeks);
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
            const size_t requests = farm.requests().size();
            EXPECT_LE(requests, one.requests().size() + 1 + farm_turn_met(requests, nodes, ignoring))
                << request_lines(farm) << "from one server:\n"
                << request_lines(one);
        }
    }
}

TEST_F(PlayHttp, ASeekARangeRefusedForAMomentLandsAndOneNeverServedIsSaid) {
    // A server that answers one range request 503 (limit_conn for a moment) or resets its
    // connection once: the seek lands as from disk. One that answers every range of the seek 503
    // leaves playback going where it stood, and a line says which seek was not served and why.
    const std::string path = test_media_path("farm_seek.mp4");
    const std::string movie = read_file(path);
    const std::string seek = "--at 0.5 'seek 50 1' --at 1.5 quit";
    const Outputs local = play(path, "local", true, seek);
    const std::string refusal = http_reply("503 Service Unavailable", {"Content-Length: 0"});
    // -1: one reset; else the count of 503s, the last every try of the seek (four).
    for (int refused : {-1, 1, 1 + 3}) {
        SCOPED_TRACE(refused);
        LoopbackServer server(
            [&](int fd, const std::string &request, int index) {
                if (index == 0 || index > std::abs(refused)) {
                    serve_http_file(fd, request, movie, true);
                } else if (refused < 0) {
                    const linger reset{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                } else {
                    send_all(fd, refusal);
                }
            },
            true, LoopbackServer::side_by_side);
        const Outputs remote = play(server.url("/movie.mp4"), "remote", true, seek);
        if (refused <= 1) {
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
            continue;
        }
        EXPECT_NE(remote.errors.find(" was not served (the server answered 503 Service Unavailable)"),
                  std::string::npos)
            << remote.errors;
        EXPECT_GT(remote.video.size(), 3000000u) << "playback went on";
    }
}

TEST_F(PlayHttp, ASeekInAHighBitRateFileReadsOnOverFewConnections) {
    // Pictures of about 1 MB each, 25 a second, beside AAC or MP3: each picture is several times
    // the read-ahead cache of an HTTP stream, and the sound played ahead of the pictures lies
    // megabytes further on (further for MP3, whose decoder holds a quarter of a second of input).
    // Three seconds in all; half a second played, a seek to the middle and a second played from
    // there. Model 3's decoders take pictures of that size; the default model's refuse them and
    // play the sound alone. An MP4 whose sound is stored 0.9 s (21 MB) behind the pictures of its
    // time plays whole in file order, as ffmpeg reads it in three requests.
    const std::string sound_late = root + "/sound_late.mp4";
    const std::string sound_late_movie =
        mov_with_sound_edits(read_file(test_media_path("high_rate_sound_late.mp4")), {{3.0, 1024}});
    ASSERT_FALSE(sound_late_movie.empty());
    write_file(sound_late, sound_late_movie);
    const std::string seek = "--at 0.5 'seek 50 1' --at 1.5 quit ";
    struct Case {
        std::string path;
        const char *model;      // the --model option, if any
        bool pictures;          // shown
        int sound_bytes_per_s;  // of the decoded sound: FAAD gives mono AAC as stereo
        std::string commands;
        size_t requests;
    };
    const Case cases[] = {
        // Mono AAC plays as mono.
        {test_media_path("high_rate.mp4"), "--model 3 ", true, 2 * 44100, seek, 8},
        {test_media_path("high_rate.avi"), "--model 3 ", true, 2 * 44100, seek, 8},
        {test_media_path("high_rate_mp3.avi"), "--model 3 ", true, 2 * 44100, seek, 8},
        {test_media_path("high_rate_mp3.avi"), "", false, 2 * 44100, seek, 8},
        {sound_late, "--model 3 ", true, 4 * 44100, "", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + c.model + c.commands);
        const std::string &path = c.path;
        const std::string movie = read_file(path);
        ASSERT_GT(movie.size(), 50u << 20) << path;
        std::atomic<int64_t> sent{0};
        LoopbackServer server([&](int fd, const std::string &request,
                                  int) { serve_http_file_counted(fd, request, movie, &sent); },
                              true, LoopbackServer::side_by_side);
        const std::string url = server.url("/movie" + path.substr(path.rfind('.')));
        const ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                     std::string("play ") + c.model + "--vo y4m:" + root +
                                         "/pictures.y4m --ao null " + c.commands + url,
                                     true);
        const int64_t pictures = counted_line(run, "pictures ");
        ASSERT_EQ(run.status, 0);
        if (c.pictures)
            ASSERT_GE(pictures, 30) << "the file did not play";
        else
            ASSERT_EQ(pictures, 0);
        ASSERT_GT(counted_line(run, "audio bytes "), c.sound_bytes_per_s);
        EXPECT_LE(server.requests().size(), c.requests) << request_lines(server);
        // The bytes of the pictures played, of a second before the seek's landing (the sound's
        // decoder starts there) and of a second read ahead (the sound ahead of the pictures and
        // the cache), and what the sockets of a few connections hold beyond what the player read.
        // The sound alone reads the pictures' bytes between its chunks, those of the second and a
        // half played as if they were shown.
        const int64_t picture_bytes = static_cast<int64_t>(movie.size()) / 75;
        const int64_t played = c.pictures ? pictures : 38;
        const int64_t bound = (played + 50) * picture_bytes + 8 * (4 << 20);
        EXPECT_LE(sent.load(), bound);
    }
}
}  // namespace

namespace {
TEST_F(PlayHttp, RedirectsInterimRepliesAndCompressedBodiesPlayAsFromDisk) {
    // Redirects by 307 and 308 as by 301, interim replies before every reply, and a body the
    // server compresses whatever it is asked: the files play as from disk, the MP4 whose index
    // lies behind its data by ranges after the redirect and the interim replies. A compressed
    // body's ranges count compressed bytes, so none is asked for.
    struct Case {
        const char *mode;
        bool ranges_play;  // the MP4 read by ranges too
    } cases[] = {{"to301", true}, {"to307", true}, {"to308", true},   {"continue", true},
                 {"hints", true}, {"gzip", false}, {"deflate", false}};
    for (const char *name : {"e2e_demo.flv", "moov_at_end.mp4"}) {
        const std::string movie = read_file(test_media_path(name));
        const Outputs local = play(test_media_path(name), std::string("local-") + name);
        ASSERT_GT(local.video.size(), 100000u);
        for (const Case &c : cases) {
            if (std::string(name) == "moov_at_end.mp4" && !c.ranges_play) continue;
            SCOPED_TRACE(std::string(name) + " " + c.mode);
            LoopbackServer server([&](int fd, const std::string &request,
                                      int) { serve_hostile_http(server, fd, request, movie); },
                                  true, LoopbackServer::side_by_side);
            const Outputs remote = play(server.url(std::string("/") + c.mode + "/" + name), c.mode);
            EXPECT_EQ(remote.errors, "");
            expect_as_from_disk(remote, local);
            const std::vector<std::string> requests = server.requests();
            ASSERT_FALSE(requests.empty());
            const bool redirects = std::string(c.mode).rfind("to", 0) == 0;
            for (size_t i = 0; i < requests.size(); i++) {
                const std::string line = request_line(requests[i]);
                EXPECT_EQ(line.find(i == 0 || !redirects ? std::string("/") + c.mode + "/" : "/ranges/"), 4u)
                    << line;
                EXPECT_EQ(request_field(requests[i], "Accept-Encoding"), "identity");
                if (!c.ranges_play) {
                    EXPECT_EQ(request_field(requests[i], "Range"), "");
                }
            }
        }
    }
}

TEST_F(PlayHttp, ACompressedBodySaysTrulyWhereItBroke) {
    // A gzip body cut short under a length that matches what came says it was cut short; junk
    // behind a whole member, even junk that begins as a member does, is left unread and fails
    // nothing, as all the sound played.
    const std::string sound = read_file(test_media_path("e2e_out_tone.mp3"));
    const std::string gzipped = content_coded(sound, true);
    const std::string cut = gzipped.substr(0, gzipped.size() * 2 / 3);
    const struct Case {
        const char *what;
        std::string body, line;  // line: "" when the run plays everything
    } cases[] = {
        {"cut", cut, "the compressed body was cut short at byte " + std::to_string(cut.size())},
        {"junk", gzipped + "\x1f" + std::string(3000, 'j'), ""},
    };
    const Outputs local = play(test_media_path("e2e_out_tone.mp3"), "local");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer server([&c](int fd, const std::string &, int) {
            send_all(
                fd, http_reply("200 OK",
                               {"Content-Encoding: gzip", "Content-Length: " + std::to_string(c.body.size())},
                               c.body));
        });
        const std::string url = server.url("/tone.mp3");
        const Outputs remote = play(url, c.what, c.line.empty());
        EXPECT_EQ(remote.errors, c.line.empty() ? "" : url + ": " + c.line + "\n");
        if (c.line.empty()) {
            EXPECT_TRUE(remote.audio == local.audio);
        }
    }
}

TEST_F(PlayHttp, ADrippingServerPlaysWhatCameAndSaysItStalled) {
    // 30,000 bytes, then a byte a second; or 30,000 bytes, then 200 bytes on every connection and
    // nothing more, each receive time-out asking again from where the body stopped: once the reader
    // has waited 30 s in all for less than a kilobyte, the sound that came plays as the same bytes from disk
    // do, and one line says where the server stalled. The run fails. Both run at once, each waiting its 30 s.
    const std::string sound = read_file(test_media_path("e2e_out_tone.mp3"));
    ASSERT_GT(sound.size(), 31000u);
    const struct Case {
        const char *mode;
        size_t least, most;  // where the server is said to have stalled
    } cases[] = {{"drip", 30000, 31000}, {"stalling", 30200, 31000}};
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    std::vector<std::future<Outputs>> runs;
    for (size_t i = 0; i < std::size(cases); i++)
        servers.push_back(std::make_unique<LoopbackServer>(
            [&sound, &servers, i](int fd, const std::string &request, int) {
                serve_hostile_http(*servers[i], fd, request, sound);
            },
            true, LoopbackServer::side_by_side));
    for (size_t i = 0; i < std::size(cases); i++)
        runs.push_back(std::async(std::launch::async, [this, &servers, &cases, i] {
            return play(servers[i]->url(std::string("/") + cases[i].mode + "/tone.mp3"), cases[i].mode,
                        false);
        }));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.mode);
        const Outputs dripped = runs[i].get();
        const std::string url = servers[i]->url(std::string("/") + c.mode + "/tone.mp3");
        const std::string said = url + ": the server stalled at byte ";
        ASSERT_EQ(dripped.errors.rfind(said, 0), 0u) << dripped.errors;
        const size_t stalled_at = std::stoul(dripped.errors.substr(said.size()));
        EXPECT_EQ(dripped.errors,
                  said + std::to_string(stalled_at) + " of " + std::to_string(sound.size()) + "\n");
        EXPECT_GE(stalled_at, c.least);
        EXPECT_LT(stalled_at, c.most);
        // The drip's one connection; 200 bytes from each of the stalling server's after the first.
        EXPECT_EQ(servers[i]->requests().size(), c.least == 30000 ? 1u : 1 + (stalled_at - 30000) / 200);
        const std::string came = root + "/came_" + c.mode + ".mp3";
        write_file(came, sound.substr(0, stalled_at));
        // Short of the length its Info header gives: from disk too the file is said to be cut.
        const Outputs local = play(came, std::string("came_") + c.mode, false);
        EXPECT_NE(local.errors.find("the data cannot be read from byte"), std::string::npos) << local.errors;
        ASSERT_GT(wav_data_chunk(local.audio).size(), 44100u * 2);
        EXPECT_TRUE(dripped.audio == local.audio)
            << "sound differs: " << wav_data_chunk(dripped.audio).size() << " bytes dripped, "
            << wav_data_chunk(local.audio).size() << " from the same bytes on disk";
    }
}

// A WMV of three minutes at a low bit rate (WMV2 and WMA2, about 80 kbit/s in all), made once
// for the run.
std::string long_wmv(const std::string &root) {
    const std::string path = root + "/long.wmv";
    if (!std::filesystem::exists(path))
        run_shell_command(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=15 -f lavfi "
            "-i sine=frequency=440:sample_rate=22050 -t 180 -c:v wmv2 -b:v 40k -g 30 -c:a wmav2 "
            "-ac 1 -b:a 32k '" +
            path + "'");
    return path;
}

// An MP3 of three minutes (128 kbit/s CBR, about 2.9 MB), made once for the run: its tail lies
// far beyond what a start reads ahead.
std::string long_mp3(const std::string &root) {
    const std::string path = root + "/long.mp3";
    if (!std::filesystem::exists(path))
        run_shell_command(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 180 "
            "-c:a libmp3lame -b:a 128k '" +
            path + "'");
    return path;
}

TEST_F(PlayHttp, AStartAndAWmvSeekFromAServerWithRangesTakeFewRequests) {
    // A start takes no more than two requests; a WMV seek finds its packet by the send rate
    // instead of by halvings, each a request, looks back for the sound's object over what it read
    // on its way, and a short play after it reads on over the connection it landed on. Each bound
    // is what the player takes, no more than ffmpeg's four for a WMV start and seek (-ss 5, 12 and
    // 30), so that a search that reads the first packet again, or jumps where it could read on,
    // fails here; the seeks play as from disk. The sockets of a loopback link take megabytes of
    // each reply, so the bytes sent are bounded by the file's own size.
    struct Case {
        const char *name;
        std::string path;
        const char *commands;
        size_t requests;
        bool as_from_disk = false;
    } cases[] = {
        {"mp3", test_media_path("ring_and_half.mp3"), "--at 1 quit", 2},
        // Files whose opening reads their tail (a tag, Cues, an index, the moov) come back to the
        // start over the first connection.
        {"long mp3", long_mp3(root), "--at 1 quit", 2},
        {"mkv", test_media_path("sync_pcm_together.mkv"), "--at 1 quit", 2},
        {"avi", test_media_path("seek_xvid.avi"), "--at 1 quit", 2},
        {"mp4 moov at the end", test_media_path("moov_at_end.mp4"), "--at 1 quit", 2},
        {"wmv", long_wmv(root), "--at 1 quit", 1},
        {"wmv seek", long_wmv(root), "--at 2 'seek 50 1' --at 4 quit", 2},
        {"wmv 2 Mbit/s seek 5", test_media_path("wmv_2m.wmv"), "--at 2 'seek 5 2' --at 4 quit", 2, true},
        {"wmv 2 Mbit/s seek 12", test_media_path("wmv_2m.wmv"), "--at 2 'seek 12 2' --at 4 quit", 3, true},
        {"wmv 2 Mbit/s seek 30", test_media_path("wmv_2m.wmv"), "--at 2 'seek 30 2' --at 4 quit", 2, true},
        {"wmv 8 Mbit/s seek 12", test_media_path("wmv_8m.wmv"), "--at 2 'seek 12 2' --at 4 quit", 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string movie = read_file(c.path);
        ASSERT_GT(movie.size(), 400000u) << c.path;
        std::atomic<int64_t> sent{0};
        LoopbackServer server([&](int fd, const std::string &request,
                                  int) { serve_http_file_counted(fd, request, movie, &sent); },
                              true, LoopbackServer::side_by_side);
        const std::string url = server.url("/movie" + c.path.substr(c.path.rfind('.')));
        const std::string y4m = root + "/remote.y4m", wav = root + "/remote.wav";
        const std::string outputs = c.as_from_disk ? "--vo y4m:" + y4m + " --ao wav:" + wav + " "
                                                   : std::string("--vo null --ao null ");
        const ToolRun run = run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                     "play " + outputs + c.commands + " " + url, true);
        ASSERT_EQ(run.status, 0);
        ASSERT_GT(counted_line(run, "audio bytes "), 0) << "the file did not play";
        EXPECT_LE(server.requests().size(), c.requests) << request_lines(server);
        EXPECT_LE(sent.load(), static_cast<int64_t>(movie.size()) * 2);
        if (c.as_from_disk) {
            Outputs remote;
            remote.video = read_file(y4m);
            remote.audio = read_file(wav);
            expect_as_from_disk(remote, play(c.path, "local", true, c.commands));
        }
    }
}
}  // namespace

namespace {
// A 30 s MP3 with tags at its tail (ID3v1) as well as at its start, made once for the run.
std::string tagged_mp3(const std::string &root) {
    const std::string path = root + "/tagged.mp3";
    if (!std::filesystem::exists(path))
        run_shell_command(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 30 "
            "-c:a libmp3lame -b:a 128k -metadata title=Tone -write_id3v1 1 '" +
            path + "'");
    return path;
}

TEST_F(PlayHttp, AProbeOrAPlayStartTakesAtMostFfprobesRequestsAndOne) {
    // A start may look at the file's tail (its tags, an index, the moov) once more than ffprobe,
    // and comes back to the start over the first connection; behind a redirect as straight.
    const std::string files[] = {tagged_mp3(root), test_media_path("moov_at_end.mp4"),
                                 test_media_path("sync_pcm_together.mkv")};
    for (const std::string &path : files) {
        const std::string movie = read_file(path);
        ASSERT_GT(movie.size(), 400000u) << path;
        const std::string name = "/movie" + path.substr(path.rfind('.'));
        for (const std::string &asked : {name, "/moved" + name}) {
            auto requests = [&](const std::string &command) {
                LoopbackServer server(
                    [&](int fd, const std::string &request, int) {
                        if (request_line(request).find(" /moved/") != std::string::npos)
                            send_all(fd, http_reply("302 Found", {"Location: " + name, "Content-Length: 0"}));
                        else
                            serve_http_file(fd, request, movie, true);
                    },
                    true, LoopbackServer::side_by_side);
                const std::string url = server.url(asked);
                if (command == "ffprobe")
                    run_shell_command("env -u http_proxy -u HTTP_PROXY timeout 60 ffprobe -v error '" + url +
                                      "' >/dev/null 2>&1");
                else
                    EXPECT_EQ(run_tool("env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root,
                                       command + " " + url, true)
                                  .status,
                              0)
                        << command << " " << url;
                return std::make_pair(server.requests().size(), request_lines(server));
            };
            SCOPED_TRACE(asked + " of " + path);
            const size_t reference = requests("ffprobe").first;
            ASSERT_GE(reference, 1u);
            for (const std::string command : {"probe", "play --vo null --ao null --at 1 quit"}) {
                const auto [count, lines] = requests(command);
                EXPECT_LE(count, reference + 1) << command << ", ffprobe's " << reference << ":\n" << lines;
            }
        }
    }
}
}  // namespace
