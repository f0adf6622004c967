// The library-backed decoder drivers fed by the system's own demuxers, as a file is played: the
// track headers the demuxers fill choose the driver and carry what it needs (FourCC, bitmap
// header, decoder configuration).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/device_model.h"
#include "decode/video_decoder.h"
#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "demux/video_reader.h"
#include "engine/player_state.h"
#include "stream/stream.h"
#include "tests/support/audio_track.h"
#include "tests/support/damaged_input.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/media.h"
#include "tests/support/scripted_stream.h"

namespace {
// Holds one opened file at a time. The stream member owns the bytes, the demuxer reads through a
// raw pointer to it, and video and audio are borrowed from the demuxer's track headers, so close()
// has to take everything down from the decoders back to the stream. A play method needs a
// successful open() before it.
class DemuxedDriversTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device_model = 3;
        codec_tables_init();
        codeclib_register_all_reset();
        FakeVideoOutput &vo = fake_video_output_reset();
        // The picture comparison in VideoTracks reads the samples of each shown frame, so the fake
        // output has to keep the planes.
        vo.keep_planes = true;
        vo_setup_count = 0;
    }
    void TearDown() override {
        // Decoders and filters go first, while the device model, tables and output they were
        // opened with are still in place.
        close();
        device_model = -1;
        codec_tables_init();
        codeclib_register_all_reset();
        fake_video_output_reset();
        vo_setup_count = 0;
        vdec_output_caps = 0;
        player_state_reset();
    }
    // Replaces whatever file was open. An unreadable file is only recorded as a failure here, so
    // callers must still check the returned demuxer before using it.
    Demuxer *open(const std::string &name, int audio_id, int video_id) {
        close();
        const std::string data = read_whole_file(test_media_path(name));
        EXPECT_FALSE(data.empty()) << name;
        stream.reset(scripted_stream_create(data));
        demuxer = demuxer_open(stream.get(), 0, audio_id, video_id, -2, name.c_str());
        return demuxer;
    }
    // May run twice in a row, from open() and again from TearDown: the pointers are nulled, so the
    // second run skips the decoders. Before the first file the demuxer is null here too.
    void close() {
        // play_video() can give up before the decoder is initialised, yet its filter chain already
        // exists, so the two are released under separate conditions.
        if (video && video->initialised) vdec_uninit(video);
        if (video) {
            vfilter_uninit_chain(video->first_filter);
            video->first_filter = nullptr;
        }
        if (audio) adec_uninit(audio);
        video = nullptr;
        audio = nullptr;
        // The track headers and the stream pointer are used through the demuxer, so it is freed
        // after the decoders and before the stream.
        demuxer_free(demuxer);
        demuxer = nullptr;
        stream.reset();
    }
    // Every packet of the video track decoded and shown; the number shown.
    int play_video() {
        video = static_cast<VideoStreamHeader *>(demuxer->video->header);
        const VideoFilterArg args[] = {{"_oldargs_", &fake_video_output}, {nullptr, nullptr}};
        video->first_filter = vfilter_open_chain(vfilter_open_filter(nullptr, "vo", args));
        // The -1 for missing properties or no usable driver fails the caller's check for more than
        // zero pictures.
        if (!vstream_read_properties(video) || !vdec_init_best(video, nullptr, nullptr)) return -1;
        int shown = 0;
        for (;;) {
            uint8_t *data = nullptr;
            int length = vstream_read_frame(video, nullptr, &data, 0);
            // Only a negative length ends the track; a packet of length 0 still goes to the
            // decoder.
            if (length < 0) break;
            ImageBuffer *image = vdec_decode(video, data, length, 0, 0.0);
            // A packet may yield no picture when the decoder holds it back. Nothing is drained
            // after the loop, so pictures still held at the end are not counted.
            if (image && vdec_filter_frame(video, image, 0.0) > 0) ++shown;
        }
        return shown;
    }
    std::vector<int16_t> play_audio() {
        audio = static_cast<AudioStreamHeader *>(demuxer->audio->header);
        // An empty result stands for a failed start, which the caller tells apart by asserting
        // that samples arrived.
        if (!adec_init_best(audio, nullptr, nullptr)) return {};
        return decode_audio_track(audio);
    }

    std::unique_ptr<ByteStream, void (*)(ByteStream *)> stream{nullptr, stream_destroy};
    Demuxer *demuxer = nullptr;
    VideoStreamHeader *video = nullptr;
    AudioStreamHeader *audio = nullptr;
};
}  // namespace

TEST_F(DemuxedDriversTest, VideoTracks) {
    struct Case {
        const char *file;
        const char *reference;
        const char *driver;
        int delayed;  // pictures the decoder still holds at the end
        bool exact;   // else within 40 dB PSNR
    } cases[] = {
        {"drv_flv1.flv", "drv_flv1.yuv", "avdec", 0, true},
        {"drv_h264.mp4", "drv_h264.yuv", "avdec", 2, true},
        {"drv_xvid.avi", "drv_xvid.yuv", "mpeg4d", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The reset starts each file with no frames from the one before, so index 0 is its first
        // picture; keep_planes is set again after it.
        fake_video_output_reset().keep_planes = true;
        vo_setup_count = 0;
        ASSERT_NE(open(c.file, -2, -1), nullptr);
        ASSERT_NE(demuxer->video->header, nullptr);
        const std::string reference = read_whole_file(test_media_path(c.reference));
        int shown = play_video();
        ASSERT_GT(shown, 0);
        EXPECT_STREQ(video->codec->driver, c.driver);
        const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
        // One picture's bytes, summed over its planes: 176x144 in 4:2:0 would give 25344 + 6336 +
        // 6336 = 38016. It is also the step from picture to picture in the reference.
        const size_t size =
            frames[0].planes[0].size() + frames[0].planes[1].size() + frames[0].planes[2].size();
        ASSERT_EQ(reference.size() % size, 0u);
        const int total = static_cast<int>(reference.size() / size);
        EXPECT_LE(shown, total);
        // With 2 delayed pictures and 10 in the reference, 8 to 10 shown would pass.
        EXPECT_GE(shown, total - c.delayed);
        double worst = 1e9;
        for (int i = 0; i < shown; ++i) {
            const uint8_t *expected = reinterpret_cast<const uint8_t *>(reference.data()) + i * size;
            double error = 0;
            // Runs on across the planes without a reset, so the kept planes must be in the
            // reference's order and free of row padding.
            size_t at = 0;
            for (const std::vector<uint8_t> &plane : frames[i].planes) {
                for (uint8_t sample : plane) {
                    double d = static_cast<double>(sample) - expected[at++];
                    error += d * d;
                }
            }
            if (c.exact) {
                ASSERT_EQ(error, 0) << "picture " << i;
            }
            // Identical pictures count as 99 dB, which avoids dividing by zero. Otherwise a mean
            // squared error of 6.5025 gives 65025 / 6.5025 = 10000, exactly 40 dB.
            worst = std::min(worst, error == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * size / error));
        }
        EXPECT_GE(worst, 40.0);
    }
}

TEST_F(DemuxedDriversTest, AudioTracks) {
    struct Case {
        const char *file;
        const char *reference;
        const char *driver;
        // The AAC priming frame: the decoder delivers it, ffmpeg drops it where the MP4 edit list says so.
        size_t decoded_skip;
    } cases[] = {
        {"drv_tone.mp3", "drv_tone_mp3.s16", "mp3d", 0},
        {"drv_tone.aac", "drv_tone_aac.s16", "aacd", 0},
        {"drv_tone.m4a", "drv_tone_m4a.s16", "aacd", 2048},
        {"flv1_mp3.flv", nullptr, "mp3d", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(open(c.file, -1, -2), nullptr);
        ASSERT_NE(demuxer->audio->header, nullptr);
        std::vector<int16_t> decoded = play_audio();
        ASSERT_FALSE(decoded.empty());
        EXPECT_STREQ(audio->codec->driver, c.driver);
        // Without a reference, the test covers just the choice of driver and that samples come
        // out.
        if (!c.reference) continue;
        std::vector<int16_t> reference = read_s16_file(test_media_path(c.reference));
        // Erasing more samples than were decoded would be undefined, so a short result stops the
        // test here.
        ASSERT_GE(decoded.size(), c.decoded_skip);
        decoded.erase(decoded.begin(), decoded.begin() + static_cast<ptrdiff_t>(c.decoded_skip));
        EXPECT_EQ(decoded.size(), reference.size());
        // The decoders need not match the reference bit for bit, but the skip above must line the
        // samples up, as a shift would ruin the ratio.
        EXPECT_GT(snr_db(reference, decoded), 80.0);
    }
}
