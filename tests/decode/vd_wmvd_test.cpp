// The "wmvd" driver against a scripted WMV front end that answers with synthetic planes, and
// against the WMV decoder's own front end.

#include "decode/vd_wmvd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/codec_tables.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"
#include "demux/demuxer.h"
#include "tests/support/fake_decoders.h"
#include "tests/support/fake_video_output.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"
#include "tests/support/reference_frames.h"
#include "tests/support/video_track.h"

namespace {
// The front end is a table of plain functions without a context argument, so script and records
// live in one global. Assigning a fresh ScriptedFront starts a case from zero.
struct ScriptedFront {
    // Script.
    int init_result = 0;
    // Records.
    int inits = 0;
    int decodes = 0;
    int uninits = 0;
    int ends = 0;
    int width = 0;
    int height = 0;
    // Stays -1 until front_init runs, which is how the refused WMVP case shows that the front end
    // was never opened.
    int codec_type = -1;
    std::vector<uint8_t> extradata;
    // The picture: Y, U and V filled with the packet's first byte plus 0, 1 and 2.
    std::vector<uint8_t> planes[3];
    // Points into planes above, so a picture handed out is good only until the next front_decode
    // refills the vectors or the global is replaced.
    WmvFrontPicture picture{};
};
ScriptedFront front;

// The call and its arguments are recorded before the scripted result is returned, so a failing
// init is counted too. A null extradata is fine as long as length is 0, since the assigned range
// is then empty.
int front_init(int width, int height, int codec_type, const uint8_t *extradata, int length) {
    ++front.inits;
    front.width = width;
    front.height = height;
    front.codec_type = codec_type;
    front.extradata.assign(extradata, extradata + length);
    return front.init_result;
}

// Counts the call first, then gives no picture for an empty packet or after a scripted init
// failure. The strides are wider than the picture: at 64x48 they are 80, 40 and 40 with 48, 24 and
// 24 rows, so Y takes 3840 bytes and U and V 960 each.
const WmvFrontPicture *front_decode(const uint8_t *data, int length) {
    ++front.decodes;
    if (length < 1 || front.init_result != 0) return nullptr;
    const int strides[3] = {front.width + 16, front.width / 2 + 8, front.width / 2 + 8};
    const int rows[3] = {front.height, front.height / 2, front.height / 2};
    for (int plane = 0; plane < 3; ++plane) {
        front.planes[plane].assign(static_cast<size_t>(strides[plane]) * rows[plane],
                                   static_cast<uint8_t>(data[0] + plane));
        // Read after the assign, which may have moved the vector's storage.
        front.picture.planes[plane] = front.planes[plane].data();
        front.picture.strides[plane] = strides[plane];
    }
    return &front.picture;
}

// The end of the track: one picture of 99s is still held, and only once.
const WmvFrontPicture *front_end_of_stream() {
    ++front.ends;
    // The count goes up before this test, so a second request is recorded even though it yields
    // nothing.
    if (front.ends > 1) return nullptr;
    const uint8_t held = 99;
    // Going through front_decode makes the held picture count as a decode as well. The local byte
    // is only read during the call; the picture itself lives in the global.
    return front_decode(&held, 1);
}

void front_uninit() {
    ++front.uninits;
}

const WmvdFrontEnd scripted_front = {front_init, front_decode, front_end_of_stream, front_uninit};

constexpr uint32_t wmv_fourccs[] = {fourcc("WMV1"), fourcc("MP43"), fourcc("WMV2"), fourcc("MP42"),
                                    fourcc("MP4S"), fourcc("WMV3"), fourcc("WMVP")};

// Swaps the driver's global front-end pointer for the scripted one. TearDown puts the decoder's
// own back, so a test may repoint it freely without affecting the next.
class WmvdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        front = ScriptedFront{};
        wmvd_front_end = &scripted_front;
    }
    void TearDown() override { wmvd_front_end = &wmvd_decoder_front_end; }

    // Every FourCC the driver knows, and WMVP, routed to it.
    FakeDecoders fakes{{codec_entry("wmv", "Windows Media Video", "", "wmvd",
                                    {wmv_fourccs[0], wmv_fourccs[1], wmv_fourccs[2], wmv_fourccs[3],
                                     wmv_fourccs[4], wmv_fourccs[5], wmv_fourccs[6]},
                                    {fourcc("YV12"), fourcc("YUY2"), fourcc("UYVY")})}};
};
}  // namespace

// The codec type handed to the front end follows from the FourCC, from 0 for WMV1 to 5 for WMV3,
// and the sequence header is whatever follows the 40-byte bitmap header. WMVP is routed to the
// driver but refused before the front end is opened.
TEST_F(WmvdTest, CodecTypeAndSequenceHeaderFromTheTrack) {
    const std::vector<uint8_t> four = {0x4e, 0xf9, 0x28, 0x01};
    std::vector<uint8_t> overstated = bitmap_header_bytes(320, 240, fourcc("WMV3"), four);
    // The size field is little-endian, so changing its lowest byte is enough.
    overstated[0] = 240;  // the size field says 240 bytes, the track holds 44
    struct Case {
        const char *what;
        uint32_t format;
        std::vector<uint8_t> bitmap;
        int initialised;
        int codec_type;
        std::vector<uint8_t> extradata;
    } cases[] = {
        {"WMV1", fourcc("WMV1"), bitmap_header_bytes(320, 240, fourcc("WMV1")), 1, 0, {}},
        {"MP43", fourcc("MP43"), bitmap_header_bytes(320, 240, fourcc("MP43")), 1, 1, {}},
        {"WMV2", fourcc("WMV2"), bitmap_header_bytes(320, 240, fourcc("WMV2")), 1, 2, {}},
        {"MP42", fourcc("MP42"), bitmap_header_bytes(320, 240, fourcc("MP42")), 1, 3, {}},
        {"MP4S", fourcc("MP4S"), bitmap_header_bytes(320, 240, fourcc("MP4S")), 1, 4, {}},
        {"WMV3 with 4 bytes", fourcc("WMV3"), bitmap_header_bytes(320, 240, fourcc("WMV3"), four), 1, 5,
         four},
        {"size beyond the bytes held", fourcc("WMV3"), overstated, 1, 5, four},
        {"no bitmap header", fourcc("WMV3"), {0}, 1, 5, {}},
        {"WMVP", fourcc("WMVP"), bitmap_header_bytes(320, 240, fourcc("WMVP")), 0, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        front = ScriptedFront{};
        VideoTrackRun run(c.format, 320, 240, c.bitmap);
        // The single byte in the "no bitmap header" row is just a marker. The header has to be
        // emptied after the run is built and before init looks at it.
        if (c.bitmap.size() < 40) run.header.bitmap_header.clear();
        EXPECT_EQ(run.init(), c.initialised);
        EXPECT_EQ(front.codec_type, c.codec_type);
        if (!c.initialised) {
            EXPECT_EQ(front.inits, 0);
            continue;
        }
        EXPECT_EQ(front.width, 320);
        EXPECT_EQ(front.height, 240);
        EXPECT_EQ(front.extradata, c.extradata);
        // 1 means the filter chain was configured during init.
        EXPECT_EQ(run.header.filter_state, 1);
    }
}

// Follows three packets through decoding to the output, then checks that an empty packet stops at
// the driver and that closing the decoder closes the front end.
TEST_F(WmvdTest, PicturesComeFromTheFrontEnd) {
    VideoTrackRun run(fourcc("WMV2"), 64, 48);
    ASSERT_EQ(run.init(), 1);
    ASSERT_EQ(fake_video_output_state().configs.size(), 1u);
    EXPECT_EQ(fake_video_output_state().configs[0].width, 64u);

    for (uint8_t first : {10, 20, 30}) {
        DemuxPacket *packet = dpacket_new(100);
        // The scripted front end takes its picture value from the first byte, so each packet gives
        // a recognisable picture.
        std::memset(packet->data, first, 100);
        dstream_append_packet(&run.ds, packet);
    }
    EXPECT_EQ(run.play(), 3);
    const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].width, 64);
        EXPECT_EQ(frames[i].height, 48);
        for (int plane = 0; plane < 3; ++plane) {
            const std::vector<uint8_t> &drawn = frames[i].planes[plane];
            // The output gets only the visible part: 3072 bytes of Y and 768 of each chroma plane,
            // although the front end's rows carry padding.
            ASSERT_EQ(drawn.size(), plane == 0 ? 64u * 48u : 32u * 24u);
            // The second packet, for example, is filled with 20 and must arrive as 20 in Y, 21 in
            // U and 22 in V.
            EXPECT_TRUE(std::all_of(drawn.begin(), drawn.end(),
                                    [&](uint8_t v) { return v == 10 * (i + 1) + plane; }));
        }
    }
    // Nothing to decode never reaches the front end.
    EXPECT_EQ(vdec_decode(&run.header, front.planes[0].data(), 0, 0, 0.0), nullptr);
    EXPECT_EQ(front.decodes, 3);
    vdec_uninit(&run.header);
    EXPECT_EQ(front.uninits, 1);
}

// A front end that fails to open does not fail the driver's init; the track plays on, and decoding
// simply gives no picture.
TEST_F(WmvdTest, FailedFrontEndStillPlaysWithoutPictures) {
    struct Case {
        const char *what;
        const WmvdFrontEnd *front_end;
        int init_status;
    } cases[] = {
        {"scripted failure", &scripted_front, 200},
        // A WMV3 track without its sequence header: the decoder's front end refuses it.
        {"the decoder's front end", &wmvd_decoder_front_end, 53},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        front = ScriptedFront{};
        front.init_result = 200;
        // Must be set before run.init(), which opens whichever front end the pointer names at that
        // moment.
        wmvd_front_end = c.front_end;
        VideoTrackRun run(fourcc("WMV3"), 64, 48);
        ASSERT_EQ(run.init(), 1);
        // Calls the front end directly, because the driver's init reports 1 and hides the status
        // behind it.
        EXPECT_EQ(wmvd_front_end->init(64, 48, 5, nullptr, 0), c.init_status);
        // Sixteen bytes rather than none, so the missing picture comes from the failed front end
        // and not from the check for empty packets.
        const uint8_t data[16] = {};
        EXPECT_EQ(vdec_decode(&run.header, data, 16, 0, 0.0), nullptr);
        EXPECT_TRUE(fake_video_output_state().frames.empty());
    }
}

// The front end is already open when the output refuses the configuration, so the failing init has
// to close it again: one init, one uninit.
TEST_F(WmvdTest, OutputFailureClosesTheFrontEnd) {
    VideoTrackRun run(fourcc("WMV1"), 64, 48);
    fake_video_output_state().config_result = 1;
    EXPECT_EQ(run.init(), 0);
    EXPECT_EQ(front.inits, 1);
    EXPECT_EQ(front.uninits, 1);
}

// The image must carry the front end's own plane pointers, with no copy in between. Both requests
// reach the front end, and it is the front end that answers the second with nothing.
TEST_F(WmvdTest, TheEndOfTheTrackHandsOutTheHeldPictureOnce) {
    VideoTrackRun run(fourcc("WMV3"), 64, 48);
    ASSERT_EQ(run.init(), 1);
    ImageBuffer *image = vdec_end_of_stream(&run.header);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->planes[0], front.planes[0].data());
    EXPECT_EQ(image->planes[0][0], 99);
    EXPECT_EQ(vdec_end_of_stream(&run.header), nullptr);
    EXPECT_EQ(front.ends, 2);
}

// SMM0005 holds each anchor back for the B picture that follows it; its last anchor leaves only
// at the end of the track. Remuxed into ASF as a player meets it.
TEST_F(WmvdTest, EveryPictureOfAStreamWithBPicturesIsShownAndIsFfmpegs) {
    REQUIRE_SHARED_MEDIA(rcv, "wmv/SMM0005.rcv");
    wmvd_front_end = &wmvd_decoder_front_end;
    const std::string asf = ::testing::TempDir() + "wmvd_smm0005.asf";
    // Stream copy repackages the coded pictures without encoding them again, so both decoders work
    // from the same data.
    ASSERT_EQ(
        run_shell_command("ffmpeg -nostdin -loglevel error -y -i '" + rcv + "' -c copy '" + asf + "'").status,
        0);
    LavfTrack track = lavf_read_track(asf, 'v');
    ASSERT_TRUE(track.found);
    VideoTrackRun run(fourcc("WMV3"), track.width, track.height,
                      bitmap_header_bytes(track.width, track.height, fourcc("WMV3"), track.extradata));
    ASSERT_EQ(run.init(), 1);
    lavf_queue_packets(&run.ds, track);
    int shown = run.play();
    ImageBuffer *last = vdec_end_of_stream(&run.header);
    ASSERT_NE(last, nullptr);
    // play() does not deliver the held anchor, so it is sent through the filter chain by hand. The
    // comparison binds tighter than +=, which adds 1 if the picture was shown and 0 otherwise.
    shown += vdec_filter_frame(&run.header, last, 0.0) > 0;
    EXPECT_EQ(vdec_end_of_stream(&run.header), nullptr);
    vdec_uninit(&run.header);

    std::vector<std::vector<uint8_t>> reference =
        ffmpeg_i420_frames(asf, track.width, track.height, "-flags +bitexact");
    // Both readers of the temporary file are done by now; the checks below work on memory alone.
    std::remove(asf.c_str());
    const std::vector<FakeVideoFrame> &frames = fake_video_output_state().frames;
    ASSERT_EQ(reference.size(), 24u);
    ASSERT_EQ(shown, 24);
    // Equal sizes must be certain before the loop uses one index for both lists.
    ASSERT_EQ(frames.size(), reference.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> ours;
        // Joining Y, U and V without gaps gives the I420 layout of the reference frames.
        for (const std::vector<uint8_t> &plane : frames[i].planes)
            ours.insert(ours.end(), plane.begin(), plane.end());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures; the
        // index is enough to find it.
        EXPECT_TRUE(ours == reference[i]) << "picture " << i;
    }
}
