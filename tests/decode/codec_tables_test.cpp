// The built-in tables, checked row by row through the lookups that the decoder frameworks use.

#include "decode/codec_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/device_model.h"

namespace {
class CodecTablesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        device_model = -1;
        codec_tables_init();
    }
    static void use_model(int model) {
        device_model = model;
        codec_tables_init();
    }
};

struct Row {
    const char *name;
    const char *driver;
    std::vector<CodecSlot> fourccs;
};

int used_slots(const CodecEntry &entry) {
    int used = 0;
    while (used < 32 && entry.fourcc[used] != codec_empty_slot) ++used;
    for (int slot = used; slot < 32; ++slot) EXPECT_EQ(entry.fourcc[slot], codec_empty_slot) << entry.name;
    return used;
}

// Every FourCC of every row leads the search to that row and gives the row's mapped FourCC.
void expect_table(const CodecTable &table, const std::vector<Row> &rows, bool audio, int model) {
    ASSERT_EQ(table.count, static_cast<int>(rows.size())) << "model " << model;
    for (size_t index = 0; index < rows.size(); ++index) {
        const CodecEntry &entry = table.entries[index];
        const Row &row = rows[index];
        EXPECT_STREQ(entry.name, row.name);
        EXPECT_STREQ(entry.driver, row.driver) << row.name << " model " << model;
        EXPECT_EQ(entry.status, 1);
        EXPECT_EQ(entry.flags, 0);
        EXPECT_EQ(used_slots(entry), static_cast<int>(row.fourccs.size())) << row.name;
        for (const CodecSlot &slot : row.fourccs) {
            uint32_t map = 0;
            CodecEntry *found = audio ? codec_find_audio(slot.fourcc, &map, nullptr, 0)
                                      : codec_find_video(slot.fourcc, &map, nullptr, 0);
            ASSERT_EQ(found, &entry) << row.name << " 0x" << std::hex << slot.fourcc;
            EXPECT_EQ(map, slot.map) << row.name << " 0x" << std::hex << slot.fourcc;
        }
    }
}

std::vector<Row> video_rows(bool fast) {
    std::vector<Row> rows = {
        {"rv8/9/10", "realvideo", {fourcc("RV30"), fourcc("rv30"), fourcc("RV40"), fourcc("rv40")}},
        {"mpeg4",
         fast ? "mpeg4d" : "avdec",
         {fourcc("FMP4"),
          fourcc("fmp4"),
          fourcc("DIVX"),
          fourcc("divx"),
          fourcc("xvid"),
          fourcc("XVID"),
          fourcc("XviD"),
          fourcc("XVIX"),
          {fourcc("DIV1"), fourcc("divx")},
          {fourcc("div1"), fourcc("divx")},
          fourcc("MP4S"),
          fourcc("mp4s"),
          fourcc("M4S2"),
          fourcc("m4s2"),
          fourcc("DX50"),
          {fourcc("dx50"), fourcc("DX50")},
          {fourcc("BLZ0"), fourcc("DX50")},
          fourcc("mp4v"),
          fourcc("MP4V"),
          0x4,
          fourcc("UMP4"),
          fourcc("RMP4"),
          fourcc("3IV2"),
          fourcc("3iv2"),
          fourcc("DXGM"),
          fourcc("SEDG"),
          fourcc("SMP4"),
          fourcc("smp4"),
          0x10000004}},
        {"h264",
         "avdec",
         {fourcc("H264"), fourcc("h264"), fourcc("X264"), fourcc("x264"), fourcc("avc1"), fourcc("AVC1"),
          fourcc("davc"), fourcc("DAVC"), 0x10000005}},
        {"wmv", "wmvd", {fourcc("WMV1"), fourcc("WMV2"), fourcc("WMV3"), fourcc("WMVP")}},
        {"flv", "avdec", {fourcc("FLV1")}},
    };
    if (fast) {
        rows.push_back({"vp6", "avdec", {fourcc("VP60"), fourcc("VP61"), fourcc("VP62")}});
        rows.push_back({"vp6f", "avdec", {fourcc("VP6F")}});
    }
    return rows;
}

const std::vector<Row> audio_rows = {
    {"cook", "realaudio", {fourcc("cook")}},
    {"wma", "wmad", {0x160, 0x161, 0x162, 0x163}},
    {"mp3", "mp3d", {0x50, 0x55, 0x5500736d, fourcc(".mp3"), fourcc("MP3 "), fourcc("LAME")}},
    {"aac", "aacd", {fourcc("mp4a"), fourcc("MP4A"), fourcc("AAC "), fourcc("AACP"), 0xff, 0x706d}},
    {"pcm",
     "pcm",
     {0x0, 0x1, 0x3, 0xfffe, fourcc("raw "), fourcc("twos"), fourcc("sowt"), fourcc("fl32"), fourcc("23lf"),
      fourcc("NONE"), fourcc("in24"), fourcc("42ni"), fourcc("in32"), fourcc("23ni")}},
};
}  // namespace

TEST(CodecFourcc, FirstCharacterInLowestByte) {
    EXPECT_EQ(fourcc("DIVX"), 0x58564944u);
    EXPECT_EQ(fourcc("MP3 "), 0x2033504du);
    EXPECT_EQ(fourcc("\xff\x01\x02\x80"), 0x800201ffu);
}

TEST_F(CodecTablesTest, ModelChoosesTheVideoTable) {
    struct Case {
        int model;
        bool fast;
    } cases[] = {{1, false}, {2, false}, {3, true},  {4, false},
                 {5, false}, {6, true},  {7, false}, {-1, false}};
    for (const Case &c : cases) {
        use_model(c.model);
        expect_table(codec_table_video, video_rows(c.fast), false, c.model);
        expect_table(codec_table_audio, audio_rows, true, c.model);
    }
}

TEST_F(CodecTablesTest, RowsCarryTheirDescriptions) {
    use_model(3);
    struct Case {
        const CodecTable *table;
        int index;
        const char *info, *library;
        uint32_t first_output, last_output;
        int outputs;
    } cases[] = {
        {&codec_table_video, 0, "RV8/9/10 decoder", "", fourcc("I420"), fourcc("I420"), 1},
        {&codec_table_video, 1, "MPEG4 ASP Decoder", "mpeg4", fourcc("YV12"), 0x4247520f, 9},
        {&codec_table_video, 2, "H.264", "h264", fourcc("YV12"), fourcc("IYUV"), 3},
        {&codec_table_video, 3, "Windows Media Video", "", fourcc("YV12"), fourcc("UYVY"), 3},
        {&codec_table_video, 4, "Flash video Decoder", "flv", fourcc("YV12"), fourcc("YV12"), 1},
        {&codec_table_video, 5, "VP6 decoder", "vp6", fourcc("YV12"), fourcc("YV12"), 1},
        {&codec_table_video, 6, "VP6 Flash decoder", "vp6f", fourcc("YV12"), fourcc("YV12"), 1},
        {&codec_table_audio, 0, "RealAudio", "", 0, 0, 0},
        {&codec_table_audio, 1, "Windows Media Audio", "", 0, 0, 0},
        {&codec_table_audio, 2, "MPEG Audio layer 1-2-3", "", 0, 0, 0},
        {&codec_table_audio, 3, "AAC decoder", "", 0, 0, 0},
        {&codec_table_audio, 4, "Uncompressed PCM", nullptr, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const CodecEntry &entry = c.table->entries[c.index];
        EXPECT_STREQ(entry.info, c.info);
        EXPECT_EQ(std::string(entry.library_codec_name ? entry.library_codec_name : "(none)"),
                  std::string(c.library ? c.library : "(none)"))
            << c.info;
        EXPECT_EQ(entry.comment, nullptr);
        int outputs = 0;
        while (outputs < 16 && entry.output_formats[outputs] != codec_empty_slot) ++outputs;
        EXPECT_EQ(outputs, c.outputs) << c.info;
        if (c.outputs > 0) {
            EXPECT_EQ(entry.output_formats[0], c.first_output) << c.info;
            EXPECT_EQ(entry.output_formats[c.outputs - 1], c.last_output) << c.info;
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(entry.input_formats[i], codec_empty_slot);
            EXPECT_EQ(entry.output_format_flags[i], 0);
        }
        EXPECT_EQ(entry.cpu_flags, 0);
    }
}
