#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/wmakit/wma_kit.h"
#include "platform/wmakit/wma_kit_asf.h"
#include "platform/wmakit/wma_kit_samples.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/packet_listing.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {
using Bytes = std::vector<uint8_t>;

// The bytes a kit is fed, at most 2048 a call, as the player's glue serves them.
struct Feed {
    WMAInstance instance{};
    Bytes data;
    size_t at = 0;
    int calls = 0;
    Bytes served;
};

int feed_input(const uint8_t **data, uint32_t *length, WMAInstance *instance, void *) {
    Feed *feed = reinterpret_cast<Feed *>(instance);
    feed->calls++;
    if (feed->at >= feed->data.size()) return 1;
    size_t count = std::min<size_t>(2048, feed->data.size() - feed->at);
    feed->served.assign(feed->data.begin() + static_cast<long>(feed->at),
                        feed->data.begin() + static_cast<long>(feed->at + count));
    feed->at += count;
    *data = feed->served.data();
    *length = static_cast<uint32_t>(count);
    return 0;
}

// A kit instance with its memory, fed the given bytes.
class Kit {
  public:
    explicit Kit(Bytes data, int stream_number = -1) {
        feed_.data = std::move(data);
        feed_.instance.input = feed_input;
        feed_.instance.stream_number = stream_number;
    }
    ~Kit() {
        WMAInstRelease(&feed_.instance);
        std::free(feed_.instance.mem.block);
    }
    int init() {
        if (WMAInstQueryMemory(&feed_.instance) != 0 || feed_.instance.mem_count != 1) return -1;
        feed_.instance.mem.block = std::calloc(1, feed_.instance.mem.size);
        return WMAInstInit(&feed_.instance, &format_, 1, 0);
    }
    // Every sample until the kit reports the end, interleaved; the largest count of one call.
    std::vector<int16_t> decode_all(int *largest = nullptr) {
        std::vector<int16_t> out;
        std::vector<int16_t> pcm(2 * WMA_PCM_CHANNEL_STRIDE);
        while (WMAInstDecode(&feed_.instance, &format_, pcm.data(), WMA_PCM_CHANNEL_STRIDE) == 0) {
            int n = format_.f[6];
            if (largest) *largest = std::max(*largest, n);
            for (int i = 0; i < n; i++)
                for (int ch = 0; ch < format_.f[2]; ch++) out.push_back(pcm[ch * WMA_PCM_CHANNEL_STRIDE + i]);
        }
        return out;
    }
    const WMAPcmFormat &format() const { return format_; }
    WMAInstance *instance() { return &feed_.instance; }

  private:
    Feed feed_;
    WMAPcmFormat format_{};
};

std::vector<int16_t> reference_samples(const std::string &name) {
    return s16_samples(read_file_bytes(test_media_path(name)));
}

void expect_close(const std::vector<int16_t> &got, const std::vector<int16_t> &want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(max_sample_difference(got, want), 1);
}

// Bytes up to the first data packet, and the packets behind them.
size_t header_span(const Bytes &file) {
    return static_cast<size_t>(wmakit_header_span(file.data(), file.size()));
}
}  // namespace

// The kit's sample conversion rounds and clamps exactly as lrintf and a clamp do: ties to even,
// the ends of the range, values past them, and a sweep of random samples. Values too large for
// lrintf saturate instead of wrapping to its out-of-range answer; NaN gives -32768.
TEST(WmaKit, SampleConversionMatchesRoundingToNearestEven) {
    auto reference = [](float x) {
        long v = std::lrintf(x * 32768.0f);
        return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> edges = {0.0f,
                                      -0.0f,
                                      0.5f / 32768,
                                      1.5f / 32768,
                                      2.5f / 32768,
                                      -0.5f / 32768,
                                      -1.5f / 32768,
                                      -2.5f / 32768,
                                      32766.5f / 32768,
                                      32767.0f / 32768,
                                      32767.49f / 32768,
                                      32767.5f / 32768,
                                      1.0f,
                                      -1.0f,
                                      -32768.5f / 32768,
                                      1.0001f,
                                      -1.0001f,
                                      1e6f,
                                      -1e6f};
    for (float x : edges) EXPECT_EQ(wma_kit_sample_s16(x), reference(x)) << x;
    for (float x : {1e30f, inf}) EXPECT_EQ(wma_kit_sample_s16(x), 32767) << x;
    for (float x : {-1e30f, -inf, std::nanf("")}) EXPECT_EQ(wma_kit_sample_s16(x), -32768) << x;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    for (int i = 0; i < 200000; i++) {
        float x = sample(random);
        ASSERT_EQ(wma_kit_sample_s16(x), reference(x)) << x;
    }
}

// The run conversion (eight at a time where the CPU can) gives what the one-sample form gives,
// for every length and start, the edge values included.
TEST(WmaKit, RunConversionMatchesTheOneSampleForm) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples = {0.0f,
                                  -0.0f,
                                  0.5f / 32768,
                                  -0.5f / 32768,
                                  1.5f / 32768,
                                  2.5f / 32768,
                                  -2.5f / 32768,
                                  32767.5f / 32768,
                                  -32768.5f / 32768,
                                  1.0f,
                                  -1.0f,
                                  1e30f,
                                  -1e30f,
                                  inf,
                                  -inf,
                                  std::nanf(""),
                                  -std::nanf(""),
                                  1.0001f,
                                  -1.0001f};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    while (samples.size() < 200) samples.push_back(sample(random));
    for (size_t start = 0; start < 9; start++) {
        for (size_t count = 0; start + count <= samples.size(); count += 7) {
            std::vector<int16_t> out(count + 1, 0x5A5A);
            wma_kit_samples_s16(samples.data() + start, out.data(), count);
            for (size_t i = 0; i < count; i++)
                ASSERT_EQ(out[i], wma_kit_sample_s16(samples[start + i])) << "start " << start << " at " << i;
            EXPECT_EQ(out[count], 0x5A5A) << "written past the run of " << count;
        }
    }
}

TEST(WmaKit, DecodesLikeFfmpeg) {
    struct Case {
        const char *file;
        const char *reference;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"asf_wma2_stereo.wma", "asf_wma2_stereo.s16", 44100, 2},
        {"asf_wma2_mono.wma", "asf_wma2_mono.s16", 22050, 1},
        {"asf_wma1_stereo.wma", "asf_wma1_stereo.s16", 44100, 2},
        {"asf_wma1_mono.wma", "asf_wma1_mono.s16", 16000, 1},
        {"asf_wmv2_wmav2.wmv", "asf_wmv2_wmav2.s16", 44100, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Kit kit(read_file_bytes(test_media_path(c.file)));
        ASSERT_EQ(kit.init(), 0);
        EXPECT_EQ(kit.format().f[1], c.rate);
        EXPECT_EQ(kit.format().f[2], c.channels);
        int largest = 0;
        expect_close(kit.decode_all(&largest), reference_samples(c.reference));
        EXPECT_LE(largest, WMA_PCM_CHANNEL_STRIDE);
        // After the end every call fails.
        std::vector<int16_t> pcm(2 * WMA_PCM_CHANNEL_STRIDE);
        WMAPcmFormat format{};
        EXPECT_NE(WMAInstDecode(kit.instance(), &format, pcm.data(), WMA_PCM_CHANNEL_STRIDE), 0);
    }
}

namespace {
// The first time ffprobe lists for the sound's packets or decoded frames, in milliseconds.
double ffprobe_first_ms(const std::string &path, const char *entry) {
    const std::string out = run_command("ffprobe -v error -select_streams a:0 -show_entries " +
                                        std::string(entry) + " -of csv=p=0 '" + path + "' | head -n 1");
    return std::atof(out.c_str()) * 1000.0;
}
}  // namespace

// The decoder gives nothing for its first superframes: the first samples have the time of the
// packet they came out of, as ffmpeg's first frame has, and each later call's the time after
// the samples before it.
TEST(WmaKit, SamplesHaveTheTimeOfThePacketTheyCameOutOf) {
    for (const char *name :
         {"asf_wma2_stereo.wma", "asf_wma2_mono.wma", "asf_wma1_stereo.wma", "asf_wma1_mono.wma"}) {
        SCOPED_TRACE(name);
        const std::string path = test_media_path(name);
        const double first_frame = ffprobe_first_ms(path, "frame=pts_time");
        const double first_packet = ffprobe_first_ms(path, "packet=pts_time");
        ASSERT_GT(first_frame, first_packet) << "the decoder gives sound from the first packet on";
        Kit kit(read_file_bytes(path));
        ASSERT_EQ(kit.init(), 0);
        std::vector<int16_t> pcm(2 * WMA_PCM_CHANNEL_STRIDE);
        WMAPcmFormat format = kit.format();
        double given_ms = 0;
        for (int call = 0; call < 20; call++) {
            ASSERT_EQ(WMAInstDecode(kit.instance(), &format, pcm.data(), 1500), 0);
            EXPECT_NEAR(kit.instance()->pcm_time_ms, first_frame - first_packet + given_ms, 1.0)
                << "call " << call;
            given_ms += format.f[6] * 1000.0 / format.f[1];
        }
    }
}

TEST(WmaKit, RepeatedDataPacketsAreDecodedOnce) {
    const Bytes file = read_file_bytes(test_media_path("asf_wma2_stereo.wma"));
    const size_t span = header_span(file);
    ASSERT_GT(span, 0u);
    WmaKitStream stream;
    ASSERT_TRUE(wmakit_parse_header(file.data(), span, -1, &stream));
    // Each packet three times over, as the demuxer hands it once per object starting in it.
    Bytes fed(file.begin(), file.begin() + static_cast<long>(span));
    for (size_t at = span; at + stream.packet_size <= file.size(); at += stream.packet_size)
        for (int i = 0; i < 3; i++)
            fed.insert(fed.end(), file.begin() + static_cast<long>(at),
                       file.begin() + static_cast<long>(at + stream.packet_size));
    Kit kit(fed);
    ASSERT_EQ(kit.init(), 0);
    expect_close(kit.decode_all(), reference_samples("asf_wma2_stereo.s16"));
}

TEST(WmaKit, SmallDecodeCallsCarryTheRestOver) {
    Kit kit(read_file_bytes(test_media_path("asf_wma2_mono.wma")));
    ASSERT_EQ(kit.init(), 0);
    std::vector<int16_t> got, pcm(2 * WMA_PCM_CHANNEL_STRIDE);
    WMAPcmFormat format = kit.format();
    while (WMAInstDecode(kit.instance(), &format, pcm.data(), 1000) == 0) {
        ASSERT_LE(format.f[6], 1000);
        got.insert(got.end(), pcm.begin(), pcm.begin() + format.f[6]);
    }
    expect_close(got, reference_samples("asf_wma2_mono.s16"));
}

TEST(WmaKit, InitRefusesWhatItCannotDecode) {
    const Bytes file = read_file_bytes(test_media_path("asf_wma2_stereo.wma"));
    const size_t span = header_span(file);
    ASSERT_GT(span, 0u);
    // The wave format tag of the only stream: its Stream Properties content holds it at 54.
    const uint8_t guid[4] = {0x91, 0x07, 0xDC, 0xB7};
    auto found = std::search(file.begin(), file.begin() + static_cast<long>(span), guid, guid + 4);
    ASSERT_NE(found, file.begin() + static_cast<long>(span));
    const size_t tag_at = static_cast<size_t>(found - file.begin()) + 24 + 54;
    struct Case {
        const char *what;
        Bytes data;
        int stream_number;
    };
    Bytes pro = file, lossless = file, cut = file, not_asf = file;
    pro[tag_at] = 0x62;
    lossless[tag_at] = 0x63;
    cut.resize(span - 1);
    not_asf[0] ^= 0xFF;
    const Case cases[] = {
        {"WMA Pro", pro, -1},     {"WMA Lossless", lossless, -1}, {"header cut short", cut, -1},
        {"not ASF", not_asf, -1}, {"no such stream", file, 9},    {"nothing at all", {}, -1},
    };
    for (const Case &c : cases) {
        Kit kit(c.data, c.stream_number);
        EXPECT_NE(kit.init(), 0) << c.what;
        std::vector<int16_t> pcm(2 * WMA_PCM_CHANNEL_STRIDE);
        WMAPcmFormat format{};
        EXPECT_NE(WMAInstDecode(kit.instance(), &format, pcm.data(), WMA_PCM_CHANNEL_STRIDE), 0) << c.what;
    }
}

// Damaged data packets decode to something or end, never reading out of bounds.
TEST(WmaKit, DamagedPacketsNeverReadOutOfBounds) {
    const Bytes file = read_file_bytes(test_media_path("asf_wma1_mono.wma"));
    const size_t span = header_span(file);
    ASSERT_GT(span, 0u);
    // The library reports each damaged block it meets.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
    uint32_t seed = 7;
    for (int round = 0; round < 40; round++) {
        Bytes damaged = file;
        for (int i = 0; i < 30; i++) {
            seed = seed * 1103515245 + 12345;
            damaged[span + (seed >> 8) % (file.size() - span)] = static_cast<uint8_t>(seed >> 3);
        }
        Kit kit(damaged);
        ASSERT_EQ(kit.init(), 0);
        kit.decode_all();
    }
    av_log_set_level(level);
}

TEST(WmaKitAsf, UnspreadReadsChunksColumnByColumn) {
    // Span 2, 3 chunks of 1 byte: input chunks 0..5 come out as 0 3 1 4 2 5; the tail stays.
    std::vector<uint8_t> object = {0, 1, 2, 3, 4, 5, 6, 7};
    wmakit_unspread(&object, 2, 3, 1);
    EXPECT_EQ(object, (std::vector<uint8_t>{0, 3, 1, 4, 2, 5, 6, 7}));
    std::vector<uint8_t> unchanged = {1, 2, 3};
    wmakit_unspread(&unchanged, 1, 3, 1);
    EXPECT_EQ(unchanged, (std::vector<uint8_t>{1, 2, 3}));
}
