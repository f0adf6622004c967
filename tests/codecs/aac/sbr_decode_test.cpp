// The own decoder's spectral band replication end to end: LC streams at 24 kHz or below come
// out at twice the rate as faad upsamples them, and HE-AAC streams against ffmpeg's decoding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/aac/facade.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"

namespace aacdec {

namespace {
// Collects what one decoding run gives: the rate and channel count announced at initialisation,
// the number of failed frames, and the interleaved samples of the good ones. decode_adts() and
// decode_track() fill it; the tests shift its samples with aligned() to meet a reference from faad
// or ffmpeg and compare the two by SNR, for HE-AAC also by band energy.
struct SbrDecoded {
    uint32_t rate = 0;
    uint8_t channels = 0;
    int errors = 0;
    std::vector<int16_t> pcm;
};

SbrDecoded decode_adts(const std::vector<uint8_t> &bytes) {
    SbrDecoded out;
    NeAACDecHandle handle = NeAACDecOpen();
    const long used =
        NeAACDecInit(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &out.rate, &out.channels);
    // Decoding starts behind the bytes that initialisation used. A negative result skips the loop,
    // which leaves pcm empty and errors at 0, so the caller has to notice it by the rate or the
    // size.
    size_t at = used < 0 ? bytes.size() : static_cast<size_t>(used);
    while (at < bytes.size()) {
        NeAACDecFrameInfo info;
        auto *pcm = static_cast<int16_t *>(
            NeAACDecDecode(handle, &info, bytes.data() + at, static_cast<uint32_t>(bytes.size() - at)));
        if (info.error) {
            ++out.errors;
        } else {
            // The doubled rate must already be announced at initialisation and hold for each good
            // frame.
            EXPECT_EQ(info.samplerate, out.rate);
            out.pcm.insert(out.pcm.end(), pcm, pcm + info.samples);
        }
        // Without this, a call that consumes nothing would repeat forever. After an error that did
        // consume bytes, decoding goes on with the next frame.
        if (info.bytesconsumed == 0) break;
        at += info.bytesconsumed;
    }
    NeAACDecClose(handle);
    return out;
}

SbrDecoded decode_track(const std::string &path) {
    SbrDecoded out;
    LavfTrack track = lavf_read_track(path, 'a');
    EXPECT_TRUE(track.found) << path;
    NeAACDecHandle handle = NeAACDecOpen();
    // The container's extradata configures the decoder here, and each packet is handed over as one
    // frame, so there is no byte position to follow.
    if (NeAACDecInit2(handle, track.extradata.data(), static_cast<uint32_t>(track.extradata.size()),
                      &out.rate, &out.channels) == 0) {
        for (const std::vector<uint8_t> &packet : track.packets) {
            NeAACDecFrameInfo info;
            auto *pcm = static_cast<int16_t *>(
                NeAACDecDecode(handle, &info, packet.data(), static_cast<uint32_t>(packet.size())));
            if (info.error) {
                ++out.errors;
            } else {
                out.pcm.insert(out.pcm.end(), pcm, pcm + info.samples);
            }
        }
    } else {
        // A refused configuration counts as one error, so a caller that expects none fails.
        ++out.errors;
    }
    NeAACDecClose(handle);
    return out;
}

std::vector<int16_t> faad_decode(const std::string &input) {
    // The output is written beside the input under a fixed name, so the directory must be writable
    // and two runs on the same input must not overlap. The paths go into single quotes and must
    // not contain one.
    const std::string output = input + ".faad.raw";
    EXPECT_EQ(std::system(("faad -q -f 2 -o '" + output + "' '" + input + "' >/dev/null 2>&1").c_str()), 0);
    std::vector<int16_t> pcm = s16_samples(read_file_bytes(output));
    std::remove(output.c_str());
    return pcm;
}

// Energy of the mono sum per third of an octave from `low_hz` up to 0.9 of the Nyquist rate, in
// dB, over Hann-windowed 2048-point blocks.
std::vector<double> band_energies_db(const std::vector<int16_t> &pcm, int channels, double rate,
                                     double low_hz) {
    constexpr int size = 2048;
    std::vector<double> power(size / 2 + 1, 0.0);
    std::vector<std::complex<double>> x(size);
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    // Blocks overlap by half. A tail shorter than a block is left out, and input under 2048 frames
    // leaves all powers at 0.
    for (size_t start = 0; start + size <= frames; start += size / 2) {
        for (int n = 0; n < size; ++n) {
            double v = 0;
            for (int c = 0; c < channels; ++c) v += pcm[(start + static_cast<size_t>(n)) * channels + c];
            x[static_cast<size_t>(n)] = v * (0.5 - 0.5 * std::cos(2 * M_PI * n / size));
        }
        // Bit-reversal permutation that the in-place butterflies below depend on: x[1] trades
        // places with x[1024]. The test i < j keeps a pair from being swapped back.
        for (int i = 1, j = 0; i < size; ++i) {
            int bit = size >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            if (i < j) std::swap(x[static_cast<size_t>(i)], x[static_cast<size_t>(j)]);
        }
        // Radix-2 butterflies, doubling the transform length from 2 to 2048; t steps through the
        // twiddle factors of the current length.
        for (int len = 2; len <= size; len <<= 1) {
            const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
            for (int i = 0; i < size; i += len) {
                std::complex<double> t = 1;
                for (int k = 0; k < len / 2; ++k, t *= w) {
                    const std::complex<double> a = x[static_cast<size_t>(i + k)];
                    const std::complex<double> b = x[static_cast<size_t>(i + k + len / 2)] * t;
                    x[static_cast<size_t>(i + k)] = a + b;
                    x[static_cast<size_t>(i + k + len / 2)] = a - b;
                }
            }
        }
        for (int k = 0; k <= size / 2; ++k)
            power[static_cast<size_t>(k)] += std::norm(x[static_cast<size_t>(k)]);
    }
    std::vector<double> bands;
    // A band is added only if it fits whole below the limit. From 6000 Hz at a rate of 44100 the
    // limit is 19845 Hz, which gives five bands, the last from about 15119 to 19049 Hz.
    for (double lo = low_hz; lo * std::cbrt(2.0) <= 0.9 * rate / 2; lo *= std::cbrt(2.0)) {
        // Keeps the logarithm finite: an empty band comes out at -30 dB.
        double sum = 1e-3;
        for (int k = 0; k <= size / 2; ++k) {
            const double f = k * rate / size;
            if (f >= lo && f < lo * std::cbrt(2.0)) sum += power[static_cast<size_t>(k)];
        }
        bands.push_back(10 * std::log10(sum));
    }
    return bands;
}

// `decoded` moved by `lag` samples (positive: the decoded stream runs late) and cut to the
// reference's length.
std::vector<int16_t> aligned(const std::vector<int16_t> &decoded, long lag, size_t length) {
    std::vector<int16_t> out(length, 0);
    for (size_t i = 0; i < length; ++i) {
        const long at = static_cast<long>(i) + lag;
        // Positions outside the decoded stream stay 0, so a wrong lag shows up as a poor SNR and
        // not as a read out of bounds.
        if (at >= 0 && at < static_cast<long>(decoded.size())) out[i] = decoded[static_cast<size_t>(at)];
    }
    return out;
}
}  // namespace

TEST(SbrDecode, LcStreamsAtOrBelow24kHzComeOutAtTwiceTheRateAsFaadUpsamplesThem) {
    const struct {
        const char *file;
        // The output rate, twice the rate in the file's name.
        uint32_t rate;
        int channels;
    } cases[] = {
        {"aac_mono_8000.aac", 16000, 1},    {"aac_mono_11025.aac", 22050, 1},
        {"aac_mono_12000.aac", 24000, 1},   {"aac_mono_16000.aac", 32000, 1},
        {"aac_mono_22050.aac", 44100, 1},   {"aac_mono_24000.aac", 48000, 1},
        {"aac_stereo_22050.aac", 44100, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = test_media_path(c.file);
        SbrDecoded d = decode_adts(read_file_bytes(path));
        EXPECT_EQ(d.rate, c.rate);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.errors, 0);
        // faad writes two channels for a mono stream, and leaves out the first frame.
        std::vector<int16_t> reference = faad_decode(path);
        if (c.channels == 1) {
            std::vector<int16_t> left;
            // Keeps the even positions, which are the left channel of faad's interleaved pairs.
            for (size_t i = 0; i < reference.size(); i += 2) left.push_back(reference[i]);
            reference = left;
        }
        // A core frame of 1024 samples doubles to 2048 per channel, so 4096 interleaved samples
        // for stereo.
        const size_t frame = 2048 * static_cast<size_t>(c.channels);
        // The sizes must differ by exactly the frame faad leaves out; the same frame is then the
        // lag.
        ASSERT_EQ(d.pcm.size(), reference.size() + frame);
        std::vector<int16_t> decoded = aligned(d.pcm, static_cast<long>(frame), reference.size());
        // Measured: 66 dB and more.
        EXPECT_GE(snr_db(reference, decoded), 60.0);
    }
}

// The HE-AAC streams without parametric stereo, against ffmpeg's float decoding: the lag is the
// priming that ffmpeg trims by the container's edit list; the SNR bars sit a few dB under what
// was measured when they were set.
TEST(SbrDecode, HeAacStreamsMatchFfmpegInTheReplicatedBand) {
    const struct {
        const char *file;
        // Counts both channels, so it has to be even to keep left on left: 9344 is 4672 samples
        // per channel.
        long lag;  // interleaved samples
        // Band energies are compared from here upwards; the SNR covers the whole signal.
        double crossover_hz;
        double min_snr;  // measured - 3 dB or so
    } cases[] = {
        {"al_sbr_cm_48_2.mp4", 0, 6000, 63.0},                            // measured 66.5
        {"tones_dolby_44100_mono_aac_he.m4a", 0, 6000, 68.0},             // 71.7
        {"tones_nero_44100_stereo_aac_he.m4a", 9344, 6000, 72.0},         // 75.7
        {"tones_afconvert_44100_stereo_aac_he.m4a", 8448, 6000, 72.0},    // 75.3
        {"aac_he_sr22k_br64k_1c_16b_libfdk_aac.m4a", 20232, 3000, 41.0},  // 44.9
    };
    int rows = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = shared_media_path(std::string("aac_he/") + c.file);
        // An absent sample skips its row; the test reports itself as skipped if no row ran.
        if (!row_file_present(path)) continue;
        rows++;
        SbrDecoded d = decode_track(path);
        EXPECT_EQ(d.errors, 0);
        // Two channels are expected for the rows named mono as well, and the lags and band sums
        // below rely on that.
        ASSERT_EQ(d.channels, 2);
        std::vector<int16_t> reference = ffmpeg_decode_s16(path);
        // Ensures that each reference sample has a decoded partner after the shift, so no zero
        // filling enters the comparison.
        ASSERT_GE(d.pcm.size(), reference.size() + static_cast<size_t>(c.lag));
        std::vector<int16_t> decoded = aligned(d.pcm, c.lag, reference.size());
        EXPECT_GE(snr_db(reference, decoded), c.min_snr);
        const std::vector<double> ours = band_energies_db(decoded, 2, d.rate, c.crossover_hz);
        const std::vector<double> theirs = band_energies_db(reference, 2, d.rate, c.crossover_hz);
        ASSERT_EQ(ours.size(), theirs.size());
        // With no bands the loop below would pass without comparing anything.
        ASSERT_FALSE(ours.empty());
        for (size_t b = 0; b < ours.size(); ++b) {
            // Bands far below the loudest carry no replicated content worth comparing.
            if (theirs[b] < *std::max_element(theirs.begin(), theirs.end()) - 80) continue;
            EXPECT_NEAR(ours[b], theirs[b], 0.5) << "band " << b;
        }
    }
    if (rows == 0) GTEST_SKIP() << "no shared sample of the table present";
}
}  // namespace aacdec
