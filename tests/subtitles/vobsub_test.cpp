// VobSub: the index lines, the .sub packets, handing packets out, the .ifo palette, and the
// writer's blocks, with a pair written and read back into a decoded sub-picture.

#include "subtitles/vobsub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "subtitles/spudec.h"
#include "tests/support/spu_units.h"
#include "tests/support/temp_root.h"

namespace {
// The chosen stream is a global that reading an index can change through its langidx line. It is
// set to -1, meaning unset, before and after each test, so that no test inherits a choice.
class Vobsub : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        vobsub_stream_option = -1;
        vobsub_out_reset_memory();
    }
    void TearDown() override {
        vobsub_stream_option = -1;
        TempRootTest::TearDown();
    }
    // The path has no ending, because loader and writer each add .idx and .sub to it.
    std::string base() const { return root + "/movie"; }
    std::string bytes_of(const std::string &path) { return read_file(path); }
};

const char header_lines[] = "# VobSub index file, v7\nsize: 720x576\norg: 0, 0\n";

// A pack of private stream 1 carrying one sub-picture packet, with or without a PTS.
std::string pes_pack(const std::vector<uint8_t> &payload, int sub_id, const uint8_t *pts) {
    // An MPEG-2 pack header of 14 bytes. The length is given because the bytes contain zeros, at
    // which a plain string literal would be cut off.
    std::string pack("\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8", 14);
    int header_data = pts ? 5 : 0;
    // The length field counts what follows it: three bytes of flags and header size, the PTS if
    // there is one, the stream id and the payload. Three payload bytes with a PTS give 3 + 5 + 1 +
    // 3 = 12.
    int length = 3 + header_data + 1 + static_cast<int>(payload.size());
    pack += std::string("\x00\x00\x01\xBD", 4);
    pack += static_cast<char>(length >> 8);
    pack += static_cast<char>(length);
    pack += '\x81';
    // The top bit says that a PTS is present; it has to agree with the header size in the next
    // byte, or the reader would look for the stream id in the wrong place.
    pack += static_cast<char>(pts ? 0x80 : 0x00);
    pack += static_cast<char>(header_data);
    if (pts) pack.append(reinterpret_cast<const char *>(pts), 5);
    // Sub-picture streams are numbered from 0x20, so 0x21 belongs to index 1.
    pack += static_cast<char>(sub_id);
    pack.append(payload.begin(), payload.end());
    return pack;
}

// Spreads a time in 90 kHz ticks over the five PTS bytes of an MPEG packet, in groups of 3, 15 and
// 15 bits, each closed by a marker bit of 1. One second, 90000, becomes 21 00 05 BF 21. The top
// bit of the 33-bit field stays zero, as the argument has 32 bits.
std::vector<uint8_t> pts_bytes(uint32_t t) {
    return {static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)), static_cast<uint8_t>(t >> 22),
            static_cast<uint8_t>(0x01 | ((t >> 14) & 0xFE)), static_cast<uint8_t>(t >> 7),
            static_cast<uint8_t>(0x01 | ((t << 1) & 0xFE))};
}
}  // namespace

TEST_F(Vobsub, IndexLines) {
    struct Case {
        const char *line;
        bool ok;
    } cases[] = {
        {"langidx: 1", true},
        {"delay: -00:00:01:500", true},
        {"delay: 00", false},
        {"id: en, index: 0", true},
        {"id: , index: 0", false},
        {"id: de, index: 40", false},
        {"timestamp: 00:00:10:000, filepos: 000000000", true},
        {"timestamp: 0:00:10:000, filepos: 000000000", false},
        {"timestamp: 00:00:10:000, filepos:", false},
        {"palette: 000000, ffffff, 808080, 000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000, "
         "000000, "
         "000000, 000000, 000000",
         false},
        {"size: 720x", false},
        {"org: 3", false},
        {"custom colors: ON, tridx: 0000, colors: 000000, 444444", false},
        {"custom colors: ON, tridx: 1000, colors: 000000, 444444", true},
        {"custom colors: ON", false},
        {"forced subs: maybe", false},
        {"forced subs: ON", true},
        {"something: else", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh reader for each line keeps the cases independent, so the timestamps here are
        // accepted although no stream has been named. Fields are strict, as the one-digit hour and
        // the palette of 15 colours show, but an unknown key is accepted and ignored.
        VobsubReader reader;
        EXPECT_EQ(vobsub_parse_index_line(&reader, c.line), c.ok);
    }
}

TEST_F(Vobsub, IndexValues) {
    VobsubReader reader;
    vobsub_stream_option = 3;
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "langidx: 1"));
    EXPECT_EQ(vobsub_stream_option, 3) << "only an unset option is taken";
    vobsub_stream_option = -1;
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "langidx: 1"));
    EXPECT_EQ(vobsub_stream_option, 1);

    ASSERT_TRUE(vobsub_parse_index_line(&reader, "timestamp: 00:00:01:000, filepos: 000000000"));
    EXPECT_TRUE(reader.streams.empty()) << "no stream yet: the entry is dropped";
    // The delay is added as each timestamp is parsed, so it must come before the lines it is to
    // move. It is in milliseconds: 10000 - 1500 = 8500, times 90 ticks. The second entry would
    // fall at -500 and is kept without a time.
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "delay: -00:00:01:500"));
    EXPECT_EQ(reader.delay, -1500);
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "id: en, index: 2"));
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "timestamp: 00:00:10:000, filepos: 00000a800"));
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "timestamp: 00:00:01:000, filepos: 000001000"));
    // Naming index 2 makes room for the streams below it as well, which stay empty.
    ASSERT_EQ(reader.streams.size(), 3u);
    EXPECT_EQ(reader.streams[2].id, "en");
    ASSERT_EQ(reader.streams[2].packets.size(), 2u);
    EXPECT_EQ(reader.streams[2].packets[0].pts, 8500u * 90);
    // File positions in the index are hexadecimal.
    EXPECT_EQ(reader.streams[2].packets[0].file_pos, 0xa800);
    EXPECT_EQ(reader.streams[2].packets[1].pts, vobsub_no_time) << "before zero: no time";

    ASSERT_TRUE(vobsub_parse_index_line(&reader, "size: 720x480"));
    EXPECT_EQ(reader.frame_height, 480u);
    ASSERT_TRUE(vobsub_parse_index_line(
        &reader,
        "palette: ffffff,000000, ff0000, 00ff00, 0000ff, 000000, 000000, 000000, 000000, 000000, "
        "000000, 000000, 000000, 000000, 000000, 000000"));
    // Palette colours are given as RGB and stored as luma and two colour values, with luma in the
    // top byte. The first comma has no space after it, which must be accepted too.
    EXPECT_EQ(reader.palette_loaded, 1u);
    EXPECT_EQ(reader.palette[0], 0xFF7F80u) << "white: luma 255, both others near 128";
    EXPECT_EQ(reader.palette[1], 0x008080u);
    EXPECT_EQ(reader.palette[2] >> 16, 38u);  // 0.1494 x 255
    ASSERT_TRUE(vobsub_parse_index_line(
        &reader, "custom colors: ON, tridx: 1000, colors: 000000, 444444, 888888, cccccc"));
    EXPECT_EQ(reader.use_custom_colors, 1u);
    // Custom colours, unlike the palette, are stored just as written.
    EXPECT_EQ(reader.custom_palette[3], 0xccccccu);
    ASSERT_TRUE(vobsub_parse_index_line(&reader, "forced subs: on"));
    // The flag is all ones and not 1, and the lower-case word is accepted like the upper-case one.
    EXPECT_EQ(vobsub_forced_flag(&reader), 0xFFFFFFFFu);
}

// The second timestamp has a one-digit hour. Reading stops there, so the valid third line is not
// taken, but what was read before stays and the load succeeds.
TEST_F(Vobsub, AnIndexErrorEndsTheIndexAndAPaletteKeepsCustomColoursOff) {
    write_file(base() + ".idx",
               std::string(header_lines) +
                   "palette: 000000, 111111, 222222, 333333, 444444, 555555, 666666, 777777, "
                   "888888, 999999, aaaaaa, bbbbbb, cccccc, dddddd, eeeeee, ffffff\n"
                   "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n"
                   "timestamp: 0:00:02:000, filepos: 000000800\n"
                   "timestamp: 00:00:03:000, filepos: 000001000\n");
    // An empty .sub is enough for the load, which only fails when the file is missing.
    write_file(base() + ".sub", "");
    VobsubReader *reader = vobsub_load(base().c_str(), nullptr, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->palette_loaded, 1u);
    EXPECT_EQ(reader->use_custom_colors, 0u);
    ASSERT_EQ(reader->streams.size(), 1u);
    EXPECT_EQ(reader->streams[0].packets.size(), 1u);
    vobsub_free(reader);

    // Without a palette the custom colours are taken.
    write_file(base() + ".idx", std::string(header_lines));
    reader = vobsub_load(base().c_str(), nullptr, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->use_custom_colors, 1u);
    vobsub_free(reader);
}

TEST_F(Vobsub, MissingFilesNeedTheForceFlag) {
    EXPECT_EQ(vobsub_load(base().c_str(), nullptr, 0, nullptr), nullptr);
    // With the flag set, missing files give a usable reader without languages instead of null.
    VobsubReader *reader = vobsub_load(base().c_str(), nullptr, 1, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(vobsub_language_count(reader), 0u);
    vobsub_free(reader);
    write_file(base() + ".idx", header_lines);
    EXPECT_EQ(vobsub_load(base().c_str(), nullptr, 0, nullptr), nullptr) << "no .sub";
}

TEST_F(Vobsub, SubPacketsTakeTheirTimesFromIndexAndStream) {
    const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5}, c = {6}, d = {7, 8};
    std::vector<uint8_t> t1 = pts_bytes(90000), t3 = pts_bytes(3 * 90000);
    std::string sub = pes_pack(a, 0x20, t1.data());
    sub += pes_pack(b, 0x20, nullptr);  // no PTS: keeps the time before
    // The third packet starts where the first two end. They take 32 and 26 bytes, so the index
    // must say 58, written as nine hexadecimal digits, 00000003a.
    const size_t third = sub.size();
    sub += pes_pack(c, 0x20, t3.data());
    sub += pes_pack(d, 0x21, t3.data());  // another stream, not in the index
    sub += pes_pack(d, 0x40, t3.data());  // not a sub-picture
    write_file(base() + ".sub", sub);
    // The index lists the first and third packets, 0.5 s later than the stream says.
    char third_pos[16];
    std::snprintf(third_pos, sizeof third_pos, "%09zx", third);
    write_file(base() + ".idx", std::string(header_lines) + "id: en, index: 0\n" +
                                    "timestamp: 00:00:01:500, filepos: 000000000\n" +
                                    "timestamp: 00:00:03:500, filepos: " + third_pos + "\n");
    SpuDecoder *decoder = nullptr;
    VobsubReader *reader = vobsub_load(base().c_str(), nullptr, 0, &decoder);
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(decoder, nullptr);
    // The decoder made by the load belongs to the caller and is destroyed apart from the reader,
    // which is still used below.
    spudec_destroy(decoder);
    // The .sub alone adds the second stream, so it counts as a language but has no name. The
    // packet with id 0x40 lies outside the sub-picture range and adds nothing.
    ASSERT_EQ(vobsub_language_count(reader), 2u);
    EXPECT_STREQ(vobsub_language_id(reader, 0), "en");
    EXPECT_EQ(vobsub_language_id(reader, 1), nullptr);
    const std::vector<VobsubPacket> &packets = reader->streams[0].packets;
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].pts, 135000u);
    EXPECT_EQ(packets[0].data, a);
    // The index puts the first packet at 135000 where the stream says 90000, a correction of
    // 45000. The second packet has no PTS and keeps 90000 from the one before, so the same
    // correction brings it to 135000 as well.
    EXPECT_EQ(packets[1].pts, 135000u) << "inserted: the stream's time with the index's correction";
    EXPECT_EQ(packets[1].data, b);
    EXPECT_EQ(packets[2].pts, 315000u);
    EXPECT_EQ(packets[2].data, c);
    ASSERT_EQ(reader->streams[1].packets.size(), 1u);
    EXPECT_EQ(reader->streams[1].packets[0].pts, 3u * 90000) << "alone: the stream's own time";

    vobsub_stream_option = 0;
    void *data = nullptr;
    int pts = 0;
    EXPECT_EQ(vobsub_packet_at(reader, 1.0f, &data, &pts), -1) << "nothing before the first";
    // Each call hands out one packet that is due and moves on, so a caller repeats it until it
    // gets -1. At 2 s the packets of 3 and 2 bytes are due, and the one at 3.5 s waits.
    EXPECT_EQ(vobsub_packet_at(reader, 2.0f, &data, &pts), 3);
    EXPECT_EQ(pts, 135000);
    EXPECT_EQ(vobsub_packet_at(reader, 2.0f, &data, &pts), 2);
    EXPECT_EQ(vobsub_packet_at(reader, 2.0f, &data, &pts), -1);
    EXPECT_EQ(vobsub_packet_at(reader, 9.0f, &data, &pts), 1);
    EXPECT_EQ(vobsub_packet_at(reader, 9.0f, &data, &pts), -1);
    vobsub_rewind(reader);
    // This call takes the next packet whatever its time, and after the rewind that is the first
    // again.
    EXPECT_EQ(vobsub_next_packet(reader, &data, &pts), 3);

    vobsub_seek_to(reader, 3.7f);  // 3 s: the packet before the first at or after it
    EXPECT_EQ(reader->streams[0].read_index, 1u);
    vobsub_seek_to(reader, 90.0f);
    EXPECT_EQ(reader->streams[0].read_index, 2u) << "all before: the last";
    vobsub_free(reader);
}

TEST_F(Vobsub, LanguagesAreChosenByTheirFirstTwoLetters) {
    VobsubReader reader;
    // The indexes leave a gap at 2, so the option must come out as the stream's index, 3 for deu,
    // and not as its position among the names.
    for (const char *line : {"id: en, index: 0", "id: fr, index: 1", "id: deu, index: 3"})
        ASSERT_TRUE(vobsub_parse_index_line(&reader, line));
    struct Case {
        const char *languages;
        int result, option;
    } cases[] = {{"de", 0, 3}, {"xx, fr", 0, 1}, {"it es", -1, -1}, {"e", -1, -1}, {nullptr, -1, -1}};
    for (const Case &c : cases) {
        // A successful choice is written to the global option, so it is reset for each case; the
        // failing ones must leave it at -1.
        vobsub_stream_option = -1;
        EXPECT_EQ(vobsub_select_language(&reader, c.languages), c.result);
        EXPECT_EQ(vobsub_stream_option, c.option);
    }
}

// Builds a file of two 2048-byte sectors: the header with size and languages in the first, the
// program chains in the second. Numbers in it are big-endian.
TEST_F(Vobsub, IfoGivesThePaletteAndFrameSize) {
    auto ifo = [&](uint32_t palette_offset, uint8_t size_bits, const char *magic) {
        std::string file(4096, '\0');
        std::memcpy(file.data(), magic, 13);
        file[0x200] = static_cast<char>(size_bits);
        file[0x201] = 0x04;  // 704 wide
        file[0xCF] = 1;      // the program-chain table in sector 1
        // Language entries are six bytes long with the two letters at offset 2, so this is the
        // entry of stream 2, the one asked for below.
        file[0x256 + 6 * 2 + 2] = 'e';
        file[0x256 + 6 * 2 + 3] = 'n';
        file[2048 + 0x0C] = static_cast<char>(palette_offset >> 24);
        file[2048 + 0x0D] = static_cast<char>(palette_offset >> 16);
        file[2048 + 0x0E] = static_cast<char>(palette_offset >> 8);
        file[2048 + 0x0F] = static_cast<char>(palette_offset);
        // The palette lies 0xA4 bytes into the chain, four bytes a colour, and entry i gets the
        // value i + 1. The bound keeps the writes inside the buffer: with the offset 0x7FF the
        // first colour would already lie past 4096, so none is written.
        for (int i = 0; i < 16 && 2048 + palette_offset + 0xA4 + 4 * i + 3 < 4096; i++)
            file[2048 + palette_offset + 0xA4 + 4 * i + 3] = static_cast<char>(i + 1);
        write_file(root + "/x.ifo", file);
        return root + "/x.ifo";
    };
    uint32_t palette[16] = {};
    unsigned width = 0, height = 0;
    char language[3] = {};
    VobsubReader reader;
    EXPECT_EQ(vobsub_read_ifo(&reader, ifo(0x10, 0x10, "DVDVIDEO-VTS").c_str(), palette, &width, &height, 0,
                              2, language),
              0);
    EXPECT_EQ(width, 704u);
    EXPECT_EQ(height, 576u);
    EXPECT_STREQ(language, "en");
    EXPECT_EQ(palette[0], 1u);
    EXPECT_EQ(palette[15], 16u);
    EXPECT_EQ(reader.palette_loaded, 1u);
    // The reader may be null, and -1 with a null language skips the language lookup.
    EXPECT_EQ(vobsub_read_ifo(nullptr, ifo(0x7FF, 0, "DVDVIDEO-VTS").c_str(), palette, &width, &height, 0, -1,
                              nullptr),
              -1)
        << "a palette outside its block";
    EXPECT_EQ(vobsub_read_ifo(nullptr, ifo(0x10, 0, "DVDVIDEO-VMG").c_str(), palette, &width, &height, 0, -1,
                              nullptr),
              -1);
    // Passing 1 here does not turn a missing file into a success, unlike the flag of vobsub_load.
    EXPECT_EQ(
        vobsub_read_ifo(nullptr, (root + "/none.ifo").c_str(), palette, &width, &height, 1, -1, nullptr), -1);
}

TEST_F(Vobsub, WriterBlocks) {
    VobsubWriter *writer = vobsub_out_open(base().c_str(), nullptr, 720, 576, "en", 0);
    ASSERT_NE(writer, nullptr);
    // Each packet is padded to a block of 2048 bytes, so two packets make a file of 4096.
    vobsub_out_write(writer, std::vector<uint8_t>(100, 0xAA).data(), 100, 1.0);
    vobsub_out_write(writer, std::vector<uint8_t>(2024, 0xBB).data(), 2024, 2.0);
    vobsub_out_finish(writer);
    std::string sub = bytes_of(base() + ".sub");
    ASSERT_EQ(sub.size(), 4096u);
    // A new time: a 29-byte header with the PTS, the data, then a padding packet of 1919 bytes.
    EXPECT_EQ(static_cast<uint8_t>(sub[21]), 0x80);
    EXPECT_EQ(sub[22], 5);
    EXPECT_EQ(static_cast<uint8_t>(sub[28]), 0x20);
    EXPECT_EQ(static_cast<uint8_t>(sub[29]), 0xAA);
    EXPECT_EQ(sub.substr(129, 4), std::string("\x00\x00\x01\xBE", 4));
    // The length of the padding packet leaves out its own six bytes of start code and length, 1919
    // - 6 = 1913.
    EXPECT_EQ((static_cast<uint8_t>(sub[133]) << 8) | static_cast<uint8_t>(sub[134]), 1913);
    // 2024 bytes leave no room for the PTS: the block is exactly full.
    EXPECT_EQ(sub[2048 + 21], 0);
    // Without a PTS the header shrinks from 29 to 24 bytes, and 24 + 2024 is exactly 2048. The
    // time is then found only in the index.
    EXPECT_EQ(sub[2048 + 22], 0);
    EXPECT_EQ(static_cast<uint8_t>(sub[2048 + 23]), 0x20);
    EXPECT_EQ(static_cast<uint8_t>(sub[4095]), 0xBB);
    std::string idx = bytes_of(base() + ".idx");
    EXPECT_NE(idx.find("size: 720x576\n"), std::string::npos);
    // The position 800 is hexadecimal for 2048, the start of the second block. The timestamps must
    // follow the id line, since a reader drops those that come before any stream.
    EXPECT_NE(idx.find("\nid: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n"
                       "timestamp: 00:00:02:000, filepos: 000000800\n"),
              std::string::npos);
}

// Writes the same picture at two times, loads the pair and decodes the first packet, so writer,
// index reader, packet reader and decoder have to agree on one format.
TEST_F(Vobsub, AWrittenPairReadsBackIntoTheSamePicture) {
    uint32_t palette[16] = {};
    palette[1] = 0x508080;  // luma 80
    palette[2] = 0x908080;  // luma 144
    std::vector<uint8_t> unit = spu_example_unit();
    VobsubWriter *writer = vobsub_out_open(base().c_str(), palette, 720, 576, "en", 0);
    vobsub_out_write(writer, unit.data(), static_cast<int>(unit.size()), 1.0);
    vobsub_out_write(writer, unit.data(), static_cast<int>(unit.size()), 2.5);
    vobsub_out_finish(writer);

    SpuDecoder *decoder = nullptr;
    VobsubReader *reader = vobsub_load(base().c_str(), nullptr, 0, &decoder);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(vobsub_stream_option, 0) << "from langidx";
    // Only luma is compared: the colours pass through RGB in the index, and the top byte must
    // survive that conversion both ways.
    EXPECT_EQ(reader->palette[1] >> 16, 80u);
    EXPECT_EQ(reader->palette[2] >> 16, 144u);
    void *data = nullptr;
    int pts = 0;
    int size = vobsub_packet_at(reader, 1.2f, &data, &pts);
    ASSERT_EQ(size, static_cast<int>(unit.size()));
    EXPECT_EQ(pts, 90000);
    spudec_add_packet(decoder, static_cast<uint8_t *>(data), size, static_cast<uint32_t>(pts));
    // The decoder keeps a queued picture back until its clock reaches the packet's time, so it is
    // advanced to exactly that time before anything is looked at.
    spudec_advance(decoder, 90000);
    ASSERT_TRUE(spudec_is_visible(decoder));
    EXPECT_EQ(decoder->width, 4u);
    EXPECT_EQ(decoder->height, 3u);
    EXPECT_EQ(decoder->start_row, 20u);
    const uint8_t rows[3] = {80, 144, 80};
    // Looks at the first pixel of each row. The rows alternate between the two palette entries, so
    // swapped rows or a swapped colour would show.
    for (unsigned y = 0; y < 3; y++) EXPECT_EQ(decoder->luma()[y * decoder->stride], rows[y]);
    EXPECT_EQ(vobsub_packet_at(reader, 1.2f, &data, &pts), -1);
    // A packet is due as soon as its time is reached, not only after it: 2.5 s is exactly 225000
    // ticks.
    EXPECT_EQ(vobsub_packet_at(reader, 2.5f, &data, &pts), size);
    EXPECT_EQ(pts, 225000);
    spudec_destroy(decoder);
    vobsub_free(reader);
}
