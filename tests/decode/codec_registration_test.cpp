// The codec library's registry: what the engine registers on each device model, once, and what a
// lookup by name can reach.

#include "decode/codec_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/codeclib/codeclib.h"
#include "decode/device_model.h"
#include "decode/h264_adapter.h"
#include "decode/mpeg4_adapter.h"

namespace {
std::vector<const CodeclibCodec *> registered() {
    std::vector<const CodeclibCodec *> codecs;
    for (const CodeclibCodec *codec = codeclib_first_codec(); codec && codecs.size() < 16;
         codec = codec->next)
        codecs.push_back(codec);
    return codecs;
}

class CodecRegistrationTest : public ::testing::Test {
  protected:
    void TearDown() override {
        device_model = -1;
        codeclib_register_all_reset();
    }
};
}  // namespace

TEST_F(CodecRegistrationTest, FlvMpeg4AndOneH264OncePerProcess) {
    struct Case {
        int model;
        const CodeclibCodec *h264;
    } cases[] = {
        {3, &codeclib_lavc_h264_codec}, {6, &codeclib_lavc_h264_codec}, {1, &h264_adapter_codec},
        {7, &h264_adapter_codec},       {-1, &h264_adapter_codec},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        codeclib_register_all_reset();
        device_model = c.model;
        codeclib_register_all();
        const std::vector<const CodeclibCodec *> expected = {&codeclib_flv_codec, &mpeg4_adapter_codec,
                                                             c.h264};
        EXPECT_EQ(registered(), expected);
        // Later calls register nothing, even after the model changed.
        device_model = c.model == 3 ? 1 : 3;
        codeclib_register_all();
        EXPECT_EQ(registered(), expected);
        EXPECT_EQ(codeclib_find_decoder_by_name("h264"), c.h264);
    }
}

TEST_F(CodecRegistrationTest, LookupsSeeOnlyWhatWasRegistered) {
    device_model = 3;
    EXPECT_EQ(codeclib_find_decoder_by_name("flv"), nullptr);
    codeclib_register_all();
    EXPECT_EQ(codeclib_find_decoder_by_name("flv"), &codeclib_flv_codec);
    EXPECT_EQ(codeclib_find_decoder_by_name("mpeg4"), &mpeg4_adapter_codec);
    // libavcodec has all of these; the registry has none of them.
    for (const char *name : {"vp6", "vp6f", "wmv3", "mpeg2video", "h263", "", "FLV"}) {
        EXPECT_EQ(codeclib_find_decoder_by_name(name), nullptr) << name;
    }
    EXPECT_EQ(codeclib_find_decoder_by_name(nullptr), nullptr);
}

TEST_F(CodecRegistrationTest, OwnDecodersOpenOrFailCleanly) {
    // The MPEG-4 decoder refuses a context without a picture size.
    for (CodeclibCodec *codec : {&mpeg4_adapter_codec}) {
        SCOPED_TRACE(codec->name);
        CodeclibContext context;
        EXPECT_LT(codeclib_open(&context, codec), 0);
        EXPECT_EQ(context.codec, nullptr);
        EXPECT_EQ(context.priv_data, nullptr);
        // Nothing is open, so nothing decodes.
        CodeclibFrame frame;
        int got_picture = 1;
        const uint8_t data[4] = {};
        EXPECT_LT(codeclib_decode_video(&context, &frame, &got_picture, data, 4), 0);
        EXPECT_EQ(got_picture, 0);
        codeclib_close(&context);
    }
    // The H.264 decoder learns everything from the stream: it opens without any setting.
    CodeclibContext h264;
    ASSERT_EQ(codeclib_open(&h264, &h264_adapter_codec), 0);
    EXPECT_NE(h264.priv_data, nullptr);
    EXPECT_EQ(h264.pix_fmt, CODECLIB_PIX_FMT_YUV420P);
    codeclib_close(&h264);
    EXPECT_EQ(h264.codec, nullptr);
    EXPECT_EQ(h264.priv_data, nullptr);
    // The library-backed descriptors open and close.
    CodeclibContext context;
    ASSERT_EQ(codeclib_open(&context, &codeclib_flv_codec), 0);
    EXPECT_NE(context.priv_data, nullptr);
    codeclib_flush(&context);
    codeclib_close(&context);
    EXPECT_EQ(context.codec, nullptr);
}
