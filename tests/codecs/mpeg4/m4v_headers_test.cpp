// The MPEG-4 Part 2 decoder's bit reader and its VOL, VOP and video packet headers, against the
// settings the encoders were given.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/fourcc.h"
#include "codecs/mpeg4/m4v_internal.h"
#include "codecs/mpeg4/mp4_decode.h"
#include "tests/support/files.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/m4v_streams.h"
#include "tests/support/media.h"

namespace {

TEST(M4vBits, ReadsZerosPastTheSpareBytesAndReportsTheEndLikeAByteFetchingReader) {
    std::vector<uint8_t> data(4 + 8, 0xff);  // 4 bytes of data, 8 spare ones the caller owns
    data[3] = 0x81;
    M4vBitReader bits;
    bits.start(data.data(), 4);
    EXPECT_EQ(bits.get(24), 0xffffffu >> 0);
    EXPECT_EQ(bits.to_boundary(), 8);
    EXPECT_EQ(bits.get(1), 1u);
    EXPECT_EQ(bits.to_boundary(), 7);
    EXPECT_EQ(bits.byte_position(), 4);
    EXPECT_FALSE(bits.at_end());
    bits.restart_at_byte(6);
    EXPECT_TRUE(bits.at_end());  // four bytes ahead reach data + length + 6
    bits.restart_at_byte(5);
    EXPECT_FALSE(bits.at_end());
    // The spare bytes are read as they are; beyond them only zeros.
    bits.restart_at_byte(10);
    EXPECT_EQ(bits.get(16), 0xffffu);
    EXPECT_EQ(bits.get(32), 0u);
    bits.restart_at_byte(1000000);
    EXPECT_EQ(bits.get(32), 0u);
}

TEST(M4vHeaders, FieldLengthsFollowTheirRanges) {
    const std::pair<int, int> time_bits[] = {{0, 1}, {1, 1}, {2, 1}, {25, 5}, {30000, 15}, {65535, 16}};
    for (auto [resolution, bits] : time_bits) EXPECT_EQ(m4vdec_time_bits_for(resolution), bits) << resolution;
    struct Size {
        int width, height, bits;
    };
    for (Size s :
         {Size{352, 288, 9}, Size{256, 256, 8}, Size{272, 256, 9}, Size{16, 16, 1}, Size{1008, 1008, 12}})
        EXPECT_EQ(m4vdec_mb_number_bits(((s.width + 15) / 16) * ((s.height + 15) / 16)), s.bits) << s.width;
}

TEST(M4vHeaders, AMatrixListEndsAtZeroAndRepeatsItsLastValue) {
    struct Case {
        std::vector<uint8_t> bytes;
        int position0, position1, others;
    };
    const Case cases[] = {
        {{20, 30, 0}, 20, 30, 30},
        {{0}, 0, 0, 0},
        {{9}, 9, 9, 9},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> data = c.bytes;
        data.resize(data.size() + 80, 0);
        m4v.bits.start(data.data(), static_cast<int64_t>(c.bytes.size()));
        uint8_t matrix[64];
        std::fill(std::begin(matrix), std::end(matrix), uint8_t{99});
        m4vdec_read_matrix(m4v.bits, matrix);
        EXPECT_EQ(matrix[m4vdec_scan_zigzag[0]], c.position0);
        EXPECT_EQ(matrix[m4vdec_scan_zigzag[1]], c.position1);
        for (int i = 2; i < 64; ++i) EXPECT_EQ(matrix[m4vdec_scan_zigzag[i]], c.others) << i;
    }
}

TEST(M4vHeaders, ScansArePermutationsWithTheirKnownStarts) {
    for (const uint8_t *scan : {m4vdec_scan_zigzag, m4vdec_scan_alt_h, m4vdec_scan_alt_v}) {
        std::vector<bool> seen(64);
        for (int i = 0; i < 64; ++i) seen[scan[i]] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 64);
    }
    const uint8_t zigzag[] = {0, 1, 8, 16, 9, 2}, alt_h[] = {0, 1, 2, 3, 8, 9, 16, 17},
                  alt_v[] = {0, 8, 16, 24, 1, 9, 2, 10};
    EXPECT_TRUE(std::equal(std::begin(zigzag), std::end(zigzag), m4vdec_scan_zigzag));
    EXPECT_TRUE(std::equal(std::begin(alt_h), std::end(alt_h), m4vdec_scan_alt_h));
    EXPECT_TRUE(std::equal(std::begin(alt_v), std::end(alt_v), m4vdec_scan_alt_v));
}

// Everything the headers of one stream said, VOP by VOP.
struct StreamHeaders {
    bool vol_accepted = false;
    int verid = 0, time_bits = 0, quant_type = 0, interlaced = 0, has_b_frames = 0, sprite_enable = 0;
    std::vector<uint8_t> intra_matrix, inter_matrix;
    std::string types;          // one letter per VOP: I, P, B, S, or N when not coded
    std::vector<int> rounding;  // of the coded P-VOPs
    int max_fcode = 0;
};

StreamHeaders read_headers(const std::vector<std::vector<uint8_t>> &packets, int width, int height) {
    StreamHeaders h;
    if (!m4vdec_open(width, height, fourcc("XVID"), 500, 0)) return h;
    for (const std::vector<uint8_t> &packet : packets) {
        std::vector<uint8_t> padded(packet);
        padded.resize(packet.size() + 64, 0);
        M4vBitReader &bits = m4v.bits;
        bits.start(padded.data(), static_cast<int64_t>(packet.size()));
        for (int64_t byte = 0; byte + 4 <= bits.length; ++byte) {
            bits.restart_at_byte(byte);
            uint32_t code = bits.show(32);
            if (code >= 0x120 && code <= 0x12f) {
                m4vdec_parse_vol();
            } else if (code == 0x1b6) {
                int type = 0;
                m4vdec_parse_vop_header(&type);
                h.types += "IPBSN"[type];
                if (type == M4V_P) h.rounding.push_back(m4v.rounding);
                if (type == M4V_P || type == M4V_B) h.max_fcode = std::max(h.max_fcode, m4v.fcode_forward);
            }
        }
    }
    h.vol_accepted = m4v.vol_accepted;
    h.verid = m4v.verid;
    h.time_bits = m4v.time_bits;
    h.quant_type = m4v.quant_type;
    h.interlaced = m4v.interlaced;
    h.has_b_frames = m4v.has_b_frames;
    h.sprite_enable = m4v.sprite_enable;
    h.intra_matrix.assign(m4v.intra_matrix, m4v.intra_matrix + 64);
    h.inter_matrix.assign(m4v.inter_matrix, m4v.inter_matrix + 64);
    m4vdec_close(1);
    return h;
}

std::string repeat_gop(int frames, int gop) {
    std::string s;
    for (int i = 0; i < frames; ++i) s += i % gop ? 'P' : 'I';
    return s;
}

TEST(M4vHeaders, GeneratedStreamsParseToTheirEncoderSettings) {
    struct Case {
        const char *name;
        int width, height;
        std::string types;
        int quant_type, has_b_frames, interlaced;
    };
    const Case cases[] = {
        {"m4v_ip.m4v", 176, 144, repeat_gop(25, 12), 0, 0, 0},
        {"m4v_intra.m4v", 176, 144, repeat_gop(10, 1), 0, 0, 0},
        {"m4v_mv4.m4v", 176, 144, repeat_gop(25, 12), 0, 0, 0},
        {"m4v_mpegq.m4v", 176, 144, repeat_gop(25, 12), 1, 0, 0},
        {"m4v_packets.m4v", 176, 144, repeat_gop(25, 12), 0, 0, 0},
        {"m4v_b1.m4v", 176, 144, "IPBPBPBPBPBPBPBPBPBPBPBPB", 0, 1, 0},
        {"m4v_b2.m4v", 176, 144, "IPBBPBBPBBPBBPBBPBBPBBPBB", 0, 1, 0},
        {"m4v_odd.m4v", 318, 238, repeat_gop(13, 12), 0, 0, 0},
        {"m4v_interlace.m4v", 176, 144, repeat_gop(10, 12), 0, 0, 1},
    };
    for (const Case &c : cases) {
        StreamHeaders h =
            read_headers(m4v_split_vops(read_file_bytes(test_media_path(c.name))), c.width, c.height);
        EXPECT_TRUE(h.vol_accepted) << c.name;
        EXPECT_EQ(h.time_bits, 5) << c.name;  // 25 ticks a second
        EXPECT_EQ(h.types, c.types) << c.name;
        EXPECT_EQ(h.quant_type, c.quant_type) << c.name;
        EXPECT_EQ(h.has_b_frames, c.has_b_frames) << c.name;
        EXPECT_EQ(h.interlaced, c.interlaced) << c.name;
    }
    // The matrices given to the encoder, in natural order: 8 + i / 2 intra, 16 + i % 8 inter.
    StreamHeaders m =
        read_headers(m4v_split_vops(read_file_bytes(test_media_path("m4v_mpegq.m4v"))), 176, 144);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(m.intra_matrix[i], 8 + i / 2) << i;
        EXPECT_EQ(m.inter_matrix[i], 16 + i % 8) << i;
    }
    StreamHeaders d =
        read_headers(m4v_split_vops(read_file_bytes(test_media_path("m4v_mpegq_default.m4v"))), 176, 144);
    EXPECT_EQ(d.quant_type, 1);
    EXPECT_TRUE(std::equal(d.intra_matrix.begin(), d.intra_matrix.end(), m4vdec_default_intra_matrix));
    EXPECT_TRUE(std::equal(d.inter_matrix.begin(), d.inter_matrix.end(), m4vdec_default_inter_matrix));
    // Scrolled content with a wide search range needs longer vectors.
    StreamHeaders f =
        read_headers(m4v_split_vops(read_file_bytes(test_media_path("m4v_fcode.m4v"))), 176, 144);
    EXPECT_GE(f.max_fcode, 2);
    StreamHeaders small =
        read_headers(m4v_split_vops(read_file_bytes(test_media_path("m4v_ip.m4v"))), 176, 144);
    EXPECT_EQ(small.max_fcode, 1);
}

TEST(M4vHeaders, XvidStreamsParseToTheirEncoderSettings) {
    struct Case {
        const char *name;
        int quant_type, sprite_enable;
        const char *letters;  // VOP types that must occur
    };
    const Case cases[] = {
        {"m4v_xvid.avi", 0, 0, "IP"},
        {"m4v_xvid_mq.avi", 1, 0, "IP"},
        {"m4v_xvid_b.avi", 0, 0, "IPBN"},
        {"m4v_gmc.avi", 0, 2, "IS"},
    };
    for (const Case &c : cases) {
        LavfTrack track = lavf_read_track(test_media_path(c.name), 'v');
        ASSERT_TRUE(track.found) << c.name;
        StreamHeaders h = read_headers(track.packets, 176, 144);
        EXPECT_TRUE(h.vol_accepted) << c.name;
        EXPECT_EQ(h.quant_type, c.quant_type) << c.name;
        EXPECT_EQ(h.sprite_enable, c.sprite_enable) << c.name;
        for (const char *l = c.letters; *l; ++l)
            EXPECT_NE(h.types.find(*l), std::string::npos) << c.name << " " << *l;
        EXPECT_EQ(h.types[0], 'I') << c.name;
    }
}

TEST(M4vHeaders, TheSharedSamplesParseToWhatTheirFilesSay) {
    struct Case {
        const char *name;
        int width, height;
        std::map<char, int> counts;
    };
    const Case cases[] = {
        {"mpeg4_part2/packed_bframes.avi", 544, 352, {{'I', 1}, {'P', 11}, {'B', 8}}},
        {"mpeg4_part2/MPEG4.mp4", 190, 240, {{'B', 0}, {'S', 0}}},
        {"mpeg4_part2/mpeg4-amr_nb.3gp", 176, 144, {{'B', 0}, {'S', 0}}},
    };
    for (const Case &c : cases) {
        std::string path = shared_media_path(c.name);
        if (!file_exists(path)) GTEST_SKIP() << "shared sample not present: " << path;
        LavfTrack track = lavf_read_track(path, 'v');
        ASSERT_TRUE(track.found) << c.name;
        // These containers keep the VOL in their configuration record.
        std::vector<std::vector<uint8_t>> packets = track.packets;
        if (!track.extradata.empty()) packets.insert(packets.begin(), track.extradata);
        StreamHeaders h = read_headers(packets, c.width, c.height);
        EXPECT_TRUE(h.vol_accepted) << c.name;
        // Not-coded VOPs are P-VOPs to ffprobe.
        auto count_of = [&](char letter) {
            return std::count(h.types.begin(), h.types.end(), letter) +
                   (letter == 'P' ? std::count(h.types.begin(), h.types.end(), 'N') : 0);
        };
        for (auto [letter, count] : c.counts)
            EXPECT_EQ(count_of(letter), count) << c.name << " " << letter << " " << h.types;
    }
}

// A P-VOP header with vop_coded 0 still moves the time of the latest reference.
TEST(M4vHeaders, ANotCodedVopStillMovesTheReferenceTime) {
    ASSERT_EQ(m4vdec_open(176, 144, fourcc("XVID"), 500, 0), 1);
    m4v.time_resolution = 25;
    m4v.time_bits = 5;
    m4v.last_ref_time = 3;
    // start code, P, no seconds, marker, time 7, marker, vop_coded 0
    std::vector<uint8_t> data = {0, 0, 1, 0xb6, 0b01010011, 0b11010000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    m4v.bits.start(data.data(), 6);
    int type = -1;
    m4vdec_parse_vop_header(&type);
    EXPECT_EQ(type, M4V_NOT_CODED);
    EXPECT_EQ(m4v.trd, 4);
    EXPECT_EQ(m4v.last_ref_time, 7);
    m4vdec_close(1);
}
}  // namespace

namespace {
// Builds headers bit by bit, most significant bit first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    BitWriter &put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((value >> i) & 1) << (7 - used)));
            ++used;
        }
        return *this;
    }
    // Stuffing to the next byte boundary, then zero padding for the reader.
    std::vector<uint8_t> finish() {
        put(0, 1);
        while (used != 8) put(1, 1);
        std::vector<uint8_t> out = bytes;
        return out;
    }
};

struct VolFields {
    int low_delay = 1;
    int quant_precision = 0;  // 0: not_8_bit clear
    int width = 176, height = 144;
};

std::vector<uint8_t> vol(const VolFields &f) {
    BitWriter w;
    w.put(0x120, 32).put(0, 1).put(1, 8).put(0, 1).put(1, 4);
    w.put(1, 1).put(1, 2).put(static_cast<uint32_t>(f.low_delay), 1).put(0, 1);  // control parameters
    w.put(0, 2).put(1, 1).put(25, 16).put(1, 1).put(0, 1);                       // shape, time
    w.put(1, 1).put(static_cast<uint32_t>(f.width), 13).put(1, 1).put(static_cast<uint32_t>(f.height), 13);
    w.put(1, 1).put(0, 1).put(1, 1).put(0, 1);  // marker, progressive, obmc disabled, no sprite
    if (f.quant_precision)
        w.put(1, 1).put(static_cast<uint32_t>(f.quant_precision), 4).put(8, 4);
    else
        w.put(0, 1);
    w.put(0, 1).put(1, 1).put(0, 1).put(0, 1).put(0, 1);  // H.263 method, tools off
    return w.finish();
}

// A P-VOP header at 25 ticks a second with the given quantiser and forward fcode.
std::vector<uint8_t> p_vop(int time, int quant, int quant_bits, int fcode, int skipped = 1) {
    BitWriter w;
    w.put(0x1b6, 32).put(1, 2).put(0, 1).put(1, 1).put(static_cast<uint32_t>(time), 5).put(1, 1);
    w.put(1, 1)
        .put(0, 1)
        .put(0, 3)
        .put(static_cast<uint32_t>(quant), quant_bits)
        .put(static_cast<uint32_t>(fcode), 3);
    for (int i = 0; i < skipped; ++i) w.put(1, 1);  // not coded
    return w.finish();
}

struct Open176 {
    Open176() { EXPECT_EQ(m4vdec_open(176, 144, fourcc("XVID"), 500, 0), 1); }
    ~Open176() { m4vdec_close(1); }
    int decode(std::vector<uint8_t> packet, int skip_b = 0) {
        size_t length = packet.size();
        packet.resize(length + 64, 0);
        uint8_t *y, *cb, *cr;
        int stride;
        return m4vdec_decode(1, packet.data(), static_cast<int>(length), &y, &cb, &cr, &stride, skip_b);
    }
};

TEST(M4vHeaders, LowDelayInALayerHeaderSetsAndClearsTheBFrameStore) {
    Open176 open;
    open.decode(vol({.low_delay = 0}));
    EXPECT_EQ(m4v.has_b_frames, 1);
    EXPECT_EQ(m4v.frame_count, 3);
    EXPECT_TRUE(m4v.whole_selected);
    open.decode(vol({.low_delay = 1}));
    EXPECT_EQ(m4v.has_b_frames, 0);
    EXPECT_EQ(m4v.frame_count, 3);  // frames stay until close
}

// Quantiser precision and quantiser stay in the standard's ranges, so that dequantisation
// cannot overflow; a VOP with forward fcode 0 has no vector range and is refused.
TEST(M4vHeaders, QuantiserFieldsAreClampedAndFcodeZeroIsRefused) {
    Open176 open;
    auto ip = m4v_split_vops(read_file_bytes(test_media_path("m4v_ip.m4v")));
    ASSERT_EQ(open.decode(ip[0]), 1);
    ASSERT_EQ(open.decode(vol({.quant_precision = 15})), 0);  // no VOP in it
    EXPECT_EQ(m4v.quant_precision, 9);
    struct Case {
        int quant, fcode;
        int decoded, quant_after;
    };
    const Case cases[] = {{0, 1, 1, 1}, {511, 1, 1, 31}, {12, 1, 1, 12}, {12, 0, 0, 12}};
    for (const Case &c : cases) {
        int counter = m4v.vop_counter;
        EXPECT_EQ(open.decode(p_vop(3, c.quant, 9, c.fcode)), c.decoded) << c.quant << " " << c.fcode;
        EXPECT_EQ(m4v.quant, c.quant_after) << c.quant;
        EXPECT_EQ(m4v.vop_counter, counter + c.decoded) << c.quant;
    }
}

// A video packet header: stuffing, a marker of the VOP's length, the macroblock number (7 bits
// for 99 macroblocks), the quantiser and the header extension bit.
TEST(M4vHeaders, VideoPacketHeadersGiveTheirAddressOrEndTheVop) {
    Open176 open;
    struct Case {
        int marker_zeros, number, quant, extension;
        int expected;  // address, or -1 for the address limit
        int quant_after;
    };
    const Case cases[] = {
        {16, 98, 7, 0, 8 * 64 + 10, 7}, {16, 0, 0, 0, 0, 5},
        {16, 99, 7, 0, -1, 7},                                  // past the last macroblock
        {16, 127, 7, 0, -1, 7},         {15, 12, 7, 0, -1, 5},  // marker of another length
        {16, 12, 7, 1, -1, 7},                                  // header extension: not supported
    };
    for (const Case &c : cases) {
        m4v.quant = 5;
        m4v.quant_precision = 5;
        m4v.resync_length = 17;
        m4v.dc_luma[7] = 55;
        BitWriter w;
        w.put(0x7f, 8).put(0, c.marker_zeros).put(1, 1).put(static_cast<uint32_t>(c.number), 7);
        w.put(static_cast<uint32_t>(c.quant), 5).put(static_cast<uint32_t>(c.extension), 1);
        std::vector<uint8_t> data = w.finish();
        data.resize(data.size() + 16, 0);
        m4v.bits.start(data.data(), static_cast<int64_t>(data.size() - 16));
        int address = m4vdec_video_packet_header();
        EXPECT_EQ(address, c.expected < 0 ? m4v.addr_limit : c.expected) << c.number;
        if (c.expected >= 0) {
            EXPECT_EQ(m4v.packet_first_mb, c.expected);
            EXPECT_EQ(m4v.dc_luma[7], 1024);  // predictors reset
        }
        if (c.marker_zeros == 16) {
            EXPECT_EQ(m4v.quant, c.quant_after) << c.number;
        }
    }
}
}  // namespace

namespace {
// A skipped macroblock is copied only when the target frame's old picture is older than the
// macroblock's last change: after an I-VOP and one P-VOP of skipped macroblocks, the next P-VOP
// of skipped macroblocks writes nothing into its target (which holds the I-VOP's picture).
TEST(M4vInter, SkippedMacroblocksAreCopiedOnlyWhereTheTargetIsOlder) {
    Open176 open;
    auto ip = m4v_split_vops(read_file_bytes(test_media_path("m4v_ip.m4v")));
    ASSERT_EQ(open.decode(ip[0]), 1);
    const int s = m4v.stride;
    uint8_t *frame0 = m4v.frames[0].base + 32 * s + 32, *frame1 = m4v.frames[1].base + 32 * s + 32;
    ASSERT_EQ(open.decode(p_vop(1, 5, 5, 1, 99)), 1);  // into frame 1, which held nothing: copies
    EXPECT_EQ(0, std::memcmp(frame0, frame1, 176));
    frame0[0] = static_cast<uint8_t>(frame0[0] ^ 0xff);
    const uint8_t marked = frame0[0];
    ASSERT_EQ(open.decode(p_vop(2, 5, 5, 1, 99)), 1);  // into frame 0: nothing changed since
    EXPECT_EQ(frame0[0], marked);
    EXPECT_EQ(m4v.mb_flags[0] & 0x80, 0x80);
}

// Macroblock counts are 7 bits relative to a base: past 127 VOPs they move down by 120.
TEST(M4vInter, CountsAreRenormalisedPastOneHundredTwentySeven) {
    Open176 open;
    m4v.mb_base = 10;
    m4v.mb_flags[0] = 0x80 | 127;
    m4v.mb_flags[1] = 119;
    m4v.mb_flags[2] = 0x80 | 120;
    m4v.vop_counter = 10 + 127;
    m4vdec_renormalise_counts();
    EXPECT_EQ(m4v.mb_base, 10);
    m4v.vop_counter = 10 + 128;
    m4vdec_renormalise_counts();
    EXPECT_EQ(m4v.mb_base, 130);
    EXPECT_EQ(m4v.mb_flags[0], 0x80 | 7);
    EXPECT_EQ(m4v.mb_flags[1], 0);
    EXPECT_EQ(m4v.mb_flags[2], 0x80 | 0);
}

// Chroma vectors: from one vector the halved value with its low bit set when it was not a
// multiple of 4; from four, the rounded sixteenth of the sum.
TEST(M4vInter, ChromaVectorsRoundAsTheStandardSays) {
    const std::pair<int, int> one[] = {{-1, -1}, {3, 1}, {5, 3}, {2, 1}, {4, 2}, {0, 0}, {-6, -3}};
    for (auto [v, expected] : one) {
        M4vMv c = m4vdec_chroma_mv_one({static_cast<int16_t>(v), 0});
        EXPECT_EQ(c.x, expected) << v;
    }
    const std::pair<int, int> four[] = {{2, 0}, {3, 1}, {13, 1}, {14, 2}, {16, 2}, {-3, -1}, {35, 5}};
    for (auto [sum, expected] : four) {
        M4vMv v[4] = {{static_cast<int16_t>(sum), 0}, {}, {}, {}};
        EXPECT_EQ(m4vdec_chroma_mv_four(v).x, expected) << sum;
    }
}
}  // namespace
