// The "pcm" driver, alone and through the audio decoder framework to the fake audio output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/audio_filter.h"
#include "decode/codec_tables.h"
#include "demux/demuxer.h"
#include "platform/system/clock.h"
#include "tests/demux/mkv_fixture.h"
#include "tests/support/ebml_writer.h"
#include "tests/support/fake_audio_output.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

namespace {
// Builds the value from the last byte down to the first, so the bytes FE FF read as 0xFFFE. There
// is no bounds check: at + size must lie within bytes, and size may be at most 4.
uint32_t le(const std::vector<uint8_t> &bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

// Both vectors stay empty if the file is no WAV file or lacks the chunk, so tests check them
// before use. Offsets read from fmt are 0 for the tag, 2 for the channels, 4 for the sample rate,
// 8 for bytes per second, 12 for the block size and 14 for the bits per sample.
struct WavFile {
    std::vector<uint8_t> fmt;  // the "fmt " chunk as it stands
    std::vector<uint8_t> data;
};

// The two chunks that matter, found by walking the RIFF chunk list.
WavFile read_wav(const std::string &path) {
    const std::vector<uint8_t> file = read_file_bytes(path);
    WavFile wav;
    // The length is tested first because the two comparisons read the first 12 bytes.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) || std::memcmp(file.data() + 8, "WAVE", 4)) {
        ADD_FAILURE() << "not a WAV file: " << path;
        return wav;
    }
    for (size_t at = 12; at + 8 <= file.size();) {
        size_t size = le(file, at + 4, 4);
        size_t body = at + 8;
        // A chunk that claims more than the file holds is cut at the end of the file. The
        // subtraction cannot wrap, since the loop condition keeps body within the file.
        size = std::min(size, file.size() - body);
        if (!std::memcmp(file.data() + at, "fmt ", 4))
            wav.fmt.assign(file.begin() + body, file.begin() + body + size);
        if (!std::memcmp(file.data() + at, "data", 4))
            wav.data.assign(file.begin() + body, file.begin() + body + size);
        // RIFF pads chunks to an even length without counting the pad byte: a 5-byte chunk is
        // followed by one more byte before the next header.
        at = body + size + (size & 1);
    }
    return wav;
}

// Hands the data out as the audio-file demuxer does: a second of sound per packet, in whole
// blocks, stamped with its time.
void queue_packets(DemuxStream *ds, const WavFile &wav) {
    int per_second = static_cast<int>(le(wav.fmt, 8, 4));
    int block = static_cast<int>(le(wav.fmt, 12, 2));
    // Rounds up to whole blocks so that no packet splits a frame: 10 bytes per second with 4-byte
    // blocks would become 12.
    if (block > 0) per_second = (per_second + block - 1) / block * block;
    // The byte rate must not be zero, as it is both the step of this loop and the divisor for the
    // timestamps.
    for (size_t at = 0; at < wav.data.size(); at += static_cast<size_t>(per_second)) {
        int size = static_cast<int>(std::min(wav.data.size() - at, static_cast<size_t>(per_second)));
        DemuxPacket *packet = dpacket_new(size);
        std::memcpy(packet->data, wav.data.data() + at, static_cast<size_t>(size));
        // The time is the byte offset over the unrounded byte rate, so it stays right even where
        // the packet size was rounded up.
        packet->pts = static_cast<double>(at) / le(wav.fmt, 8, 4);
        dstream_append_packet(ds, packet);
    }
}

// Builds an 18-byte wave format whose last field, the size of extra data, is zero. Bits are
// rounded up to whole bytes, so 12-bit stereo gets 4-byte blocks. The block size and byte rate are
// cut to their field widths when the values are huge.
std::vector<uint8_t> wave_format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    uint32_t bps = rate * align;
    std::vector<uint8_t> bytes;
    // Writes the low byte first, the inverse of le().
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(tag, 2);
    put(channels, 2);
    put(rate, 4);
    put(bps, 4);
    put(align, 2);
    put(bits, 2);
    put(0, 2);
    return bytes;
}

// Runs the driver against a fake output and a hand-driven clock, so playback takes no real time
// and the bytes that reach the output can be compared. A test fills in the header and queues
// packets, opens the decoder with adec_init_best, then either calls the driver directly or lets
// play_to_the_end drain the stream.
class PcmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        codec_tables_init();
        platform_set_clock(&clock);
        fake_audio_output_reset();
        header.ds = &ds;
    }
    void TearDown() override {
        adec_uninit(&header);
        dstream_flush(&ds);
        fake_audio_output_reset();
        // The clock is a member of the fixture, so the platform must let go of it before the
        // fixture is destroyed.
        platform_set_clock(nullptr);
    }

    // Feeds the output as the playback loop does: decode into the output buffer while the
    // output has room, play whole chunks, let time pass when it is full.
    void play_to_the_end() {
        FakeAudioOutput &ao = fake_audio_output_state();
        int rate = 0, channels = 0, format = -1;
        // The order matters: this call settles the format to ask of the output, the output is
        // opened with it, and only then are the filters set up, with sizes read from ao_params.
        ASSERT_EQ(adec_preinit_filters(&header, header.sample_rate, header.channels, header.sample_format,
                                       &rate, &channels, &format),
                  1);
        ASSERT_NE(fake_audio_output.init(rate, channels, format, 0), 0);
        ASSERT_EQ(adec_init_filters(&header, header.sample_rate, header.channels, header.sample_format, &rate,
                                    &channels, &format, ao_params.chunk_size * 4, ao_params.buffer_size),
                  1);
        // The output must be opened in the track's own format; any conversion on the way would
        // defeat the byte comparisons of the callers.
        EXPECT_EQ(ao.init_rate, header.sample_rate);
        EXPECT_EQ(ao.init_channels, header.channels);
        EXPECT_EQ(ao.init_format, header.sample_format);
        bool dry = false;
        // The pass limit turns a playback that makes no progress into an end of the loop instead
        // of a hang.
        for (int pass = 0; pass < 100000; ++pass) {
            int space = fake_audio_output.get_space();
            if (space == 0) {
                // The clock moves only when told to, so without this step a full output would
                // never drain.
                clock.advance_us(10000);
                continue;
            }
            int block = std::min(space, 65536);
            // The minimum asked for is what is missing from the block, the maximum all the room
            // left in the buffer. The decoder may therefore overshoot the block, and the surplus
            // waits for a later pass.
            while (!dry && header.output_buffer_fill < block) {
                int fill = header.output_buffer_fill;
                int got = adec_decode(&header, header.output_buffer + fill, block - fill,
                                      header.output_buffer_size - fill);
                // Zero and errors both count as the end of the stream, and nothing is decoded
                // after that.
                if (got <= 0) dry = true;
                if (got > 0) header.output_buffer_fill += got;
            }
            int offered = std::min(header.output_buffer_fill, space);
            int taken = fake_audio_output.play(header.output_buffer, offered, 0);
            header.output_buffer_fill -= taken;
            // The output may take less than it was offered, so the rest moves to the front, ahead
            // of whatever is decoded next. The ranges can overlap, hence memmove.
            std::memmove(header.output_buffer, header.output_buffer + taken,
                         static_cast<size_t>(header.output_buffer_fill));
            // Once the stream is dry, a remainder the output refuses will not grow into a whole
            // chunk, so waiting longer would be pointless.
            if (dry && (header.output_buffer_fill == 0 || taken == 0)) break;
        }
        fake_audio_output.uninit(0);
        EXPECT_TRUE(dry);
    }

    ManualClock clock{1000000};
    DemuxStream ds;
    AudioStreamHeader header;
};
}  // namespace

TEST_F(PcmTest, GeneratedWavFilesPlayBackByteForByte) {
    struct Case {
        const char *file;
        int rate, channels, sample_size, sample_format;
    } cases[] = {
        {"pcm_s16le.wav", 44100, 2, 2, AF_FORMAT_S16_LE},
        {"pcm_u8.wav", 22050, 1, 1, AF_FORMAT_U8},
        // ffmpeg writes the extensible tag for more than 16 bits; it is named by sample size.
        {"pcm_s24le.wav", 48000, 2, 3, AF_FORMAT_S24_LE},
        {"pcm_s32le.wav", 32000, 1, 4, AF_FORMAT_S32_LE},
        // ... except float samples, which its sub-format names.
        {"pcm_f32le.wav", 44100, 2, 4, AF_FORMAT_FLOAT_LE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        WavFile wav = read_wav(test_media_path(c.file));
        ASSERT_GE(wav.fmt.size(), 16u);
        ASSERT_FALSE(wav.data.empty());
        // Each file starts from a fresh stream and header; the old decoder and packets are
        // released first, while the structs still refer to them.
        adec_uninit(&header);
        dstream_flush(&ds);
        ds = DemuxStream{};
        header = AudioStreamHeader{};
        header.ds = &ds;
        header.format = le(wav.fmt, 0, 2);
        header.wave_format = wav.fmt;
        queue_packets(&ds, wav);
        fake_audio_output_reset();

        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_STREQ(header.codec->name, "pcm");
        EXPECT_EQ(header.sample_rate, c.rate);
        EXPECT_EQ(header.channels, c.channels);
        EXPECT_EQ(header.sample_size, c.sample_size);
        EXPECT_EQ(header.sample_format, c.sample_format);
        // This rate counts the track's real sample size: 48000 * 2 * 3 = 288000 for the 24-bit
        // file.
        EXPECT_EQ(header.input_bps, c.rate * c.channels * c.sample_size);
        play_to_the_end();
        const std::vector<uint8_t> &captured = fake_audio_output_state().captured;
        // All of it but a closing piece smaller than one of the output's chunks (a time, so at
        // some rates not a divisor of the data), counted in the track's own sample size.
        const size_t chunk =
            static_cast<size_t>(ao_params.chunk_size) * c.sample_size / (c.sample_size == 1 ? 1 : 2);
        // This has to stop the test on failure: the subtraction below would wrap, and std::equal
        // would read past the end of the data.
        ASSERT_LE(captured.size(), wav.data.size());
        EXPECT_LT(wav.data.size() - captured.size(), chunk);
        EXPECT_TRUE(std::equal(captured.begin(), captured.end(), wav.data.begin()))
            << "the played bytes differ from the data chunk";
        // The output ran at the track's own rate until it had taken everything.
        EXPECT_EQ(ao_params.bps, c.rate * c.channels * (c.sample_size == 1 ? 1 : 2));
    }
}

// The same extensible wave formats as a Matroska "A_MS/ACM" track's private data, the samples in
// blocks: the track plays the WAV file's data byte for byte, as the WAV file does.
TEST_F(PcmTest, ExtensibleWaveFormatsInMatroskaPlayAsInWav) {
    struct Case {
        const char *file;
        uint32_t format;
        int sample_format;
    } cases[] = {
        {"pcm_s24le.wav", 1, AF_FORMAT_S24_LE},
        {"pcm_f32le.wav", 3, AF_FORMAT_FLOAT_LE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const WavFile wav = read_wav(test_media_path(c.file));
        // Without the extensible tag in the file, the check on the demuxer's format below would
        // prove nothing.
        ASSERT_EQ(le(wav.fmt, 0, 2), 0xFFFEu);
        const size_t frame = le(wav.fmt, 12, 2);
        const uint32_t rate = le(wav.fmt, 4, 4);
        std::string clusters;
        // Blocks hold 1024 whole frames, which makes 6144 bytes for 24-bit stereo; the last one
        // may be shorter.
        const size_t per_block = 1024 * frame;
        for (size_t at = 0; at < wav.data.size(); at += per_block) {
            const std::string samples(
                wav.data.begin() + static_cast<std::ptrdiff_t>(at),
                wav.data.begin() + static_cast<std::ptrdiff_t>(std::min(wav.data.size(), at + per_block)));
            // The cluster time is in milliseconds, matching the 1000000 ns scale given to
            // mkv_info. Multiplying before dividing keeps the precision: at 48000 Hz the second
            // cluster starts at 1024 * 1000 / 48000 = 21.
            clusters += mkv_cluster(at / frame * 1000 / rate, mkv_simple_block(1, 0, true, {samples}));
        }
        const MkvTestTrack track = {1, 2, "A_MS/ACM", std::string(wav.fmt.begin(), wav.fmt.end()),
                                    mkv_audio(rate, le(wav.fmt, 2, 2), le(wav.fmt, 14, 2))};
        MkvOpen open(mkv_file(mkv_info(1000000) + mkv_tracks({track}) + clusters));
        ASSERT_TRUE(open.demuxer);
        const AudioStreamHeader *read = open.demuxer->audio_headers[1];
        ASSERT_TRUE(read);
        // The demuxer is expected to replace the extensible tag with the one its sub-format names,
        // 1 for integer samples and 3 for floats.
        EXPECT_EQ(read->format, c.format);

        adec_uninit(&header);
        dstream_flush(&ds);
        ds = DemuxStream{};
        header = AudioStreamHeader{};
        header.ds = &ds;
        // The decoder gets the format as the demuxer read it, not as the WAV file has it, so a
        // mistake in the demuxer shows up in the playback.
        header.format = read->format;
        header.wave_format = read->wave_format;
        for (const MkvTestPacket &packet : of_kind(open.read_all(), 'a')) {
            // The packets are copied because the decoder reads from the fixture's own stream and
            // not from the demuxer's.
            DemuxPacket *copy = dpacket_new(packet.length);
            std::memcpy(copy->data, packet.data.data(), packet.data.size());
            copy->pts = packet.pts;
            dstream_append_packet(&ds, copy);
        }
        fake_audio_output_reset();
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        EXPECT_STREQ(header.codec->name, "pcm");
        EXPECT_EQ(header.sample_format, c.sample_format);
        play_to_the_end();
        // Unlike the WAV test, this one allows no unplayed remainder, so the data of both files
        // must fill whole output chunks.
        EXPECT_TRUE(fake_audio_output_state().captured == wav.data)
            << "the played bytes differ from the WAV's";
    }
}

TEST_F(PcmTest, FormatFromTagOrFourcc) {
    // For the plain tags the bits per sample choose the format, and 12 bits take up two bytes.
    // Codes such as fl32 or in24 name their own size and override the 16 bits given here. A
    // reversed code, such as 42ni for in24, stands for the little-endian form.
    struct Case {
        uint32_t format;
        uint16_t bits;
        int sample_format, sample_size;
    } cases[] = {
        {0, 16, AF_FORMAT_S16_LE, 2},
        {1, 8, AF_FORMAT_U8, 1},
        {1, 24, AF_FORMAT_S24_LE, 3},
        {1, 32, AF_FORMAT_S32_LE, 4},
        {1, 12, AF_FORMAT_S16_LE, 2},
        {1, 40, AF_FORMAT_S16_LE, 5},
        {0xFFFE, 24, AF_FORMAT_S24_LE, 3},
        {3, 32, AF_FORMAT_FLOAT_LE, 4},
        // Read as 32-bit ones, 64-bit floats would be loud noise.
        {3, 64, AF_FORMAT_FLOAT_LE, 4},
        {fourcc("raw "), 8, AF_FORMAT_U8, 1},
        {fourcc("raw "), 16, AF_FORMAT_S16_BE, 2},
        {fourcc("twos"), 8, AF_FORMAT_S8, 1},
        {fourcc("twos"), 16, AF_FORMAT_S16_BE, 2},
        {fourcc("sowt"), 8, AF_FORMAT_S8, 1},
        {fourcc("sowt"), 16, AF_FORMAT_S16_LE, 2},
        {fourcc("fl32"), 16, AF_FORMAT_FLOAT_BE, 4},
        {fourcc("23lf"), 16, AF_FORMAT_FLOAT_LE, 4},
        {fourcc("in24"), 16, AF_FORMAT_S24_BE, 3},
        {fourcc("42ni"), 16, AF_FORMAT_S24_LE, 3},
        {fourcc("in32"), 16, AF_FORMAT_S32_BE, 4},
        {fourcc("23ni"), 16, AF_FORMAT_S32_LE, 4},
        // 64-bit floats come out as 32-bit ones.
        {fourcc("fl64"), 64, AF_FORMAT_FLOAT_LE, 4},
        {fourcc("46lf"), 64, AF_FORMAT_FLOAT_LE, 4},
        {fourcc("NONE"), 16, AF_FORMAT_S16_LE, 2},
        {fourcc("NONE"), 8, AF_FORMAT_U8, 1},
        {fourcc("NONE"), 0, AF_FORMAT_U8, 2},  // no size at all counts as 16-bit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.bits << " bits");
        header = AudioStreamHeader{};
        header.format = c.format;
        // The cast keeps only the low 16 bits of a fourcc, so the driver can see the whole code in
        // header.format alone.
        header.wave_format = wave_format(static_cast<uint16_t>(c.format), 2, 8000, c.bits);
        // The header was just reset and has no stream, so init must work from the format fields
        // without reading input.
        ASSERT_EQ(ad_pcm.init(&header), 1);
        EXPECT_EQ(header.sample_format, c.sample_format);
        EXPECT_EQ(header.sample_size, c.sample_size);
        EXPECT_EQ(header.channels, 2);
        EXPECT_EQ(header.sample_rate, 8000);
    }
}

TEST_F(PcmTest, TrackWithoutWaveFormatPlaysSilent) {
    header.format = 1;
    EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
    // A refused track must be left neither marked as initialised nor holding a decode buffer.
    EXPECT_EQ(header.initialised, 0);
    EXPECT_EQ(header.decode_buffer, nullptr);
    // Too short to hold the bits per sample.
    header.wave_format = wave_format(1, 2, 44100, 16);
    // The bits per sample sit at offsets 14 and 15, so 14 bytes still give channels and rate but
    // end right before them.
    header.wave_format.resize(14);
    EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
}

TEST_F(PcmTest, RatesBeyondAnIntAreRefused) {
    header.format = 1;
    // 65535 channels of 8 bytes at 2147483647 Hz come to about 1.1e15 bytes per second, far beyond
    // an int. The byte rate stored in the wave format has wrapped, so it does not show the true
    // product.
    header.wave_format = wave_format(1, 65535, 0x7FFFFFFF, 64);
    EXPECT_EQ(adec_init_best(&header, nullptr, nullptr), 0);
    EXPECT_EQ(header.initialised, 0);
    EXPECT_EQ(header.decode_buffer, nullptr);
}

TEST_F(PcmTest, DecodeReadsWholeFramesWithinTheMaximum) {
    header.format = 1;
    header.wave_format = wave_format(1, 2, 44100, 16);
    DemuxPacket *packet = dpacket_new(3000);
    // Each byte holds its own index modulo 256, so the checks below can tell where in the packet a
    // read began.
    for (int i = 0; i < 3000; ++i) packet->data[i] = static_cast<uint8_t>(i);
    dstream_append_packet(&ds, packet);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    EXPECT_EQ(header.output_min_size, 2048);
    EXPECT_EQ(header.input_buffer, nullptr);

    std::vector<uint8_t> buffer(4096);
    // The minimum of 1001 rounds up to 1004, a whole number of 4-byte frames, which exceeds the
    // maximum of 1003. The refused call must consume nothing, as the next one still starts at byte
    // 0.
    EXPECT_EQ(ad_pcm.decode(&header, buffer.data(), 1001, 1003), -1);
    EXPECT_EQ(ad_pcm.decode(&header, buffer.data(), 1001, 4096), 1004);
    EXPECT_EQ(buffer[1003], static_cast<uint8_t>(1003));
    // At the end of the stream what is left, then nothing.
    EXPECT_EQ(ad_pcm.decode(&header, buffer.data(), 4000, 4096), 1996);
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(1004));
    EXPECT_EQ(ad_pcm.decode(&header, buffer.data(), 4000, 4096), 0);
}

TEST_F(PcmTest, DoublesDecodeAsFloatsInTheirFourccsByteOrder) {
    // These values are exact in both double and float, so the results can be compared for
    // equality.
    const double values[] = {0.5, -0.25, 1.0, -1.0};
    for (uint32_t format : {fourcc("fl64"), fourcc("46lf")}) {
        SCOPED_TRACE(format == fourcc("fl64") ? "big-endian" : "little-endian");
        adec_uninit(&header);
        dstream_flush(&ds);
        header = AudioStreamHeader{};
        header.ds = &ds;
        header.format = format;
        // The tag is left at zero; the fourcc in header.format decides the byte order.
        header.wave_format = wave_format(0, 2, 44100, 64);
        DemuxPacket *packet = dpacket_new(32);
        for (size_t i = 0; i < 4; i++) {
            uint64_t bits;
            std::memcpy(&bits, &values[i], 8);
            // Shifting an integer copy gives the wanted byte order on any host: for fl64 the first
            // byte comes from bits 56 to 63, for 46lf from bits 0 to 7.
            for (size_t b = 0; b < 8; b++)
                packet->data[8 * i + b] =
                    static_cast<uint8_t>(bits >> (format == fourcc("fl64") ? 8 * (7 - b) : 8 * b));
        }
        dstream_append_packet(&ds, packet);
        ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
        std::vector<uint8_t> buffer(64);
        // Two frames of two channels: 16 bytes out for the 32 read.
        ASSERT_EQ(ad_pcm.decode(&header, buffer.data(), 9, 64), 16);
        for (size_t i = 0; i < 4; i++) {
            float got;
            std::memcpy(&got, buffer.data() + 4 * i, 4);
            EXPECT_EQ(got, static_cast<float>(values[i]));
        }
        EXPECT_EQ(ad_pcm.decode(&header, buffer.data(), 16, 64), 0);
    }
}

TEST_F(PcmTest, SkipDropsASixteenthOfASecond) {
    header.format = 1;
    header.wave_format = wave_format(1, 1, 22050, 8);  // 22050 bytes per second
    // The contents are left unset because only the read position is checked.
    DemuxPacket *packet = dpacket_new(4000);
    dstream_append_packet(&ds, packet);
    ASSERT_EQ(adec_init_best(&header, nullptr, nullptr), 1);
    adec_skip_frame(&header);
    // The exact position also shows that opening the decoder consumed no input. A sixteenth of
    // 22050 is 1378.125, cut to 1378 before the rounding.
    EXPECT_EQ(ds.read_pos, 1376);  // 1378 rounded down to whole 4-byte units
    EXPECT_EQ(ds.packets_taken, 1);
    // The driver does not handle a resync request; PCM frames do not depend on one another, so
    // there is no decoding history to drop.
    EXPECT_EQ(ad_pcm.control(&header, ADCTRL_RESYNC, nullptr), -1);
}
