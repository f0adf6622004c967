// The engine's sub-picture step: with a decoder and a VobSub reader in place, each frame hands
// the packets whose time has come to the decoder and marks the OSD when the picture changes.

#include <gtest/gtest.h>

#include <vector>

#include "decode/video_filter.h"
#include "demux/demuxer.h"
#include "engine/play_file.h"
#include "subtitles/spudec.h"
#include "subtitles/vobsub.h"
#include "tests/support/spu_units.h"

namespace {
// The type given with each OSD mark, in call order. It sits outside the fixture so the hook's
// lambda needs no capture, and it outlives a test, so SetUp clears it.
std::vector<int> marks;

class PlaySubPicture : public ::testing::Test {
  protected:
    // The fixture owns the reader; the global vobsub_reader only points at it, so TearDown must
    // null that pointer before the fixture goes.
    VobsubReader reader;
    VideoStreamHeader header;
    void SetUp() override {
        marks.clear();
        play_subtitle_services = SubtitleServices{};
        play_subtitle_services.osd_mark_changed = [](int type) { marks.push_back(type); };
        VobsubStream stream;
        stream.has_id = true;
        stream.id = "en";
        VobsubPacket packet;
        // Ticks of the 90 kHz MPEG clock: 90000 / 90000 = 1.0 s, so frame(0.5) queues nothing and
        // frame(1.0) does.
        packet.pts = 90000;
        packet.data = spu_example_unit();
        packet.size = static_cast<uint32_t>(packet.data.size());
        packet.has_data = true;
        stream.packets.push_back(packet);
        reader.streams.push_back(stream);
        // Index of the only stream pushed above.
        vobsub_stream_option = 0;
        vobsub_reader = &reader;
        spu_decoder = spudec_create(nullptr);
        vo_setup_count = 1;
    }
    void TearDown() override {
        spudec_destroy(spu_decoder);
        spu_decoder = nullptr;
        vobsub_reader = nullptr;
        vobsub_stream_option = -1;
        vo_setup_count = 0;
        play_subtitle_services = SubtitleServices{};
    }
    void frame(double pts, int reset = 0) {
        header.pts = pts;
        play_update_subtitles(&header, nullptr, reset, pts);
    }
};
}  // namespace

TEST_F(PlaySubPicture, PacketsReachTheDecoderWhenTheirTimeComes) {
    frame(0.5);
    EXPECT_EQ(spu_decoder->queue_head, nullptr);
    frame(1.0);  // handed over after this frame's advance
    ASSERT_NE(spu_decoder->queue_head, nullptr);
    // The unit queued at 1.0 s is taken up by this next frame's advance, so only now is there a
    // picture.
    frame(1.04);
    EXPECT_TRUE(spudec_is_visible(spu_decoder));
    EXPECT_EQ(spu_decoder->height, 3u);
    EXPECT_EQ(marks.back(), 4);
    size_t before = marks.size();
    // Draws the new picture through an empty callback, so the next frame has no change to mark.
    spudec_draw_image(spu_decoder, [](int, int, int, int, uint8_t *, uint8_t *, int) {});
    frame(1.08);
    EXPECT_EQ(marks.size(), before) << "nothing changed, nothing expired";
    frame(1.12, 1);  // a seek
    EXPECT_EQ(spu_decoder->queue_head, nullptr);
    EXPECT_EQ(marks.back(), 4);
}

TEST_F(PlaySubPicture, NothingHappensWithoutAConfiguredVideoOutput) {
    // At 2.0 s the packet is already due, so only the zero count holds it back.
    vo_setup_count = 0;
    frame(2.0);
    EXPECT_EQ(spu_decoder->queue_head, nullptr);
    EXPECT_TRUE(marks.empty());
}
