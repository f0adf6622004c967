/*
 * Checks how an input is matched to a demuxer: from a name hint, a requested type, the file name's
 * extension, or by asking the formats in turn. Scripted formats log the type number of each check,
 * and the tests compare that log with the expected order. Without a request, the safe formats are
 * asked first, then the type the extension names, then the other formats. A hint or requested type
 * that has a format replaces this probing, while an open that fails lets it go on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/testfmt.h"

namespace {
// Stand-ins for the product's formats, in its probe order, each refusing until told otherwise.
class DemuxerProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        for (TestFmt *format : all) format->check_answer = 0;
    }
    // The demuxer goes before the stream it was opened on. The name hint is global, so it is
    // cleared here to keep it out of the next test.
    void TearDown() override {
        demuxer_free(result);
        stream_destroy(stream);
        demuxer_name_hint.clear();
        // Every demuxer made for a check was freed through the format's close slot.
        int checks = 0, closes = 0;
        for (TestFmt *format : all) {
            checks += format->checks;
            closes += format->closes;
        }
        EXPECT_EQ(closes, checks);
    }

    // Keeps the demuxer for TearDown to free. A second call overwrites the pointer, so a test may
    // open again only after a null result.
    Demuxer *open(const char *filename, int file_format = 0) {
        result = demuxer_open(stream, file_format, -1, -1, -2, filename);
        return result;
    }

    // The last argument puts a format in the safe pass (true) or the other pass (false). The order
    // of declaration matches the order in the list below, which the expected logs rely on.
    TestFmt lavf_preferred{"", DEMUXER_TYPE_LAVF_PREFERRED, true};
    TestFmt avi{"avi", DEMUXER_TYPE_AVI, true};
    TestFmt mp4{"mp4", DEMUXER_TYPE_MOV, false};
    TestFmt asf{"asf", DEMUXER_TYPE_ASF, true};
    TestFmt aac{"", DEMUXER_TYPE_AAC, false};
    TestFmt mkv{"mkv", DEMUXER_TYPE_MATROSKA, true};
    TestFmt audio{"audio", DEMUXER_TYPE_AUDIO, false};
    TestFmt lavf{"", DEMUXER_TYPE_LAVF, false};
    // Both lists point at the formats above, so they are declared after them and destroyed before
    // them.
    std::vector<TestFmt *> all{&lavf_preferred, &avi, &mp4, &asf, &aac, &mkv, &audio, &lavf};
    TestFmtList list{&lavf_preferred, &avi, &mp4, &asf, &aac, &mkv, &audio, &lavf};
    ByteStream *stream = testfmt_stream();
    Demuxer *result = nullptr;
};

std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Type numbers in list order: the formats built with true here, those built with false in the next
// line.
const std::vector<int> safe_checks{44, 3, 6, 31};
const std::vector<int> other_checks{7, 39, 17, 35};
}  // namespace

TEST(DemuxerHint, NamesAndNumbersGiveTypes) {
    TestFmt avi("avi", DEMUXER_TYPE_AVI, true);
    TestFmt mkv("mkv", DEMUXER_TYPE_MATROSKA, true);
    TestFmt big("big", 0x10001, false);  // too big to be forced by name
    TestFmtList list{&avi, &mkv, &big};
    struct Case {
        const char *hint;
        int type;
        int force;
    };
    // Numbers follow the C prefixes: "037" is 3 * 8 + 7 = 31, "0x1f" is 31 too, and "08" fails
    // because 8 is no octal digit. 46 is the highest number taken, so "0x2F" (47) is refused.
    // Signs, blanks and trailing letters are refused as well, and force is set to 0 even then.
    const Case cases[] = {
        {"", 0, 0},
        {"avi", 3, 0},
        {"+avi", 3, 1},
        {"mkv", 31, 0},
        {"AVI", -1, 0},
        {"big", -1, 0},
        {"3", 3, 0},
        {"03", 3, 0},
        {"037", 31, 0},
        {"46", 46, 0},
        {"47", -1, 0},
        {"0x2F", -1, 0},
        {"0x1f", 31, 0},
        {"+0x06", 6, 1},
        {"0", -1, 0},
        {"08", -1, 0},
        {"3x", -1, 0},
        {"-3", -1, 0},
        {" 3", -1, 0},
        {"0x", -1, 0},
        {"dvb-h", -1, 0},
        {"mfs", -1, 0},
        {"99999999999999999999", -1, 0},
    };
    for (const Case &c : cases) {
        int force = -1;
        EXPECT_EQ(demuxer_type_from_hint(c.hint, &force), c.type) << '"' << c.hint << '"';
        EXPECT_EQ(force, c.force) << '"' << c.hint << '"';
    }
}

TEST(DemuxerExtension, TableIgnoresCase) {
    struct Case {
        const char *name;
        int type;
    };
    // Only what follows the last dot counts, so "x.avi.part" gives 0. So does "k.mkv": that
    // extension is not in the table.
    const Case cases[] = {
        {"a.avi", 3},        {"b.AVI", 3}, {"c.mp4", 7},      {"d.MoV", 7},  {"e.asf", 6}, {"f.wmv", 6},
        {"g.WMA", 6},        {"h.rm", 11}, {"i.rmvb", 11},    {"j.mp3", 17}, {"k.mkv", 0}, {"noext", 0},
        {"dir.avi/file", 0}, {"end.", 0},  {"x.avi.part", 0}, {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(demuxer_type_from_extension(c.name), c.type) << (c.name ? c.name : "null");
}

// Matroska is the last of the safe formats, so all four are logged; audio would accept too but is
// never asked.
TEST_F(DemuxerProbe, SafePassTakesTheFirstAcceptingFormat) {
    mkv.check_answer = DEMUXER_TYPE_MATROSKA;
    audio.check_answer = DEMUXER_TYPE_AUDIO;
    ASSERT_NE(open("clip.mkv"), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_MATROSKA);
    EXPECT_EQ(result->desc, &mkv.desc);
    EXPECT_EQ(testfmt_check_log(), safe_checks);
    EXPECT_EQ(mkv.opens, 1);
}

// A damaged AVI with the upper-case extension: the safe pass refuses, the extension asks for
// AVI, whose check refuses again, and the other pass decides.
TEST_F(DemuxerProbe, ExtensionPassRunsTheTypeOfTheExtension) {
    audio.check_answer = DEMUXER_TYPE_AUDIO;
    ASSERT_NE(open("broken.AVI"), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_AUDIO);
    // The log stops at 17: once audio accepts, lavf (35) is not asked.
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, {3}, {7, 39, 17}}));
}

// An AVI whose check accepts but whose open fails: the failed open disables the extension
// pass, so the MP4 extension does not put MP4 first.
TEST_F(DemuxerProbe, FailedOpenInTheSafePassDisablesTheExtensionPass) {
    avi.check_answer = DEMUXER_TYPE_AVI;
    avi.open_fails = true;
    EXPECT_EQ(open("movie.mp4"), nullptr);
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, other_checks}));
    EXPECT_EQ(avi.opens, 1);
    // The one MP4 check comes from the other pass; an extension pass would have added a second.
    EXPECT_EQ(mp4.checks, 1);
}

TEST_F(DemuxerProbe, FailedOpenInTheOtherPassMovesOn) {
    aac.check_answer = DEMUXER_TYPE_AAC;
    aac.open_fails = true;
    lavf.check_answer = DEMUXER_TYPE_LAVF;
    ASSERT_NE(open("song.aac"), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_LAVF);
    EXPECT_EQ(aac.opens, 1);
}

// A reference movie named .mov: the MP4 check answers "playlist" through the extension pass,
// the probing starts again for that type, and the other pass returns the unopened demuxer.
TEST_F(DemuxerProbe, PlaylistAnswerReturnsTheUnopenedDemuxer) {
    mp4.check_answer = DEMUXER_TYPE_PLAYLIST;
    ASSERT_NE(open("reference.mov"), nullptr);
    EXPECT_EQ(result->type, DEMUXER_TYPE_PLAYLIST);
    EXPECT_EQ(result->detected_type, 0);
    EXPECT_EQ(result->desc, &mp4.desc);
    EXPECT_EQ(mp4.opens, 0);
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, {7}, safe_checks, {7}}));
}

// The extension stands for type 11, which no format in the list has. The request for it therefore
// probes everything, safe and other, before the outer probing goes on to its own other pass. That
// is why both groups appear twice.
TEST_F(DemuxerProbe, ExtensionWithoutAFormatRepeatsThePasses) {
    EXPECT_EQ(open("stream.rmvb"), nullptr);
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, safe_checks, other_checks, other_checks}));
}

TEST_F(DemuxerProbe, UnknownNameHintSkipsTheExtensionPass) {
    // Neither hint names a format. With the extension pass running, "clip.avi" would have put an
    // extra 3 between the two groups.
    for (const char *hint : {"dvb-h", "mfs"}) {
        testfmt_check_log().clear();
        demuxer_name_hint = hint;
        EXPECT_EQ(open("clip.avi"), nullptr) << hint;
        EXPECT_EQ(testfmt_check_log(), cat({safe_checks, other_checks})) << hint;
    }
}

// AVI still answers 0 here and is opened all the same, while Matroska, which would accept, is not
// asked.
TEST_F(DemuxerProbe, ForcedNameOpensWhateverItsCheckSays) {
    demuxer_name_hint = "+avi";
    mkv.check_answer = DEMUXER_TYPE_MATROSKA;
    ASSERT_NE(open("clip.mkv"), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_AVI);
    EXPECT_EQ(testfmt_check_log(), std::vector<int>{3});  // the check still runs
    EXPECT_EQ(avi.opens, 1);
}

// Without the plus sign the check decides, and its refusal is final: there is no falling back to
// Matroska, which would accept the input.
TEST_F(DemuxerProbe, RequestedTypeWhoseCheckRefusesEndsTheOpening) {
    mkv.check_answer = DEMUXER_TYPE_MATROSKA;
    demuxer_name_hint = "3";
    EXPECT_EQ(open("clip.mkv"), nullptr);
    EXPECT_EQ(testfmt_check_log(), std::vector<int>{3});
    // With the hint gone, the file_format argument is the only request left.
    demuxer_name_hint.clear();
    testfmt_check_log().clear();
    EXPECT_EQ(open("clip.mkv", DEMUXER_TYPE_ASF), nullptr);  // the stream's own format code
    EXPECT_EQ(testfmt_check_log(), std::vector<int>{6});
}

// 46 is valid as a number but no format in the list has it. The extension is not used either: no
// second 3 appears before 7.
TEST_F(DemuxerProbe, HintNumberWithoutAFormatProbesEverything) {
    demuxer_name_hint = "46";
    audio.check_answer = DEMUXER_TYPE_AUDIO;
    ASSERT_NE(open("clip.avi"), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_AUDIO);
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, {7, 39, 17}}));
}

// The first format answers with AVI's type instead of its own, so AVI is checked next and opened;
// ASF and Matroska are never reached.
TEST_F(DemuxerProbe, CheckNamingAnotherFormatHandsTheInputToIt) {
    lavf_preferred.check_answer = DEMUXER_TYPE_AVI;
    avi.check_answer = DEMUXER_TYPE_AVI;
    ASSERT_NE(open(nullptr), nullptr);
    EXPECT_EQ(result->detected_type, DEMUXER_TYPE_AVI);
    EXPECT_EQ(testfmt_check_log(), (std::vector<int>{44, 3}));
}

// Two checks that name each other's formats must not recurse without end.
TEST_F(DemuxerProbe, ChecksNamingEachOtherEndTheOpening) {
    asf.check_answer = DEMUXER_TYPE_MATROSKA;
    mkv.check_answer = DEMUXER_TYPE_ASF;
    EXPECT_EQ(open("loop.bin"), nullptr);
    // More than one ASF check shows that the two formats did send the input back and forth. The
    // upper bound is loose on purpose of the test: it proves an end, not an exact depth.
    EXPECT_GT(asf.checks, 1);
    EXPECT_LT(testfmt_check_log().size(), 10000u);
}

// The extension gives no type, so each of the eight formats is asked exactly once.
TEST_F(DemuxerProbe, NothingAcceptsTheInput) {
    EXPECT_EQ(open("noise.bin"), nullptr);
    EXPECT_EQ(testfmt_check_log(), cat({safe_checks, other_checks}));
}
