// Files read from a pipe, as "cat FILE | tovimar-tool play ... /dev/stdin" reads them: what the
// recognition of the format reads ahead of a stream that cannot go back is played, not dropped.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/audio_tags.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"
#include "tests/support/tool_run.h"

namespace {
class PlayFromAPipe : public TempRootTest {
  protected:
    struct Played {
        int status = -1;
        int pictures = -1;
        std::vector<int16_t> samples;  // stereo, interleaved
    };
    // `path` played from a pipe, or from disk.
    Played play(const std::string &path, bool through_pipe) {
        const std::string wav = root + "/heard.wav";
        std::filesystem::remove(wav);
        const std::string environment = "env -u http_proxy -u HTTP_PROXY TOVIMAR_ROOT=" + root;
        const ToolRun run = run_tool(
            through_pipe ? "cat '" + path + "' | " + environment : environment,
            "play --vo null --ao wav:" + wav + " " + (through_pipe ? "/dev/stdin" : "'" + path + "'"));
        Played played{run.status, -1, s16_samples(wav_data_chunk(read_file(wav)))};
        const std::vector<std::string> pictures = run.starting_with("pictures ");
        if (!pictures.empty()) played.pictures = std::atoi(pictures.back().c_str());
        return played;
    }
};

// ffmpeg's sound of `path` read from a pipe, in stereo.
std::vector<int16_t> ffmpeg_pipe_decode(const std::string &path) {
    return s16_samples(
        run_shell_command("cat '" + path +
                          "' | ffmpeg -nostdin -loglevel error -i pipe:0 -vn -ac 2 -f s16le - 2>/dev/null")
            .out);
}

constexpr int steps_rate = 44100;

// The tone of the left channel over `seconds` from `from`, by its zero crossings; 0 when the sound
// does not reach that far.
double tone_at(const std::vector<int16_t> &stereo, double from, double seconds) {
    const size_t first = static_cast<size_t>(from * steps_rate),
                 count = static_cast<size_t>(seconds * steps_rate);
    if ((first + count) * 2 > stereo.size()) return 0;
    int crossings = 0;
    for (size_t i = first + 1; i < first + count; i++)
        crossings += (stereo[2 * (i - 1)] < 0) != (stereo[2 * i] < 0);
    return crossings / (2 * seconds);
}

// The steps' MP3 through a pipe: as long as ffmpeg plays it from the same pipe, and the 200 Hz
// step is heard first, for the whole of its 3.3 s, then the 400 Hz one.
TEST_F(PlayFromAPipe, AnMp3StartsWithItsFirstStep) {
    const std::string path = test_media_path("pipe_steps.mp3");
    const Played played = play(path, true);
    ASSERT_EQ(played.status, 0);
    const std::vector<int16_t> reference = ffmpeg_pipe_decode(path);
    ASSERT_FALSE(reference.empty());
    constexpr int frame_samples = 1152;
    EXPECT_NEAR(played.samples.size() / 2.0, reference.size() / 2.0, 2.0 * frame_samples)
        << "seconds heard " << played.samples.size() / 2.0 / steps_rate << ", ffmpeg "
        << reference.size() / 2.0 / steps_rate;
    // By tenths of a second, from the first one past the decoder's start.
    int tenth = 1;
    while (tenth < 32 && std::abs(tone_at(played.samples, tenth / 10.0, 0.1) - 200) < 15) tenth++;
    EXPECT_EQ(tenth, 32) << "the 200 Hz step ends at " << tenth / 10.0 << " s";
    EXPECT_NEAR(tone_at(played.samples, 3.4, 0.1), 400, 15);
}

// Each container that plays from a pipe: the sound and the pictures of the file from disk, to
// the sample, and as long as ffmpeg plays it from the pipe. The MP3 with its ID3v2 tag and its
// header frame, without either, and behind a tag holding a 3 MB cover picture.
TEST_F(PlayFromAPipe, EveryContainerPlaysFromItsFirstByte) {
    const std::string bare = read_file(test_media_path("pipe_steps_bare.mp3"));
    ASSERT_FALSE(bare.empty());
    const std::string covered = root + "/covered.mp3";
    write_file(covered, id3v2_picture_tag(3, cover_picture(3000000)) + bare);
    const struct {
        const char *name;
        std::string path;
        int frame_samples;
    } cases[] = {
        {"MP3", test_media_path("pipe_steps.mp3"), 1152},
        {"MP3 without a tag or a header frame", test_media_path("pipe_steps_bare.mp3"), 1152},
        {"MP3 behind a cover picture", covered, 1152},
        {"ADTS", test_media_path("pipe_steps.aac"), 1024},
        {"WAV", test_media_path("pipe_steps.wav"), 1152},
        {"FLV", test_media_path("pipe_steps.flv"), 1152},
        {"Matroska", test_media_path("pipe_steps.mkv"), 1024},
        {"AVI", test_media_path("pipe_steps.avi"), 1152},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Played from_disk = play(c.path, false), from_pipe = play(c.path, true);
        ASSERT_EQ(from_disk.status, 0);
        ASSERT_FALSE(from_disk.samples.empty());
        EXPECT_EQ(from_pipe.status, 0);
        EXPECT_EQ(from_pipe.pictures, from_disk.pictures);
        EXPECT_TRUE(from_pipe.samples == from_disk.samples)
            << from_pipe.samples.size() / 2 << " samples from the pipe, " << from_disk.samples.size() / 2
            << " from disk";
        const std::vector<int16_t> reference = ffmpeg_pipe_decode(c.path);
        EXPECT_NEAR(from_pipe.samples.size() / 2.0, reference.size() / 2.0, 2.0 * c.frame_samples);
    }
}
}  // namespace
