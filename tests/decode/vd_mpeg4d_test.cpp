// The "mpeg4d" driver: an xvid stream through the video decoder framework against ffmpeg's own
// decoding, the aspect ratio from the VOL header, and pictures converted into packed images.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/codec_registration.h"
#include "decode/codec_tables.h"
#include "decode/device_model.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"
#include "tests/support/compare.h"
#include "tests/support/damaged_input.h"
#include "tests/support/fake_decoders.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"
#include "tests/support/video_track.h"

namespace {
bool starts_vol(const std::vector<uint8_t> &packet) {
    for (size_t i = 0; i + 3 < packet.size(); ++i) {
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && (packet[i + 3] & 0xF0) == 0x20)
            return true;
    }
    return false;
}

// The coding types of the VOPs in a packet, in order ("IB": a reference and a packed B-VOP).
std::string vop_types(const std::vector<uint8_t> &packet) {
    std::string types;
    for (size_t i = 0; i + 4 < packet.size(); ++i) {
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && packet[i + 3] == 0xB6)
            types += "IPBS"[packet[i + 4] >> 6];
    }
    return types;
}

// The worst PSNR of the pictures drawn against the reference pictures, in order.
double worst_psnr(const std::vector<FakeVideoFrame> &frames, const std::vector<uint8_t> &reference,
                  size_t size) {
    double worst = 99.0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> drawn;
        for (const std::vector<uint8_t> &plane : frames[i].planes)
            drawn.insert(drawn.end(), plane.begin(), plane.end());
        if (drawn.size() != size || (i + 1) * size > reference.size()) return 0;
        worst = std::min(worst, psnr(drawn.data(), reference.data() + i * size, size));
    }
    return worst;
}

class Mpeg4dTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device_model = 3;
        codec_tables_init();
        track = lavf_read_track(test_media_path("drv_xvid.avi"), 'v');
        ASSERT_TRUE(track.found);
        ASSERT_GT(track.packets.size(), 2u);
    }
    void TearDown() override {
        device_model = -1;
        codec_tables_init();
        codeclib_register_all_reset();
    }
    LavfTrack track;
};
}  // namespace

TEST_F(Mpeg4dTest, XvidStreamsWithinRoundingOfFfmpeg) {
    struct Case {
        const char *file;
        const char *reference;
    } cases[] = {
        {"drv_xvid.avi", "drv_xvid.yuv"},
        // Not a whole number of macroblocks.
        {"drv_xvid_odd.avi", "drv_xvid_odd.yuv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LavfTrack xvid = lavf_read_track(test_media_path(c.file), 'v');
        ASSERT_TRUE(xvid.found);
        const std::string file = read_whole_file(test_media_path(c.reference));
        std::vector<uint8_t> reference(file.begin(), file.end());
        const size_t size = yuv_frame_size(xvid.width, xvid.height);
        ASSERT_GT(reference.size(), 0u);
        ASSERT_EQ(reference.size() % size, 0u);
        // The first packet carries the VOL header and the first picture together.
        ASSERT_TRUE(starts_vol(xvid.packets[0]));

        VideoTrackRun run(fourcc("XVID"), xvid.width, xvid.height);
        ASSERT_EQ(run.init(), 1);
        EXPECT_STREQ(run.header.codec->driver, "mpeg4d");
        lavf_queue_packets(&run.ds, xvid);
        EXPECT_EQ(run.play(), static_cast<int>(reference.size() / size));

        EXPECT_GE(worst_psnr(fake_video_output_state().frames, reference, size), 40.0);
        ASSERT_EQ(fake_video_output_state().configs.size(), 1u);
        EXPECT_EQ(fake_video_output_state().configs[0].width, static_cast<uint32_t>(xvid.width));
        EXPECT_EQ(fake_video_output_state().configs[0].height, static_cast<uint32_t>(xvid.height));
        // Square pixels.
        EXPECT_FLOAT_EQ(run.header.aspect, static_cast<float>(xvid.width) / static_cast<float>(xvid.height));
    }
}

// At the end of a stream with B-VOPs the library still holds the last reference: it comes out
// once, after the B-VOPs shown before it, and never as a second copy of a picture already shown.
TEST_F(Mpeg4dTest, HeldBackReferenceComesOutAtTheEndOfTheStream) {
    struct Case {
        const char *file;
        const char *reference;    // every coded VOP, in display order
        const char *last_packet;  // the VOPs of the last packet, or null
        bool held;
    } cases[] = {
        // Packed: the last reference came with the B-VOP before it, and the B-VOP after it
        // follows alone; no placeholder shows the reference.
        {"drv_xvid_b2.avi", "drv_xvid_b2.yuv", "B", true},
        {"drv_xvid_b2_ref.avi", "drv_xvid_b2_ref.yuv", "IB", true},
        // The placeholder showed it already.
        {"drv_xvid_b2_nvop.avi", "drv_xvid_b2_nvop.yuv", "P", false},
        // Coding order: each reference is shown when the next one comes.
        {"drv_mpeg4_b2.avi", "drv_mpeg4_b2.yuv", nullptr, true},
        // Without B-VOPs every picture is shown at once.
        {"drv_xvid.avi", "drv_xvid.yuv", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LavfTrack stream = lavf_read_track(test_media_path(c.file), 'v');
        ASSERT_TRUE(stream.found);
        if (c.last_packet) {
            ASSERT_EQ(vop_types(stream.packets.back()), c.last_packet);
        }
        const std::string file = read_whole_file(test_media_path(c.reference));
        std::vector<uint8_t> reference(file.begin(), file.end());
        const size_t size = yuv_frame_size(stream.width, stream.height);
        ASSERT_GT(reference.size(), 0u);
        ASSERT_EQ(reference.size() % size, 0u);
        const int count = static_cast<int>(reference.size() / size);

        VideoTrackRun run(fourcc("XVID"), stream.width, stream.height);
        ASSERT_EQ(run.init(), 1);
        lavf_queue_packets(&run.ds, stream);
        EXPECT_EQ(run.play(), c.held ? count - 1 : count);
        ImageBuffer *last = vdec_end_of_stream(&run.header);
        EXPECT_EQ(last != nullptr, c.held);
        if (last) {
            EXPECT_GT(vdec_filter_frame(&run.header, last, run.header.pts), 0);
        }
        EXPECT_EQ(vdec_end_of_stream(&run.header), nullptr);

        const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
        EXPECT_EQ(static_cast<int>(frames.size()), count);
        EXPECT_GE(worst_psnr(frames, reference, size), 40.0);
    }
}

// A seek past the last picture decodes nothing more: the reference the library held back when
// the seek came is from before it and never comes out as the stream's last picture. A seek back
// to the start then shows every picture again, none from before the seeks.
TEST_F(Mpeg4dTest, ReferenceHeldAtASeekIsNotDrainedAfterIt) {
    struct Case {
        const char *file, *reference;  // every picture, in display order
    } cases[] = {
        {"drv_xvid_b2.avi", "drv_xvid_b2.yuv"},    // packed
        {"drv_mpeg4_b2.avi", "drv_mpeg4_b2.yuv"},  // in coding order
    };
    for (const Case &c : cases) {
        const std::string file = c.file;
        LavfTrack stream = lavf_read_track(test_media_path(c.file), 'v');
        ASSERT_TRUE(stream.found);
        const std::string bytes = read_whole_file(test_media_path(c.reference));
        const std::vector<uint8_t> reference(bytes.begin(), bytes.end());
        const size_t size = yuv_frame_size(stream.width, stream.height);
        ASSERT_GT(reference.size(), 0u);
        // Seeks after each packet of the first groups: after a reference, a B-VOP or a placeholder.
        for (size_t cut = 4; cut < 10 && cut < stream.packets.size(); ++cut) {
            SCOPED_TRACE(file + " seek after packet " + std::to_string(cut));
            VideoTrackRun run(fourcc("XVID"), stream.width, stream.height);
            ASSERT_EQ(run.init(), 1);
            lavf_queue_packets(&run.ds, stream, 0, cut);
            const int before = run.play();
            vdec_resync(&run.header);
            EXPECT_EQ(vdec_end_of_stream(&run.header), nullptr);
            EXPECT_EQ(static_cast<int>(fake_video_output_state().frames.size()), before);

            const size_t shown = fake_video_output_state().frames.size();
            vdec_resync(&run.header);
            lavf_queue_packets(&run.ds, stream);
            run.play();
            if (ImageBuffer *last = vdec_end_of_stream(&run.header)) {
                EXPECT_GT(vdec_filter_frame(&run.header, last, run.header.pts), 0);
            }
            const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
            const std::vector<FakeVideoFrame> after(frames.begin() + static_cast<long>(shown), frames.end());
            EXPECT_EQ(after.size() * size, reference.size());
            EXPECT_GE(worst_psnr(after, reference, size), 40.0);
        }
    }
}

TEST_F(Mpeg4dTest, AspectFromTheVolHeader) {
    LavfTrack ntsc = lavf_read_track(test_media_path("drv_xvid_ntsc.avi"), 'v');
    ASSERT_TRUE(ntsc.found);
    VideoTrackRun run(fourcc("XVID"), ntsc.width, ntsc.height);
    ASSERT_EQ(run.init(), 1);
    lavf_queue_packets(&run.ds, ntsc);
    EXPECT_GT(run.play(), 0);
    // 10:11 pixels: (10 x 720) / (11 x 480).
    EXPECT_NEAR(run.header.aspect, 1.3636, 0.0001);
    ASSERT_FALSE(fake_video_output_state().configs.empty());
    EXPECT_EQ(fake_video_output_state().configs[0].width, 720u);
    // Widening would give 654 < 720, so the height grows instead: 720 / 1.3636 = 528.
    EXPECT_EQ(fake_video_output_state().configs[0].display_width, 720u);
    EXPECT_EQ(fake_video_output_state().configs[0].display_height, 528u);
}

TEST_F(Mpeg4dTest, NoPictureBeforeTheFirstVol) {
    VideoTrackRun run(fourcc("XVID"), track.width, track.height);
    ASSERT_EQ(run.init(), 1);
    // Nothing to decode.
    EXPECT_EQ(vdec_decode(&run.header, track.packets[0].data(), 0, 0, 0.0), nullptr);
    EXPECT_EQ(vdec_decode(&run.header, nullptr, 10, 0, 0.0), nullptr);
    // A picture without the VOL header before it neither configures nor shows anything.
    lavf_queue_packets(&run.ds, track, 1, 1);
    EXPECT_EQ(run.play(), 0);
    EXPECT_TRUE(fake_video_output_state().configs.empty());
    // From the VOL header on, every picture.
    lavf_queue_packets(&run.ds, track, 0, 3);
    EXPECT_EQ(run.play(), 3);
}

TEST_F(Mpeg4dTest, PackedOutputIsConvertedIntoTheFilterImage) {
    FakeDecoders fakes(
        {codec_entry("mpeg4", "MPEG4 ASP Decoder", "mpeg4", "mpeg4d", {fourcc("XVID")}, {fourcc("YUY2")})});
    const std::string file = read_whole_file(test_media_path("drv_xvid.yuv"));
    std::vector<uint8_t> reference(file.begin(), file.end());
    const int width = track.width;
    const int height = track.height;
    const size_t size = yuv_frame_size(width, height);

    VideoTrackRun run(fourcc("XVID"), width, height);
    ASSERT_EQ(run.init(), 1);
    int pictures = 0;
    for (size_t i = 0; i < 10; ++i) {
        ImageBuffer *image = vdec_decode(&run.header, track.packets[i].data(),
                                         static_cast<int>(track.packets[i].size()), 0, 0.0);
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->type, IMAGE_TYPE_STATIC);
        EXPECT_EQ(image->format, fourcc("YUY2"));
        // The luma of YUY2 is every other byte.
        std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x)
                luma[static_cast<size_t>(row) * width + x] =
                    image->planes[0][row * image->strides[0] + 2 * x];
        }
        EXPECT_GE(psnr(luma.data(), reference.data() + i * size, luma.size()), 40.0) << i;
        ++pictures;
    }
    EXPECT_EQ(pictures, 10);
}

// Recordings joined: the output is configured anew for the later VOL's size, and every picture
// of each size is drawn whole at its size.
TEST_F(Mpeg4dTest, LaterVolOfAnotherSizeConfiguresTheOutputAnew) {
    LavfTrack small = lavf_read_track(test_media_path("drv_xvid_odd.avi"), 'v');
    ASSERT_TRUE(small.found);
    VideoTrackRun run(fourcc("XVID"), small.width, small.height);
    ASSERT_EQ(run.init(), 1);
    lavf_queue_packets(&run.ds, small);
    lavf_queue_packets(&run.ds, track);
    EXPECT_EQ(run.play(), static_cast<int>(small.packets.size() + track.packets.size()));
    const FakeVideoOutput &output = fake_video_output_state();
    ASSERT_EQ(output.configs.size(), 2u);
    EXPECT_EQ(output.configs[0].width, static_cast<uint32_t>(small.width));
    EXPECT_EQ(output.configs[1].width, static_cast<uint32_t>(track.width));
    EXPECT_EQ(output.configs[1].height, static_cast<uint32_t>(track.height));
    ASSERT_EQ(output.frames.size(), small.packets.size() + track.packets.size());
    const std::vector<FakeVideoFrame> later(
        output.frames.begin() + static_cast<std::ptrdiff_t>(small.packets.size()), output.frames.end());
    const std::string file = read_whole_file(test_media_path("drv_xvid.yuv"));
    EXPECT_GE(worst_psnr(later, std::vector<uint8_t>(file.begin(), file.end()),
                         yuv_frame_size(track.width, track.height)),
              40.0);
}

TEST_F(Mpeg4dTest, VolHeaderBesideThePacketsConfiguresTheOutput) {
    // Matroska keeps the VOL header in the track's private data, behind the bitmap header.
    LavfTrack mkv = lavf_read_track(test_media_path("e2e_mpeg4_mp3.mkv"), 'v');
    ASSERT_TRUE(mkv.found);
    ASSERT_FALSE(mkv.extradata.empty());
    ASSERT_FALSE(starts_vol(mkv.packets[0]));
    const std::string file = read_whole_file(test_media_path("e2e_mpeg4_mp3.mkv.yuv"));
    std::vector<uint8_t> reference(file.begin(), file.end());
    const size_t size = yuv_frame_size(mkv.width, mkv.height);
    ASSERT_EQ(reference.size() % size, 0u);

    VideoTrackRun run(fourcc("mp4v"), mkv.width, mkv.height,
                      bitmap_header_bytes(mkv.width, mkv.height, fourcc("mp4v"), mkv.extradata));
    ASSERT_EQ(run.init(), 1);
    EXPECT_STREQ(run.header.codec->driver, "mpeg4d");
    lavf_queue_packets(&run.ds, mkv);
    EXPECT_EQ(run.play(), static_cast<int>(reference.size() / size));
    const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
    ASSERT_FALSE(frames.empty());
    std::vector<uint8_t> drawn;
    for (const std::vector<uint8_t> &plane : frames[0].planes)
        drawn.insert(drawn.end(), plane.begin(), plane.end());
    ASSERT_EQ(drawn.size(), size);
    EXPECT_GE(psnr(drawn.data(), reference.data(), size), 40.0);
}
