#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/h264/avc_decoder.h"
#include "tests/support/compare.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

// Every published picture of a stream, cropped, planes one after the other, in display order.
// The decoder hands pictures out in the order it decodes them; the published decodes list them
// in display order, so the pictures of each order period are put in order of their picture order
// count here before they are hashed.
std::string decode_all(const std::string &path, int *pictures) {
    std::string out;
    struct Shown {
        int32_t pic_order_cnt;
        std::string planes;
    };
    std::vector<Shown> period;
    int32_t period_number = 0;
    auto flush = [&] {
        std::stable_sort(period.begin(), period.end(),
                         [](const Shown &a, const Shown &b) { return a.pic_order_cnt < b.pic_order_cnt; });
        for (const Shown &s : period) out += s.planes;
        period.clear();
    };
    *pictures = 0;
    EXPECT_EQ(avcdec_init(), 1);
    for (const std::string &u : annexb_nal_units(read_whole_file(path))) {
        avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
        int type = u[0] & 31;
        if ((type != 1 && type != 5) || avcdec_instance.context->result != 1) continue;
        const AvcOutputPicture &p = avcdec_picture_out;
        if (p.order_period != period_number) flush();
        period_number = p.order_period;
        Shown shown{p.pic_order_cnt, {}};
        for (int y = 0; y < p.height; y++)
            shown.planes.append(reinterpret_cast<const char *>(p.Y + y * p.y_stride), p.width);
        for (const uint8_t *c : {p.U, p.V}) {
            for (int y = 0; y < p.height / 2; y++)
                shown.planes.append(reinterpret_cast<const char *>(c + y * p.chroma_stride), p.width / 2);
        }
        period.push_back(std::move(shown));
        ++*pictures;
    }
    flush();
    avcdec_close();
    return out;
}

// The streams in six parts, each a test of its own, so that each stays well within the time
// a test may take on a busy machine.
class AvcConformanceMd5 : public testing::TestWithParam<int> {};

}  // namespace

// With the chroma planes deblocked as the standard does, whole pictures can be compared with the
// published decodes of the conformance streams.
TEST_P(AvcConformanceMd5, StreamsGiveThePublishedMd5) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    const std::vector<std::string> &names = conformance_stream_names();
    int matching = 0, listed = 0;
    avcdec_chroma_deblocking = true;
    for (size_t i = static_cast<size_t>(GetParam()); i < names.size(); i += 6) {
        // Not Baseline: BA3_SVA_C (B slices) and sp2_bt_b (SP slices). FM2_SVA_B has no published
        // decode (see below).
        if (names[i] == "BA3_SVA_C.264" || names[i] == "sp2_bt_b.h264" || names[i] == "FM2_SVA_B.264")
            continue;
        SCOPED_TRACE(names[i]);
        std::string expected = conformance_md5(names[i]);
        ASSERT_EQ(expected.size(), 32u) << "no published MD5";
        listed++;
        int pictures = 0;
        std::string out = decode_all(dir + "/" + names[i], &pictures);
        bool same = md5_hex(out.data(), out.size()) == expected;
        matching += same;
        std::printf("%-20s %4d pictures, %s\n", names[i].c_str(), pictures, same ? "matches" : "differs");
        EXPECT_TRUE(same);
    }
    avcdec_chroma_deblocking = false;
    std::printf("%d of %d conformance streams (part %d of 6) give the published MD5\n", matching, listed,
                GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(Sixths, AvcConformanceMd5, testing::Range(0, 6));

// FM2_SVA_B (slice-group map type 1 with slices out of order) has no published decode, and
// ffmpeg does not decode slice groups. FM2_SVA_C codes the same 17 pictures of the same source
// with another map and has a published decode, which this decoder matches; two sound decodes of
// the two streams stay about 35 dB apart on every picture, where a wrongly predicted macroblock
// would drift further in the pictures that follow. The MD5 pins this decoder's own output, checked
// so, against later changes.
TEST(AvcConformance, SliceGroupStreamWithoutPublishedDecodeStaysCloseToItsTwin) {
    REQUIRE_SHARED_MEDIA(dir, "h264_baseline");
    EXPECT_EQ(conformance_md5("FM2_SVA_B.264"), "");
    avcdec_chroma_deblocking = true;
    int pictures = 0, twin_pictures = 0;
    std::string out = decode_all(dir + "/FM2_SVA_B.264", &pictures);
    std::string twin = decode_all(dir + "/FM2_SVA_C.264", &twin_pictures);
    avcdec_chroma_deblocking = false;
    ASSERT_EQ(pictures, 17);
    ASSERT_EQ(twin_pictures, 17);
    ASSERT_EQ(out.size(), twin.size());
    const size_t luma = 176 * 144, picture = luma * 3 / 2;
    for (int k = 0; k < pictures; k++) {
        SCOPED_TRACE(k);
        EXPECT_GT(psnr(reinterpret_cast<const uint8_t *>(out.data()) + k * picture,
                       reinterpret_cast<const uint8_t *>(twin.data()) + k * picture, luma),
                  33.0);
    }
    EXPECT_EQ(md5_hex(out.data(), out.size()), "bd0ed007d1cba3746073cb82974a1191");
}
