// The WMV decoder's own sequence and picture header parsers on real streams: picture types as
// ffprobe reports them, and the quantiser the encoder was given.

#include "tests/support/wmv_probe.h"

#include <gtest/gtest.h>

#include "tests/support/media.h"
#include "tests/support/packet_listing.h"

namespace {
// Picture types of the first video stream as ffprobe decodes them (display order).
std::string ffprobe_types(const std::string &path) {
    std::string out =
        run_command("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" +
                    path + "' 2>/dev/null");
    std::string types;
    // Keeps just the type letters, so line ends and separators vanish: I, P and B on three lines
    // become "IPB".
    for (char c : out)
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

// Brings the probe's types into ffprobe's form: 'b' counts as B and 'S' as P, as the other side
// holds only I, P and B. The pictures are then put into display order, in which ffprobe lists
// them.
std::string probe_types(const WmvProbe &probe) {
    std::string types;
    for (const WmvProbePicture &p : probe.pictures)
        types += p.type == 'b' ? 'B' : p.type == 'S' ? 'P' : p.type;
    return wmv_display_order(types);
}
}  // namespace

TEST(WmvProbe, GeneratedStreamsMatchFfprobeAndTheEncoderQuantiser) {
    struct Case {
        const char *file;
        // Both values are expected for the whole file; wmv1_q17_g12.avi has to give version 4 and
        // quantiser 17 in every picture.
        int version, pquant;
    };
    const Case cases[] = {
        {"wmv1_q5_g12.avi", 4, 5},     {"wmv1_q17_g12.avi", 4, 17},   {"wmv2_q3_g12.avi", 5, 3},
        {"wmv2_q31_intra.avi", 5, 31}, {"wmv2_q12_16x16.avi", 5, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = test_media_path(c.file);
        WmvProbe probe = wmv_probe_file(path);
        ASSERT_EQ(probe.init_status, 0);
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(probe.pictures.empty());
        EXPECT_EQ(probe.sequence[0], "version " + std::to_string(c.version));
        for (const WmvProbePicture &p : probe.pictures) {
            ASSERT_EQ(p.status, 0);
            EXPECT_EQ(p.pquant, c.pquant);
        }
        // Comparing whole strings also catches a missing or additional picture, not just a wrong
        // type.
        EXPECT_EQ(probe_types(probe), ffprobe_types(path));
    }
}

TEST(WmvProbe, SampleFilesMatchFfprobe) {
    const char *files[] = {
        "xbox.wmv",    "day7.wmv",   "intro.wmv",        "numbers.wmv", "SMM0005.rcv",
        "SMM0015.rcv", "smooth.wmv", "wmv8_x8intra.wmv", "seattle.wmv", "wmv_drm_decrypted.DERIVED.rcv"};
    for (const char *file : files) {
        SCOPED_TRACE(file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + file);
        WmvProbe probe = wmv_probe_file(path);
        ASSERT_EQ(probe.init_status, 0);
        for (size_t i = 0; i < probe.pictures.size(); ++i) {
            ASSERT_EQ(probe.pictures[i].status, 0) << "picture " << i;
            // A quantiser of 0 is accepted for type 'S' only; other pictures need at least 1.
            ASSERT_GE(probe.pictures[i].pquant, probe.pictures[i].type == 'S' ? 0 : 1);
        }
        EXPECT_EQ(probe_types(probe), ffprobe_types(path));
    }
}

TEST(WmvProbe, SampleHeaderFields) {
    // What the sample descriptions state about these streams.
    struct Case {
        const char *file;
        std::vector<std::string> fields;
        // The exact number of pictures with the x8 flag. The sequence field x8_allowed only
        // permits them: seattle.wmv has it set and still expects 0.
        int x8_pictures;
    };
    const Case cases[] = {
        {"xbox.wmv",
         {"profile 1", "loop_filter 1", "overlap 1", "dquant 1", "vstransform 1", "fast_transform 1",
          "max_b_frames 0", "multires 0", "rangered 0"},
         0},
        {"SMM0005.rcv", {"profile 1", "max_b_frames 1", "loop_filter 0"}, 0},
        {"SMM0015.rcv", {"multires 1", "fastuvmc 1", "loop_filter 0", "vstransform 0"}, 0},
        {"wmv8_x8intra.wmv",
         {"version 5", "mspel 1", "loop_filter 1", "vstransform 1", "x8_allowed 1", "top_left_mv 1",
          "per_mb_rl 1"},
         3},
        {"smooth.wmv", {"version 5"}, 5},
        {"seattle.wmv", {"version 5", "x8_allowed 1"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SHARED_MEDIA(path, std::string("wmv/") + c.file);
        WmvProbe probe = wmv_probe_file(path);
        ASSERT_EQ(probe.init_status, 0);
        // Each field is searched for as a complete "name value" string, so a different value fails
        // like a missing name. Fields not listed for a file are not checked.
        for (const std::string &field : c.fields)
            EXPECT_NE(std::find(probe.sequence.begin(), probe.sequence.end(), field), probe.sequence.end())
                << field;
        int x8 = 0;
        // The flag is added up as 0 or 1, which makes the sum a count of pictures.
        for (const WmvProbePicture &p : probe.pictures) x8 += p.x8;
        EXPECT_EQ(x8, c.x8_pictures);
    }
}
