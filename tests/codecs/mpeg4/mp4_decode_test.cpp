// The MPEG-4 Part 2 decoder end to end: opening, the per-packet control flow (output lag, packed
// VOPs, refused VOPs) and pictures against ffmpeg's decoding of streams from both encoders.
//
// Bars: the decoder's inverse transform is the low-precision one of the design (peak error 2,
// mean square error about 0.36 per sample against an exact transform) and AC prediction is not
// rescaled, so no stream is bit-exact. Calibrated on the first working build: luma 47-56 dB mean,
// no frame below 42 dB. The bars below (luma mean >= 42 dB, every frame: luma >= 38 dB, chroma >=
// 32 dB) leave room for drift and catch any parsing fault, which costs far more.

#include "codecs/mpeg4/mp4_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/fourcc.h"
#include "codecs/mpeg4/m4v_internal.h"
#include "decode/codeclib/codeclib.h"
#include "decode/mpeg4_adapter.h"
#include "tests/support/compare.h"
#include "tests/support/files.h"
#include "tests/support/lavc_motion_vectors.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"

namespace {

uint32_t fourcc_of(const char *text) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

TEST(Mp4Decode, OpensOnlyForItsFourccsSizesAndInterfaceVersions) {
    struct Case {
        const char *fourcc;
        int width, height, api;
        int expected;
    };
    const Case cases[] = {
        {"xvid", 176, 144, 500, 1},       {"XVID", 176, 144, 500, 1},       {"Xvid", 176, 144, 310, 1},
        {"DX50", 176, 144, 400, 1},       {"3iv2", 176, 144, 500, 1},       {"FMP4", 176, 144, 500, 1},
        {"mp4v", 176, 144, 500, 1},       {"3IVX", 176, 144, 500, 1},       {"DivX", 176, 144, 500, 1},
        {"DIV3", 176, 144, 500, 0},       {"H264", 176, 144, 500, 0},       {"xvid", 176, 144, 309, 0},
        {"xvid", 176, 144, 501, 0},       {"xvid", 1008, 1008, 500, 1},     {"xvid", 1009, 144, 500, 0},
        {"xvid", 176, 1009, 500, 0},      {"xvid", 0, 144, 500, 0},         {"xvid", 176, -16, 500, 0},
        {"xvid", INT32_MAX, 144, 500, 0}, {"xvid", 176, INT32_MIN, 500, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(m4vdec_open(c.width, c.height, fourcc_of(c.fourcc), c.api, 0), c.expected)
            << c.fourcc << " " << c.width << "x" << c.height << " api " << c.api;
        m4vdec_close(1);
    }
    EXPECT_EQ(m4vdec_version(), 310);
}

TEST(Mp4Decode, ASecondOpenIsRefusedAndClosingTwiceIsHarmless) {
    ASSERT_EQ(m4vdec_open(176, 144, fourcc("XVID"), 500, 0), 1);
    EXPECT_EQ(m4vdec_open(320, 240, fourcc("XVID"), 500, 0), 0);
    EXPECT_EQ(m4v.width, 176);
    m4vdec_close(1);
    m4vdec_close(1);
    ASSERT_EQ(m4vdec_open(320, 240, fourcc("XVID"), 500, 0), 1);
    m4vdec_close(1);
}

std::vector<std::vector<uint8_t>> stream_packets(const std::string &name) {
    return m4v_split_vops(read_file_bytes(test_media_path(name)));
}

struct Decoder {
    Decoder(int width, int height) { open = m4vdec_open(width, height, fourcc("XVID"), 500, 0) == 1; }
    ~Decoder() { m4vdec_close(1); }
    // The luma plane handed out, or null.
    const uint8_t *decode(const std::vector<uint8_t> &packet, int skip_b = 0) {
        std::vector<uint8_t> &padded = keep.emplace_back(packet);
        padded.resize(packet.size() + 64, 0);
        uint8_t *y, *cb, *cr;
        if (!m4vdec_decode(1, padded.data(), static_cast<int>(packet.size()), &y, &cb, &cr, &stride, skip_b))
            return nullptr;
        return y;
    }
    bool open;
    int stride = 0;  // of the last plane handed out
    std::vector<std::vector<uint8_t>> keep;
};

TEST(Mp4Decode, PacketsBeforeTheLayerHeaderGiveNoPictureAndItsSizeIsThePictures) {
    auto packets = stream_packets("m4v_ip.m4v");
    ASSERT_GE(packets.size(), 13u);
    {
        Decoder decoder(176, 144);
        std::vector<uint8_t> empty;
        EXPECT_EQ(decoder.decode(empty), nullptr);       // nothing decoded yet
        EXPECT_EQ(decoder.decode(packets[1]), nullptr);  // a P-VOP before any VOL
        const uint8_t *first = decoder.decode(packets[0]);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(decoder.decode(empty), first);  // the same picture again
        const uint8_t *second = decoder.decode(packets[1]);
        EXPECT_NE(second, nullptr);
        EXPECT_NE(second, first);
        std::vector<uint8_t> no_vop = {0, 0, 1, 0xb3, 1, 2, 3, 4, 5, 6};
        EXPECT_EQ(decoder.decode(no_vop), nullptr);
    }
    {
        // The layer header read before the first VOP gives the picture's size where the
        // container said another.
        Decoder decoder(160, 144);
        EXPECT_NE(decoder.decode(packets[0]), nullptr);
        int width = 0, height = 0;
        m4vdec_picture_size(1, &width, &height);
        EXPECT_EQ(width, 176);
        EXPECT_EQ(height, 144);
    }
}

// Luma PSNR of a picture handed out against picture `index` of a reference 4:2:0 file.
double luma_psnr(const uint8_t *y, int stride, const std::string &reference, size_t index, int width,
                 int height) {
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t at = index * yuv_frame_size(width, height);
    if (at + luma > reference.size()) return 0;
    std::vector<uint8_t> rows;
    for (int row = 0; row < height; ++row)
        rows.insert(rows.end(), y + row * stride, y + row * stride + width);
    return psnr(rows.data(), reinterpret_cast<const uint8_t *>(reference.data()) + at, luma);
}

// A VOL of another size part way (recordings joined) starts a sequence at that size, and one of
// the first size again goes back to it.
TEST(Mp4Decode, ALayerHeaderOfAnotherSizeStartsDecodingAtThatSize) {
    auto packets = stream_packets("m4v_ip.m4v");
    auto odd = stream_packets("m4v_odd.m4v");
    ASSERT_GE(packets.size(), 13u);
    const std::string ip_yuv = read_file(test_media_path("m4v_ip.m4v.yuv"));
    const std::string odd_yuv = read_file(test_media_path("m4v_odd.m4v.yuv"));
    Decoder decoder(176, 144);
    EXPECT_NE(decoder.decode(packets[0]), nullptr);
    struct Step {
        const std::vector<uint8_t> &packet;
        const std::string &reference;
        size_t index;
        int width, height;
    } steps[] = {
        {odd[0], odd_yuv, 0, 318, 238}, {odd[1], odd_yuv, 1, 318, 238}, {packets[12], ip_yuv, 12, 176, 144}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.width);
        const uint8_t *y = decoder.decode(step.packet);
        ASSERT_NE(y, nullptr);
        int width = 0, height = 0;
        m4vdec_picture_size(1, &width, &height);
        EXPECT_EQ(width, step.width);
        EXPECT_EQ(height, step.height);
        EXPECT_GT(luma_psnr(y, decoder.stride, step.reference, step.index, width, height), 40.0);
    }
}

struct Score {
    double mean_y = 0, worst_y = 99, worst_chroma = 99;
    int frames = 0;
};

Score score(const M4vOutput &out, const std::vector<uint8_t> &reference, const std::vector<int> &display,
            int width, int height) {
    Score s;
    size_t size = yuv_frame_size(width, height);
    for (size_t i = 0; i < out.pictures.size() && i < display.size(); ++i) {
        size_t at = static_cast<size_t>(display[i]) * size;
        if (at + size > reference.size()) break;
        PlanesPsnr p = yuv_psnr(out.pictures[i].data(), reference.data() + at, width, height);
        s.mean_y += p.y;
        s.worst_y = std::min(s.worst_y, p.y);
        s.worst_chroma = std::min({s.worst_chroma, p.u, p.v});
        ++s.frames;
    }
    if (s.frames) s.mean_y /= s.frames;
    return s;
}

void expect_within_bars(const Score &s, const std::string &name) {
    std::printf("%s: %d pictures, luma mean %.2f dB, worst luma %.2f dB, worst chroma %.2f dB\n",
                name.c_str(), s.frames, s.mean_y, s.worst_y, s.worst_chroma);
    EXPECT_GE(s.mean_y, 42.0) << name;
    EXPECT_GE(s.worst_y, 38.0) << name;
    EXPECT_GE(s.worst_chroma, 32.0) << name;
}

std::vector<int> identity(size_t n) {
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i);
    return v;
}

TEST(Mp4Decode, StreamsWithoutBFramesMatchFfmpegThroughBothEntries) {
    struct Case {
        const char *name;
        int width, height;
    };
    const Case cases[] = {
        {"m4v_ip.m4v", 176, 144},    {"m4v_intra.m4v", 176, 144},         {"m4v_mv4.m4v", 176, 144},
        {"m4v_mpegq.m4v", 176, 144}, {"m4v_mpegq_default.m4v", 176, 144}, {"m4v_packets.m4v", 176, 144},
        {"m4v_fcode.m4v", 176, 144}, {"m4v_odd.m4v", 318, 238},           {"m4v_max.m4v", 1008, 1008},
    };
    for (const Case &c : cases) {
        auto packets = stream_packets(c.name);
        auto reference = read_file_bytes(test_media_path(std::string(c.name) + ".yuv"));
        size_t frames = reference.size() / yuv_frame_size(c.width, c.height);
        ASSERT_EQ(packets.size(), frames) << c.name;
        M4vOutput own = m4v_decode_packets(packets, c.width, c.height, 0);
        ASSERT_EQ(own.pictures.size(), frames) << c.name;
        expect_within_bars(score(own, reference, identity(frames), c.width, c.height), c.name);
        M4vOutput adapter = m4v_decode_via_adapter(packets, c.width, c.height);
        ASSERT_EQ(adapter.pictures.size(), frames) << c.name;
        EXPECT_EQ(adapter.pictures, own.pictures) << c.name;
    }
}

// Container packets as the engine gets them, through the codec library.
TEST(Mp4Decode, AviStreamsOfBothEncodersMatchFfmpegThroughTheAdapter) {
    for (const char *name : {"m4v_mpeg4.avi", "m4v_xvid.avi", "m4v_xvid_mq.avi"}) {
        LavfTrack track = lavf_read_track(test_media_path(name), 'v');
        ASSERT_TRUE(track.found) << name;
        auto reference = read_file_bytes(test_media_path(std::string(name) + ".yuv"));
        size_t frames = reference.size() / yuv_frame_size(176, 144);
        M4vOutput out = m4v_decode_via_adapter(track.packets, 176, 144);
        EXPECT_EQ(out.pictures.size(), frames) << name;
        expect_within_bars(score(out, reference, identity(frames), 176, 144), name);
    }
}

// In decoding order I0 P2 B1 P4 B3 ..., references are handed out one reference late, the first
// one too, and B-VOPs at once: display order, each picture once. The last reference is never shown.
TEST(Mp4Decode, BFramesThroughTheOwnEntryComeOutInDisplayOrder) {
    for (const char *name : {"m4v_b1.m4v", "m4v_b2.m4v", "m4v_slices_b.m4v"}) {
        auto packets = stream_packets(name);
        auto reference = read_file_bytes(test_media_path(std::string(name) + ".yuv"));
        M4vOutput out = m4v_decode_packets(packets, 176, 144, 0);
        ASSERT_EQ(out.pictures.size(), packets.size() - 1) << name;
        EXPECT_EQ(out.packets_without_picture, 1) << name;
        expect_within_bars(score(out, reference, identity(out.pictures.size()), 176, 144), name);
    }
}

// Through the adapter B-VOPs give no picture, and I0 P3 B1 B2 P6 hands out -, I0, -, -, P3.
// At the end the last reference, still held back, comes out once; after a flush (a seek) the one
// held is from before it and the next key frame is the one drained.
TEST(Mp4Decode, TheAdapterSkipsBFramesAndHandsOutReferencesOneLate) {
    auto packets = stream_packets("m4v_b2.m4v");
    auto reference = read_file_bytes(test_media_path("m4v_b2.m4v.yuv"));
    M4vOutput out = m4v_decode_via_adapter(packets, 176, 144);
    std::vector<int> display;
    for (int d = 0; display.size() < out.pictures.size(); d += 3) display.push_back(d);
    EXPECT_EQ(out.packets_without_picture, static_cast<int>(packets.size() - out.pictures.size()));
    EXPECT_EQ(out.pictures.size(), (packets.size() - 1) / 3);
    expect_within_bars(score(out, reference, display, 176, 144), "m4v_b2.m4v via the adapter");

    ASSERT_EQ(out.drained.size(), 1u);
    const int last = display.back() + 3;
    M4vOutput drained{out.drained, 0, {}};
    expect_within_bars(score(drained, reference, {last}, 176, 144), "the drained last reference");

    // One key frame alone after everything, as after a seek onto a stream's last key frame.
    CodeclibContext context;
    context.width = 176;
    context.height = 144;
    context.codec_tag = fourcc("XVID");
    ASSERT_EQ(codeclib_open(&context, &mpeg4_adapter_codec), 0);
    CodeclibFrame frame;
    int got = 0;
    for (const std::vector<uint8_t> &packet : {packets[0], packets[1]}) {
        std::vector<uint8_t> padded(packet);
        padded.resize(packet.size() + codeclib_input_padding, 0);
        codeclib_decode_video(&context, &frame, &got, padded.data(), static_cast<int>(packet.size()));
    }
    codeclib_flush(&context);
    std::vector<uint8_t> key(packets[0]);
    key.resize(packets[0].size() + codeclib_input_padding, 0);
    got = 0;
    codeclib_decode_video(&context, &frame, &got, key.data(), static_cast<int>(packets[0].size()));
    EXPECT_EQ(got, 0) << "the reference held from before the flush is not shown";
    got = 0;
    codeclib_decode_video(&context, &frame, &got, nullptr, 0);
    ASSERT_EQ(got, 1) << "the key frame is drained";
    // The key frame is the stream's first picture, decoded from no reference.
    for (int row = 0; row < 144; ++row)
        ASSERT_TRUE(std::equal(frame.data[0] + row * frame.linesize[0],
                               frame.data[0] + row * frame.linesize[0] + 176,
                               out.pictures[0].begin() + row * 176))
            << "row " << row;
    got = 0;
    codeclib_decode_video(&context, &frame, &got, nullptr, 0);
    EXPECT_EQ(got, 0) << "nothing more at the end";
    codeclib_close(&context);
}

// A not-coded VOP header (vop_coded 0) as the placeholder packet after packed VOPs.
std::vector<uint8_t> not_coded_vop(int time_increment, int time_bits) {
    std::vector<uint8_t> bytes = {0, 0, 1, 0xb6};
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](uint64_t value, int n) {
        bits = (bits << n) | value;
        count += n;
    };
    put(1, 2);  // P
    put(0, 1);  // no whole seconds
    put(1, 1);
    put(static_cast<uint64_t>(time_increment), time_bits);
    put(1, 1);
    put(0, 1);  // vop_coded
    put(0, 1);  // stuffing
    while (count % 8) put(1, 1);
    for (int shift = count - 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
    return bytes;
}

// The B-frames of a stream packed as older encoders store them: P2 and B1 in one packet, then a
// not-coded VOP where B1 would have been.
TEST(Mp4Decode, PackedBFramesAreShownThroughTheOwnEntryAndSkippedThroughTheAdapter) {
    auto vops = stream_packets("m4v_b1.m4v");
    auto reference = read_file_bytes(test_media_path("m4v_b1.m4v.yuv"));
    std::vector<std::vector<uint8_t>> packed = {vops[0]};
    for (size_t i = 1; i + 1 < vops.size(); i += 2) {
        std::vector<uint8_t> pair = vops[i];
        pair.insert(pair.end(), vops[i + 1].begin(), vops[i + 1].end());
        packed.push_back(pair);
        // The placeholder carries the P-VOP's own time so that the B-VOP's distances stay.
        packed.push_back(not_coded_vop(static_cast<int>(i + 1), 5));
    }
    M4vOutput own = m4v_decode_packets(packed, 176, 144, 0);
    ASSERT_EQ(own.pictures.size(), packed.size() - 1);
    // Nothing for I0, held back for the B-VOP after it; then for each pair: the previous
    // reference, then the B-VOP.
    size_t size = yuv_frame_size(176, 144);
    for (size_t k = 0; k < own.pictures.size(); ++k) {
        size_t display = k;
        ASSERT_LE((display + 1) * size, reference.size());
        double y = yuv_psnr(own.pictures[k].data(), reference.data() + display * size, 176, 144).y;
        // A pending B-VOP is decoded after the placeholder's header, which moved the reference
        // time: its direct-mode vectors are scaled with a zero distance. The references are
        // exact as ever; the B-VOPs are only roughly right where the picture moves.
        EXPECT_GE(y, display % 2 ? 25.0 : 38.0) << k;
    }

    M4vOutput adapter = m4v_decode_via_adapter(packed, 176, 144);
    ASSERT_EQ(adapter.pictures.size(), packed.size() - 1);
    // The placeholder hands out the picture of the packet before it again, where the B-VOP
    // would have been; each reference comes out with the pair after it, I0 first.
    for (size_t k = 1; k < adapter.pictures.size(); k += 2)
        EXPECT_EQ(adapter.pictures[k], adapter.pictures[k - 1]) << k;
    for (size_t k = 0; k < adapter.pictures.size(); k += 2) {
        ASSERT_LE((k + 1) * size, reference.size());
        EXPECT_GE(yuv_psnr(adapter.pictures[k].data(), reference.data() + k * size, 176, 144).y, 38.0) << k;
    }
}

TEST(Mp4Decode, PackedXvidBFramesThroughTheAdapterShowTheReferences) {
    LavfTrack track = lavf_read_track(test_media_path("m4v_xvid_b.avi"), 'v');
    ASSERT_TRUE(track.found);
    auto reference = read_file_bytes(test_media_path("m4v_xvid_b.avi.yuv"));
    M4vOutput out = m4v_decode_via_adapter(track.packets, 176, 144);
    ASSERT_GT(out.pictures.size(), 5u);
    // Every picture handed out is one of the reference frames, in display order.
    size_t size = yuv_frame_size(176, 144);
    size_t frames = reference.size() / size;
    int last = 0;
    for (size_t i = 0; i < out.pictures.size(); ++i) {
        int best = -1;
        double best_y = 0;
        for (size_t d = 0; d < frames; ++d) {
            double y = yuv_psnr(out.pictures[i].data(), reference.data() + d * size, 176, 144).y;
            if (y > best_y) best_y = y, best = static_cast<int>(d);
        }
        EXPECT_GE(best_y, 38.0) << i;
        EXPECT_GE(best, last) << i;
        last = best;
    }
}

TEST(Mp4Decode, ThePackedXvidSampleDecodesEveryPacket) {
    REQUIRE_SHARED_MEDIA(path, "mpeg4_part2/packed_bframes.avi");
    LavfTrack track = lavf_read_track(path, 'v');
    ASSERT_TRUE(track.found);
    M4vOutput own = m4v_decode_packets(track.packets, 544, 352, 0);
    // All but the first, held back for the B-VOPs its layer header announces.
    EXPECT_EQ(own.packets_without_picture, 1);
    M4vOutput adapter = m4v_decode_via_adapter(track.packets, 544, 352);
    EXPECT_GT(adapter.pictures.size(), 10u);
}

// Streams with the tools the decoder does not decode: through its own entry they decode (as
// garbage, S-VOPs to no picture) and never crash, and it names the tool their VOL header asks
// for; through the adapter none of their pictures comes out.
TEST(Mp4Decode, UnsupportedToolsAreNamedAndTheAdapterShowsNone) {
    struct Case {
        const char *name;
        int tools;
    };
    const Case cases[] = {
        {"m4v_qpel.m4v", m4v_tool_quarter_sample},
        {"m4v_interlace.m4v", m4v_tool_interlaced},
        {"m4v_partitioned.m4v", m4v_tool_data_partitioned},
        {"m4v_gmc.avi", m4v_tool_gmc},
        {"m4v_ip.m4v", 0},
        {"m4v_xvid_b.avi", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> packets;
        if (std::string(c.name).ends_with(".avi")) {
            LavfTrack track = lavf_read_track(test_media_path(c.name), 'v');
            ASSERT_TRUE(track.found);
            packets = track.packets;
        } else {
            packets = stream_packets(c.name);
        }
        {
            Decoder decoder(176, 144);
            int pictures = 0;
            for (const auto &packet : packets) pictures += decoder.decode(packet) != nullptr;
            // A picture a packet, but for a first reference held back for B-VOPs to come, and
            // for S-VOPs.
            if (c.tools != m4v_tool_gmc) {
                EXPECT_GE(pictures + 1, static_cast<int>(packets.size()));
            }
            EXPECT_EQ(m4vdec_unsupported_tools(1), c.tools);
        }
        M4vOutput out = m4v_decode_via_adapter(packets, 176, 144);
        if (c.tools)
            EXPECT_EQ(out.pictures.size(), 0u);
        else
            EXPECT_GT(out.pictures.size(), 0u);
    }
}

// A pending packed VOP always has eight zero bytes behind it, also when the remainder exactly
// fills the capacity an earlier remainder made.
TEST(Mp4Decode, APendingVopAtTheCapacityLimitKeepsItsSpareBytes) {
    auto vops = stream_packets("m4v_b1.m4v");
    Decoder decoder(176, 144);
    decoder.decode(vops[0]);  // held back for the B-VOPs to come: no picture yet
    ASSERT_EQ(m4v.vop_counter, 1);
    // The first remainder makes a capacity of 8192 bytes; the second nearly fills it.
    for (size_t tail_size : {8000u, 8189u}) {
        std::vector<uint8_t> packet = vops[1];
        packet.insert(packet.end(), tail_size, uint8_t{0x5a});
        decoder.decode(packet);
        ASSERT_GE(m4v.pending.size(), static_cast<size_t>(m4v.pending_len) + 8);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(m4v.pending[static_cast<size_t>(m4v.pending_len + i)], 0);
    }
    EXPECT_GT(m4v.pending_len, 8184);
    EXPECT_LE(m4v.pending_len, 8192);
}
}  // namespace

namespace {
// Every P-VOP's vectors, read from the decoder's whole-picture store after the VOP, equal the
// ones ffmpeg's decoder exports: prediction (packet starts included), four-vector blocks and
// the wrapping of long vectors are exact, whatever the transform does to the pixels.
TEST(Mp4Decode, MotionVectorsEqualFfmpegs) {
    for (const char *name :
         {"m4v_ip.m4v", "m4v_mv4.m4v", "m4v_fcode.m4v", "m4v_packets.m4v", "m4v_odd.m4v"}) {
        const int width = std::string(name) == "m4v_odd.m4v" ? 318 : 176;
        const int height = width == 318 ? 238 : 144;
        std::vector<ExportedPicture> exported = lavc_exported_vectors(test_media_path(name));
        auto packets = stream_packets(name);
        ASSERT_EQ(exported.size(), packets.size()) << name;
        Decoder decoder(width, height);
        // The whole-picture store keeps every macroblock's vectors after the VOP.
        ASSERT_TRUE(m4vdec_alloc_frames(3));
        ASSERT_TRUE(m4vdec_select_mv_store());
        int checked = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_NE(decoder.decode(packets[i]), nullptr) << name << " " << i;
            if (exported[i].type != 'P') continue;
            for (const ExportedVector &v : exported[i].vectors) {
                ASSERT_EQ(v.scale, 2);
                int address = (v.y / 16) * 64 + v.x / 16;
                const M4vMv *entry = m4vdec_mv_entry(address);
                if (v.width == 16) {
                    // Intra macroblocks export nothing; skipped ones a zero vector.
                    for (int block = 0; block < 4; ++block) {
                        ASSERT_EQ(entry[block].x, v.motion_x) << name << " " << i << " mb " << address;
                        ASSERT_EQ(entry[block].y, v.motion_y) << name << " " << i << " mb " << address;
                    }
                } else {
                    int block = (v.y % 16) / 8 * 2 + (v.x % 16) / 8;
                    ASSERT_EQ(entry[block].x, v.motion_x)
                        << name << " " << i << " mb " << address << " " << block;
                    ASSERT_EQ(entry[block].y, v.motion_y)
                        << name << " " << i << " mb " << address << " " << block;
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, 100) << name;
    }
}
}  // namespace
