// The headless player through the product's own outputs: the screen view with its PNG
// snapshots, and the audio queue writing what it plays to a WAV file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "output/ao_queue.h"
#include "platform/quartz/png_file.h"
#include "tests/support/compare.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/timed_media.h"
#include "tests/support/tool_run.h"

namespace {
// Snapshots land in the build folder, for a person to look at after ./test.
std::string snapshot_dir(const std::string &name) {
    auto dir = std::filesystem::path(TOVIMAR_TOOL_PATH).parent_path() / "snapshots" / "play" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// The smallest box around the pixels that are not black.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left when all black
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box lit_box(const cg::Canvas &canvas) {
    Box box{canvas.width, canvas.height, -1, -1};
    for (int y = 0; y < canvas.height; y++)
        for (int x = 0; x < canvas.width; x++)
            if ((canvas.at(x, y) & 0xffffff) != 0) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

using PlayOutputs = TempRootTest;

TEST_F(PlayOutputs, ScreenSnapshotsShowTheClipUprightAndTurned) {
    struct Case {
        const char *name, *options;
        int min_height, max_height;  // of the lit box on the 320 x 480 screen
    } cases[] = {
        // 320 x 240 across the upright screen; turned, the picture fills the screen's height as
        // far as its shape allows (4:3 on 480 x 320 is 427 x 320).
        {"portrait", "", 230, 250},
        {"landscape", "--landscape", 400, 440},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = snapshot_dir(c.name);
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, std::string("play --vo screen --ao wav:") + root +
                                                           "/sound.wav --snapshot-every 0.5 " + dir + " " +
                                                           c.options + " " + test_media_path("e2e_demo.flv"));
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.starting_with("start hook").size(), 1u);
        std::vector<std::string> taken = run.starting_with("snapshot ");
        ASSERT_GE(taken.size(), 3u) << "a snapshot each half second of a two-second clip";
        // The end hook clears the screen; the snapshots inside the clip show it.
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(taken[i]);
            cg::Canvas canvas;
            ASSERT_EQ(cg::readPNG(taken[i], &canvas), 0);
            EXPECT_EQ(canvas.width, 320);
            EXPECT_EQ(canvas.height, 480);
            Box box = lit_box(canvas);
            EXPECT_GE(box.width(), 310);
            EXPECT_GE(box.height(), c.min_height);
            EXPECT_LE(box.height(), c.max_height);
        }
    }
}

TEST_F(PlayOutputs, AudioQueueWritesTheEnginesSamplesAtTheSystemVolume) {
    std::string input = read_file(test_media_path("e2e_two_tones.wav"));
    std::vector<int16_t> played = s16_samples(wav_data_chunk(input));
    ASSERT_NE(played.size() * 2 % 1024, 0u) << "the clip should end with a piece smaller than a chunk";
    const size_t whole_chunks = played.size() * 2 / 1024 * 512;
    for (const char *volume : {"1", "0.5"}) {
        SCOPED_TRACE(volume);
        std::string wav = root + "/out" + volume + ".wav";
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --ao queue:wav:" + wav + " --volume " + volume +
                                                           " " + test_media_path("e2e_two_tones.wav"));
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.starting_with("start hook").size(), 1u);
        std::vector<int16_t> out = s16_samples(wav_data_chunk(read_file(wav)));
        // Only the closing piece smaller than a chunk may be missing.
        ASSERT_TRUE(out.size() == played.size() || out.size() == whole_chunks) << out.size();
        if (std::string(volume) == "1") {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), played.begin()));
            continue;
        }
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_LE(std::abs(2 * out[i] - played[i]), 1) << "sample " << i;
    }
}

TEST_F(PlayOutputs, AudioQueuePlaysEveryPcmKindAsSigned16Bit) {
    // A copy of the extensible float WAV whose extension size is 10: the sub-format GUID cut
    // short behind its first field, which still says floats.
    const auto cut_sub_format = [&]() {
        std::string made = read_file(test_media_path("pcm_f32le.wav"));
        const size_t format = made.find("fmt ");
        EXPECT_NE(format, std::string::npos);
        EXPECT_EQ(made.substr(format + 8, 2), "\xFE\xFF");
        made.replace(format + 8 + 16, 2, std::string("\x0A\x00", 2));
        const std::string path = root + "/cut-pcm_f32le.wav";
        write_file(path, made);
        return path;
    };
    struct Case {
        std::string file;
        const char *reference;  // ffmpeg's conversion of the same samples
    };
    const Case cases[] = {
        {"pcm_u8.wav", "pcm_u8.s16"},           {"pcm_s24le.wav", "pcm_s24le.s16"},
        {"pcm_s32le.wav", "pcm_s32le.s16"},     {"pcm_f32le.wav", "pcm_f32le.s16"},
        {"pcm_s16be.mov", "pcm_s16be_mov.s16"}, {"pcm_s24be.mov", "pcm_s24be_mov.s16"},
        {"pcm_f32be.mov", "pcm_f32be_mov.s16"}, {"pcm_s16be.mkv", "pcm_s16be_mkv.s16"},
        {"pcm_f64le.wav", "pcm_f64le.s16"},  // 64-bit floats behind an extensible wave format
        {cut_sub_format(), "pcm_f32le.s16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<int16_t> reference = s16_samples(read_file(test_media_path(c.reference)));
        std::string wav = root + "/out.wav";
        const std::string path = c.file[0] == '/' ? c.file : test_media_path(c.file);
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --ao queue:wav:" + wav + " " + path);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.starting_with("start hook").size(), 1u);
        const std::string written = read_file(wav);
        ASSERT_GE(written.size(), 44u);
        // All of it but the closing piece smaller than one of the output's chunks at the rate.
        const int channels = static_cast<uint8_t>(written[22]);
        const int rate = static_cast<int>(read_le32(reinterpret_cast<const uint8_t *>(written.data()) + 24));
        ASSERT_GT(channels, 0);
        const size_t chunk = static_cast<size_t>(ao_queue_chunk_for(2 * channels, rate) / 2);
        ASSERT_GT(chunk, 0u);
        std::vector<int16_t> out = s16_samples(wav_data_chunk(written));
        ASSERT_EQ(out.size(), reference.size() - reference.size() % chunk);
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_LE(std::abs(out[i] - reference[i]), 1) << "sample " << i;
    }
}

TEST_F(PlayOutputs, AudioQueuePlaysEveryChannelCountToItsEnd) {
    // The output takes chunks of whole frames of every channel count, and all the sound is played
    // but the closing piece smaller than one.
    for (int channels = 1; channels <= 8; channels++) {
        for (const char *kind : {"u8", "s16", "f32"}) {
            std::string name = "pcm_ch" + std::to_string(channels) + "_" + kind;
            SCOPED_TRACE(name);
            std::vector<int16_t> reference = s16_samples(read_file(test_media_path(name + ".s16")));
            ASSERT_EQ(reference.size(), 4001u * static_cast<size_t>(channels));
            std::string wav = root + "/out.wav";
            ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout 30",
                                   "play --ao queue:wav:" + wav + " " + test_media_path(name + ".wav"));
            ASSERT_EQ(run.status, 0) << "124: the run did not end";
            std::vector<int16_t> out = s16_samples(wav_data_chunk(read_file(wav)));
            const size_t chunk_frames =
                static_cast<size_t>(ao_queue_chunk_for(2 * channels, 8000) / (2 * channels));
            ASSERT_EQ(out.size(), 4001 / chunk_frames * chunk_frames * static_cast<size_t>(channels));
            for (size_t i = 0; i < out.size(); i++)
                ASSERT_LE(std::abs(out[i] - reference[i]), 1) << "sample " << i;
        }
    }
}

// The longest run of silence between the first and the last sound, in samples.
size_t longest_silence(const std::vector<double> &played) {
    auto loud = [](double v) { return std::fabs(v) > 1000; };
    const auto first = std::find_if(played.begin(), played.end(), loud);
    const auto last = std::find_if(played.rbegin(), played.rend(), loud).base();
    size_t longest = 0, run = 0;
    for (auto at = first; at < last; ++at) {
        run = std::fabs(*at) < 50 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(PlayOutputs, ASeekInRealTimeIsHeardAtOnceAtEveryRate) {
    // "seek 10 2" one second into a run in real time: the sound of the place left ends within a
    // tenth of a second of the command at every rate, however few bytes a second the sound has,
    // and the new place follows it within a tenth of a second and plays on. Through the queue's
    // real-time WAV sink, and through the SDL sink to SDL's disk device, which writes all that the
    // device plays, silence included, a buffer of 1024 frames (128 ms at 8 kHz) at a time: a
    // device that takes its buffer while it is given nothing plays that buffer's time of silence.
    // The sound starts after the clock of the commands does, so at the command at most the
    // first second has been heard.
    struct Case {
        const char *name;
        int rate, channels;
    } cases[] = {
        {"e2e_chirp_8k.wav", 8000, 1}, {"e2e_chirp_11k.wav", 11025, 1}, {"e2e_chirp_44k.wav", 44100, 2}};
    for (const bool device : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (device ? " through SDL" : " to a WAV file"));
            const std::string heard = root + "/heard";
            std::remove(heard.c_str());
            const std::string sink = device ? "queue:sdl" : "queue:wav-realtime:" + heard;
            const std::string disk = device ? "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + heard + " " : "";
            ToolRun run = run_tool(disk + "TOVIMAR_ROOT=" + root + " timeout 60",
                                   "play --realtime --ao " + sink + " --at 1 'seek 10 2' --at 2 quit " +
                                       test_media_path(c.name));
            ASSERT_EQ(run.status, 0);
            const std::string bytes = read_file(heard);
            const std::vector<double> played =
                s16_channel(device ? bytes : wav_data_chunk(bytes), c.channels, 0);
            const size_t window = static_cast<size_t>(c.rate / 40);
            const SoundWalk walk =
                split_sound(chirp_timeline(played, c.rate, Chirp{200, 100}, window), 0.025);
            EXPECT_EQ(walk.jumps, 1);
            EXPECT_NEAR(walk.landed, 10.0, 0.05);
            EXPECT_GT(walk.before, 0.5) << "the sound did not play up to the command";
            // The disk device writes a buffer as it takes it, a buffer before it is heard.
            const double taken_ahead = device ? 1024.0 / c.rate : 0.0;
            EXPECT_LE(walk.before, 1.1 + taken_ahead) << "the place left went on after the command";
            EXPECT_GT(walk.last, 10.3) << "the new place did not play on";
            EXPECT_LE(static_cast<double>(longest_silence(played)) / c.rate, 0.1);
        }
    }
}

// The queue's WAV sink writes as fast as the player's clock goes: its sound never runs ahead of
// the pictures, so none counts as late. Several runs, since a sound that ran ahead lost a
// different number each time. On the real clock a loaded machine may really fall behind: each
// picture it drops is counted in a line.
TEST_F(PlayOutputs, AudioQueueWavSinkKeepsEveryPictureBesideY4m) {
    const std::string movie = test_media_path("keys.avi");
    const std::string y4m = root + "/out.y4m", wav = root + "/out.wav";
    const auto picture_count = [](const ToolRun &run) {
        const std::vector<std::string> counts = run.starting_with("pictures ");
        const std::vector<std::string> dropped = run.starting_with("pictures dropped as late ");
        return std::make_pair(counts.empty() ? -1 : std::atoi(counts.front().c_str()),
                              dropped.empty() ? 0 : std::atoi(dropped.front().c_str()));
    };
    const ToolRun reference =
        run_tool("TOVIMAR_ROOT=" + root, "play --vo y4m:" + y4m + " --ao wav:" + wav + " " + movie);
    ASSERT_EQ(reference.status, 0);
    const int pictures = picture_count(reference).first;
    ASSERT_GT(pictures, 60);
    for (const char *clock : {"", "", "", "--realtime"}) {
        SCOPED_TRACE(clock);
        const ToolRun run =
            run_tool("TOVIMAR_ROOT=" + root, std::string("play ") + clock + " --vo y4m:" + y4m +
                                                 " --ao queue:wav:" + wav + " " + movie);
        ASSERT_EQ(run.status, 0);
        const auto [shown, dropped] = picture_count(run);
        if (*clock) {
            EXPECT_GE(shown + dropped, pictures);
        } else {
            EXPECT_EQ(shown, pictures);
            EXPECT_EQ(dropped, 0);
        }
        // The sound is whole all the same: three seconds of mono at 44.1 kHz, less the last block.
        EXPECT_NEAR(static_cast<double>(wav_data_chunk(read_file(wav)).size()) / (44100 * 2), 3, 0.1);
    }
}

// Seeks back and forth through the queue's WAV sink on the player's clock keep every sample and
// picture the tool's own output keeps, on every run: the sink's buffers pass through the same
// model of a device's path (what it holds ahead and until heard, the silence a device starts
// with after a seek), so the player hands it the same sound at the same times, and a seek takes
// where it takes with the tool's output. It kept up to a quarter of a second less at each seek
// and a picture more or less, when the sink held nothing beyond its buffers; or hung on a clock
// that no longer moved.
TEST_F(PlayOutputs, AudioQueueWavSinkFollowsSeeksAsTheToolsOwnOutput) {
    // Forward to a time, back to one, and back by a second from where it stands.
    const std::string commands =
        " --at 1 'seek 4 2' --at 1.5 position --at 2 'seek 1 2' --at 2.5 position "
        "--at 3 'seek -1' --at 3.2 position ";
    // At 44.1 kHz stereo and mono, at 22.05 kHz with pictures, where a device holds longer, and
    // at 8 kHz, where it holds more than the queue's four buffers.
    const char *files[] = {"mp3_cbr_info.mp3", "seek_chirp.aac",        "chirp_192.wma",
                           "avi_seek_mp3.avi", "asf_wmv2_wmav2_6s.wmv", "e2e_chirp_8k.wav"};
    const std::string wav = root + "/out.wav";
    const auto positions = [](const ToolRun &run) {
        std::vector<double> seen;
        for (const std::string &line : run.starting_with("position "))
            seen.push_back(std::atof(line.c_str()));
        return seen;
    };
    const auto pictures = [](const ToolRun &run) {
        const std::vector<std::string> counts = run.starting_with("pictures ");
        return counts.empty() ? -1 : std::atoi(counts.front().c_str());
    };
    for (const char *name : files) {
        SCOPED_TRACE(name);
        const std::string movie = test_media_path(name);
        const ToolRun reference = run_tool("TOVIMAR_ROOT=" + root + " timeout -k 5 60",
                                           "play --vo null --ao wav:" + wav + commands + movie);
        ASSERT_EQ(reference.status, 0);
        const std::string reference_sound = wav_data_chunk(read_file(wav));
        const std::vector<double> reference_positions = positions(reference);
        ASSERT_EQ(reference_positions.size(), 3u);
        EXPECT_GT(reference_positions[0], 4);
        EXPECT_LT(reference_positions[1], reference_positions[0] - 1);
        // 0.7 s on, had it not gone back (a video's key pictures may be a second apart).
        EXPECT_LT(reference_positions[2], reference_positions[1] + 0.5);
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            std::remove(wav.c_str());
            const ToolRun run = run_tool("TOVIMAR_ROOT=" + root + " timeout -k 5 60",
                                         "play --vo null --ao queue:wav:" + wav + commands + movie);
            ASSERT_EQ(run.status, 0);
            EXPECT_TRUE(run.starting_with("pictures dropped as late ").empty());
            EXPECT_EQ(pictures(run), pictures(reference));
            EXPECT_EQ(positions(run), reference_positions);
            const std::string sound = wav_data_chunk(read_file(wav));
            EXPECT_EQ(sound.size(), reference_sound.size());
            EXPECT_TRUE(sound == reference_sound) << "other sound than the tool's own output's";
        }
    }
}

// Pictures that come too late for their sound are left out and counted in a line. A picture
// output that stops taking them (a pipe that is not read for half a second, three times) holds the
// player while the sound given plays out on the real clock: the pictures behind it are late.
TEST_F(PlayOutputs, PicturesDroppedAsLateAreCountedInALine) {
    const std::string pipe = root + "/pictures.y4m";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        opened.store(true);
        if (fd < 0) return;
        std::vector<char> buffer(65536);
        size_t total = 0;
        int stalls = 0;
        for (;;) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got <= 0) break;
            total += static_cast<size_t>(got);
            // About every 15 pictures of 160x120.
            if (stalls < 3 && total > static_cast<size_t>(stalls + 1) * 450000) {
                stalls++;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        close(fd);
    });
    const std::string movie = test_media_path("keys.avi");
    const ToolRun whole = run_tool("TOVIMAR_ROOT=" + root, "play --vo null --ao null " + movie);
    ASSERT_EQ(whole.status, 0);
    const int pictures = std::atoi(whole.starting_with("pictures ").at(0).c_str());
    ASSERT_GT(pictures, 60);
    const ToolRun run =
        run_tool("TOVIMAR_ROOT=" + root + " timeout -k 5 60",
                 "play --realtime --vo y4m:" + pipe + " --ao wav:" + root + "/out.wav " + movie);
    // A run that never opened the pipe leaves the reader waiting for a writer.
    if (!opened.load()) close(open(pipe.c_str(), O_WRONLY));
    reader.join();
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> shown = run.starting_with("pictures ");
    const std::vector<std::string> dropped = run.starting_with("pictures dropped as late ");
    // "pictures N" comes before the line of those dropped.
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(dropped.size(), 1u) << "no line counts the pictures left out";
    EXPECT_GT(std::atoi(dropped[0].c_str()), 0);
    // None is lost otherwise.
    EXPECT_GE(std::atoi(shown[0].c_str()) + std::atoi(dropped[0].c_str()), pictures);
    EXPECT_LT(std::atoi(shown[0].c_str()), pictures);
}

TEST_F(PlayOutputs, AudioOnlyFileDrawsTheVisualiser) {
    std::string dir = snapshot_dir("visualiser");
    ToolRun run = run_tool("TOVIMAR_ROOT=" + root, "play --vo screen --ao queue:wav:" + root +
                                                       "/sound.wav --snapshot-every 0.5 " + dir + " " +
                                                       test_media_path("e2e_out_tone.mp3"));
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.starting_with("start hook").size(), 1u);
    std::vector<std::string> taken = run.starting_with("snapshot ");
    ASSERT_GE(taken.size(), 2u);
    // The queue's sink takes the sound on its own thread while the manual clock runs with the
    // player's sleeps, so on a loaded machine the first snapshots may come before any sound.
    bool shown = false;
    for (const std::string &path : taken) {
        cg::Canvas canvas;
        ASSERT_EQ(cg::readPNG(path, &canvas), 0) << path;
        EXPECT_EQ(canvas.width, 320);
        EXPECT_EQ(canvas.height, 480);
        shown = shown || lit_box(canvas).width() > 100;
    }
    EXPECT_TRUE(shown) << "no visualiser on any of " << taken.size() << " snapshots";
}

TEST_F(PlayOutputs, RefusesABadVolumeAndLandscapeWithoutTheScreen) {
    for (const char *arguments : {"--volume 1.5 a.tfm", "--volume -0.1 a.tfm", "--volume loud a.tfm",
                                  "--landscape a.tfm", "--vo null --landscape a.tfm"}) {
        ToolRun run = run_tool("TOVIMAR_ROOT=" + root, std::string("play ") + arguments);
        EXPECT_NE(run.status, 0) << arguments;
    }
}
}  // namespace
