/*
 * Builds WAV files byte by byte in memory to check what wav_parse_pcm16 accepts and where it finds
 * the samples, then checks on disk what WavWriter produces. The helpers nest: numbers go into
 * chunk bodies, chunk puts an id and a size before a body, and riff sets the outer header before
 * the joined chunks. Sizes are given apart from the bodies, so a test can state a false one and
 * see how the parser copes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audiotoolbox/wav_file.h"
#include "tests/support/temp_root.h"

namespace {
// Low byte first, as RIFF stores its numbers; bits above the sixteenth are dropped. 44100 is
// 0xAC44 and goes out as 44 AC.
void put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string &out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The defaults agree with each other: 2 channels of 16 bits make an align of 4 bytes. Nothing is
// recomputed when a field changes, so one false field stays the only false one.
struct Header {
    uint32_t tag = 1, channels = 2, rate = 44100, align = 4, bits = 16, format_size = 16;
};

// The stated size is not checked against the body, and the pad byte after an odd size is left to
// the caller.
std::string chunk(const char *id, const std::string &body, uint32_t size) {
    std::string out(id, 4);
    put32(out, size);
    return out + body;
}

std::string format_chunk(const Header &h) {
    std::string body;
    put16(body, h.tag);
    put16(body, h.channels);
    put32(body, h.rate);
    put32(body, h.rate * h.align);
    put16(body, h.align);
    put16(body, h.bits);
    // A format_size of 12 cuts the 16-byte body to 12, so the stated size and the bytes still
    // agree.
    body.resize(h.format_size < 16 ? h.format_size : body.size());
    return chunk("fmt ", body, h.format_size);
}

std::string riff(const std::string &chunks) {
    std::string out = "RIFF";
    // The size counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and the size
    // itself.
    put32(out, static_cast<uint32_t>(chunks.size() + 4));
    return out + "WAVE" + chunks;
}

bool parse(const std::string &bytes, WavPcm *pcm, std::string *error) {
    return wav_parse_pcm16({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()}, pcm, error);
}

TEST(WavParse, FindsTheSamplesPastOtherChunks) {
    // An odd-sized chunk is followed by a pad byte.
    std::string bytes = riff(chunk("LIST", std::string(3, 'x') + '\0', 3) + format_chunk({}) +
                             chunk("data", std::string(8, '\x01'), 8));
    WavPcm pcm;
    std::string error;
    ASSERT_TRUE(parse(bytes, &pcm, &error)) << error;
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.channels, 2);
    // The samples end the file, so they start 8 bytes before its end.
    EXPECT_EQ(pcm.data_offset, bytes.size() - 8);
    EXPECT_EQ(pcm.data_bytes, 8u);
}

TEST(WavParse, DataSizePastTheEndIsCutToWholeFrames) {
    // Ten bytes are there at 4 bytes a frame: two whole frames make 8, and the odd 2 are left out.
    std::string bytes = riff(format_chunk({}) + chunk("data", std::string(10, '\x01'), 0xFFFFFFFF));
    WavPcm pcm;
    std::string error;
    ASSERT_TRUE(parse(bytes, &pcm, &error)) << error;
    EXPECT_EQ(pcm.data_bytes, 8u);
    EXPECT_LE(pcm.data_offset + pcm.data_bytes, bytes.size());
}

TEST(WavParse, RefusesWhatIsNot16BitPcm) {
    auto with = [](auto change) {
        Header h;
        change(h);
        return riff(format_chunk(h) + chunk("data", std::string(4, '\0'), 4));
    };
    struct Case {
        const char *what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"short", "RIFF\x04\x00\x00"},
        {"not WAVE", "RIFF\x04\x00\x00\x00AVI "},
        {"float", with([](Header &h) { h.tag = 3; })},
        {"8-bit", with([](Header &h) { h.bits = 8; })},
        {"no channels", with([](Header &h) { h.channels = 0; })},
        {"rate 0", with([](Header &h) { h.rate = 0; })},
        {"block align", with([](Header &h) { h.align = 3; })},
        {"short format", with([](Header &h) { h.format_size = 12; })},
        {"format past the end", riff(chunk("fmt ", std::string(16, '\0'), 200))},
        {"data first", riff(chunk("data", std::string(4, '\0'), 4) + format_chunk({}))},
        {"no data", riff(format_chunk({}))},
        {"chunk past the end", riff(chunk("JUNK", "", 0x7FFFFFF0) + format_chunk({}))},
    };
    for (const Case &c : cases) {
        WavPcm pcm;
        std::string error;
        EXPECT_FALSE(parse(c.bytes, &pcm, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

class WavFileTest : public TempRootTest {};

TEST_F(WavFileTest, WrittenFileIsCompleteAfterEveryWrite) {
    std::string path = root + "/w.wav";
    WavWriter writer;
    ASSERT_TRUE(writer.open(path, 8000, 1));
    const int16_t first[] = {1, -2, 32767};
    const int16_t second[] = {-32768};
    // The writer stays open here, so the header must be right after each write: 6 data bytes in a
    // file of 50, then 8 in one of 52.
    for (auto [samples, count] : {std::pair{first, 3}, {second, 1}}) {
        ASSERT_TRUE(writer.write(samples, static_cast<size_t>(count)));
        std::vector<uint8_t> bytes;
        std::string error;
        WavPcm pcm;
        ASSERT_TRUE(wav_read_file(path, 1 << 20, &bytes, &error)) << error;
        ASSERT_TRUE(wav_parse_pcm16(bytes, &pcm, &error)) << error;
        EXPECT_EQ(pcm.rate, 8000);
        EXPECT_EQ(pcm.data_bytes, bytes.size() - 44);
    }
    writer.close();
    // Two's complement, low byte first: -2 is FE FF and -32768 is 00 80. The length 8 is given
    // because the text holds zero bytes.
    EXPECT_EQ(read_file(path).substr(44), std::string("\x01\x00\xFE\xFF\xFF\x7F\x00\x80", 8));
    EXPECT_FALSE(writer.open(root + "/missing/w.wav", 8000, 1));

    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(wav_read_file(path, 10, &bytes, &error));
    EXPECT_EQ(error, "file too large");
}
}  // namespace
