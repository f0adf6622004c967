#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "codecs/h264/avc_decoder.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/media.h"

namespace {

// Every published picture of a stream, cropped, planes one after the other.
std::string decode_all(const std::string &path) {
    std::string out;
    EXPECT_EQ(avcdec_init(), 1);
    for (const std::string &u : annexb_nal_units(read_whole_file(path))) {
        avcdec_decode(reinterpret_cast<const uint8_t *>(u.data()), static_cast<int32_t>(u.size()));
        int type = u[0] & 31;
        if ((type != 1 && type != 5) || avcdec_instance.context->result != 1) continue;
        const AvcOutputPicture &p = avcdec_picture_out;
        for (int y = 0; y < p.height; y++)
            out.append(reinterpret_cast<const char *>(p.Y + y * p.y_stride), p.width);
        for (const uint8_t *c : {p.U, p.V}) {
            for (int y = 0; y < p.height / 2; y++)
                out.append(reinterpret_cast<const char *>(c + y * p.chroma_stride), p.width / 2);
        }
    }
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
    struct Case {
        const char *name;
        // HCBP2, MR4 and MR5 show their pictures in another order than they are decoded in; this
        // decoder hands pictures out in decoding order, so the same pictures come in another
        // order. FM2_SVA_B differs for a reason not yet known.
        bool matches;
    } cases[] = {
        {"AUD_MW_E.264", true},        {"BA1_FT_C.264", true},       {"BA1_Sony_D.jsv", true},
        {"BAMQ1_JVC_C.264", true},     {"BAMQ2_JVC_C.264", true},    {"BANM_MW_D.264", true},
        {"BASQP1_Sony_C.jsv", true},   {"BA_MW_D.264", true},        {"CI1_FT_B.264", true},
        {"CI_MW_D.264", true},         {"CVFC1_Sony_C.jsv", true},   {"FM1_FT_E.264", true},
        {"FM2_SVA_B.264", false},      {"FM2_SVA_C.264", true},      {"HCBP2_HHI_A.264", false},
        {"LS_SVA_D.264", true},        {"MIDR_MW_D.264", true},      {"MPS_MW_A.264", true},
        {"MR1_BT_A.h264", true},       {"MR1_MW_A.264", true},       {"MR2_MW_A.264", true},
        {"MR2_TANDBERG_E.264", true},  {"MR3_TANDBERG_B.264", true}, {"MR4_TANDBERG_C.264", false},
        {"MR5_TANDBERG_C.264", false}, {"NL1_Sony_D.jsv", true},     {"NLMQ1_JVC_C.264", true},
        {"NLMQ2_JVC_C.264", true},     {"NRF_MW_E.264", true},       {"SVA_BA1_B.264", true},
        {"SVA_BA2_D.264", true},       {"SVA_Base_B.264", true},     {"SVA_CL1_E.264", true},
        {"SVA_FM1_E.264", true},       {"SVA_NL1_B.264", true},      {"SVA_NL2_E.264", true},
    };
    int matching = 0, listed = 0;
    avcdec_chroma_deblocking = true;
    for (size_t i = static_cast<size_t>(GetParam()); i < std::size(cases); i += 6) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string expected = conformance_md5(c.name);
        if (expected.empty()) continue;
        listed++;
        std::string out = decode_all(dir + "/" + c.name);
        bool same = md5_hex(out.data(), out.size()) == expected;
        matching += same;
        std::printf("%-20s %s\n", c.name, same ? "matches" : "differs");
        EXPECT_EQ(same, c.matches);
    }
    avcdec_chroma_deblocking = false;
    std::printf("%d of %d conformance streams (part %d of 6) give the published MD5\n", matching, listed,
                GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(Sixths, AvcConformanceMd5, testing::Range(0, 6));
