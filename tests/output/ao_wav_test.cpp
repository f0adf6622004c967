// The audio output end to end over the WAV sink: what is played comes out in the file.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/sample_format.h"
#include "output/ao_queue.h"
#include "platform/audiotoolbox/audio_sink.h"
#include "platform/audiotoolbox/wav_file.h"
#include "platform/celestial/system_volume.h"
#include "tests/support/media.h"
#include "tests/support/temp_root.h"

namespace {

struct Samples {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> values;
};

Samples read_wav(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::string error;
    WavPcm pcm;
    Samples out;
    // Both calls report into the same error string, and && skips the parse when the read fails.
    // ASSERT cannot be used here: it returns without a value, and this function returns Samples.
    EXPECT_TRUE(wav_read_file(path, 64u << 20, &bytes, &error) && wav_parse_pcm16(bytes, &pcm, &error))
        << path << ": " << error;
    out.rate = pcm.rate;
    out.channels = pcm.channels;
    out.values.resize(pcm.data_bytes / 2);
    if (pcm.data_bytes) std::memcpy(out.values.data(), bytes.data() + pcm.data_offset, pcm.data_bytes);
    return out;
}

double rms(const std::vector<int16_t> &values) {
    double sum = 0;
    // Squares are summed in double: two samples of -32768 already add up to 2147483648, one more
    // than an int holds.
    for (int16_t v : values) sum += static_cast<double>(v) * v;
    return values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
}

class AoWavTest : public TempRootTest {
  protected:
    // Volume and sink outlive the fixture, so both go back to fixed values; the exact comparisons
    // at full volume depend on the 1.0 left for the next test.
    void TearDown() override {
        system_volume.store(1.0f);
        audio_queue_set_sink("sdl");
        TempRootTest::TearDown();
    }

    // Plays everything as the engine does: whole chunks as space allows, then a closing uninit.
    void play_all(const std::vector<int16_t> &values) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(values.data());
        size_t total = values.size() * 2, at = 0;
        while (at < total) {
            int space = queue_audio_output.get_space();
            size_t offer = std::min(total - at, static_cast<size_t>(space));
            // play may take less than it was offered, so the position moves by what it returns; a
            // return of 0 just asks for the space again.
            at += static_cast<size_t>(
                queue_audio_output.play(const_cast<uint8_t *>(bytes) + at, static_cast<int>(offer), 0));
        }
        queue_audio_output.uninit(0);
    }
};

TEST_F(AoWavTest, WritesThePlayedSamplesScaledBySystemVolume) {
    // Noise with the extremes, a whole number of chunks and not of buffers.
    std::vector<int16_t> input(5 * 4096 + 512);
    // 20992 values are 41984 bytes, 41 chunks of 1024, so no silence is appended and the sizes can
    // be compared directly. The fixed seed repeats the same noise on every run.
    std::mt19937 random(7);
    for (int16_t &v : input) v = static_cast<int16_t>(random());
    input[0] = -32768;
    input[1] = 32767;

    for (float volume : {1.0f, 0.5f}) {
        SCOPED_TRACE(volume);
        // A path per volume keeps the two runs apart, since opening the same path again carries on
        // the same file.
        std::string path = root + "/out" + std::to_string(volume) + ".wav";
        std::string list_text = "null:wav:" + path;
        const char *list[] = {list_text.c_str(), nullptr};
        system_volume.store(volume);
        ASSERT_EQ(ao_open_best_driver(list, 0, 44100, 2, AF_FORMAT_S16_LE, 0), &queue_audio_output);
        play_all(input);

        Samples out = read_wav(path);
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.channels, 2);
        ASSERT_EQ(out.values.size(), input.size());
        if (volume == 1.0f) {
            EXPECT_EQ(out.values, input);
        } else {
            // Halving an odd value can round either way: 32767 becomes 16383 or 16384, and
            // doubling that misses by 1.
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_LE(std::abs(2 * out.values[i] - input[i]), 1) << i;
            EXPECT_NEAR(rms(out.values) / rms(input), 0.5, 0.001);
        }
    }
}

TEST_F(AoWavTest, TracksOpenedWithTheSameSinkShareTheFile) {
    std::string path = root + "/tracks.wav";
    std::string list_text = "null:wav:" + path;
    const char *list[] = {list_text.c_str(), nullptr};
    // These fill 4 and 2 chunks of 1024 bytes, so no silence comes between the tracks, and the
    // differing values reveal a swapped or overwritten track.
    std::vector<int16_t> first(2048, 111), second(1024, -222);
    for (const auto *track : {&first, &second}) {
        ASSERT_EQ(ao_open_best_driver(list, 0, 22050, 2, AF_FORMAT_S16_LE, 0), &queue_audio_output);
        play_all(*track);
    }
    std::vector<int16_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(read_wav(path).values, both);
}

TEST_F(AoWavTest, ToolPlaysAWavFileIntoTheWavSink) {
    std::string input = test_media_path("sine1k_stereo_s16.wav");
    for (const char *volume : {"1", "0.5"}) {
        SCOPED_TRACE(volume);
        std::string output = root + "/tool" + volume + ".wav";
        std::string command = std::string(TOVIMAR_TOOL_PATH) + " ao-test --ao queue:wav:" + output +
                              " --volume " + volume + " " + input + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        Samples in = read_wav(input);
        Samples out = read_wav(output);
        EXPECT_EQ(out.rate, in.rate);
        EXPECT_EQ(out.channels, in.channels);
        // The last part chunk is filled with silence.
        ASSERT_EQ(out.values.size(), (in.values.size() * 2 + 1023) / 1024 * 1024 / 2);
        // The size check above rounds bytes up to whole chunks: 1500 values are 3000 bytes, so 3
        // chunks, 3072 bytes and 1536 values. It has to stop the test on a mismatch, or these
        // iterators could run past the end.
        std::vector<int16_t> played(out.values.begin(),
                                    out.values.begin() + static_cast<long>(in.values.size()));
        std::vector<int16_t> padding(out.values.begin() + static_cast<long>(in.values.size()),
                                     out.values.end());
        EXPECT_EQ(padding, std::vector<int16_t>(padding.size(), 0));
        if (std::string(volume) == "1")
            EXPECT_EQ(played, in.values);
        else
            EXPECT_NEAR(rms(played) / rms(in.values), 0.5, 0.001);
    }
}

TEST_F(AoWavTest, ToolRefusesWhatIsNotPcm16) {
    std::string bogus = root + "/bogus.wav";
    // The length 12 is given because the text holds zero bytes, at which a plain C string would
    // end. No format or data chunk follows WAVE.
    write_file(bogus, std::string("RIFF\x04\x00\x00\x00WAVE", 12));
    std::string tool = TOVIMAR_TOOL_PATH;
    EXPECT_NE(std::system((tool + " ao-test --ao queue:null " + bogus + " 2>/dev/null").c_str()), 0);
    // Here the file is good and the sink name is not, so the two reasons for refusing are checked
    // apart.
    EXPECT_NE(std::system((tool + " ao-test --ao queue:speakers " + test_media_path("sine1k_stereo_s16.wav") +
                           " 2>/dev/null")
                              .c_str()),
              0);
}
}  // namespace
