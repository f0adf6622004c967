// The own H.264 decoder behind its codec-library descriptor: configuration records, the two ways
// of cutting packets into NAL units, cut input, failures and the picture hand-over.

#include "decode/h264_adapter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/h264/avc_annexb.h"
#include "codecs/h264/avc_decoder.h"
#include "decode/codeclib/codeclib.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/support/damaged_input.h"
#include "tests/support/h264_reference.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/media.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The decoder leaves chroma unfiltered; whole pictures compare with FFmpeg's only with it on.
struct ChromaDeblocked {
    ChromaDeblocked() { avcdec_chroma_deblocking = true; }
    ~ChromaDeblocked() { avcdec_chroma_deblocking = false; }
};

std::string logged;
void record_log(void *, int, const char *format, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    logged += line;
}

Bytes padded(const Bytes &data) {
    Bytes out(data);
    out.resize(data.size() + codeclib_input_padding, 0);
    return out;
}

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// An open context on the descriptor; closes it at the end of the test.
struct Adapter {
    CodeclibContext context;
    int opened;
    explicit Adapter(const Bytes &extradata = {}, int flags = 0) {
        logged.clear();
        codeclib_log_set_callback(record_log);
        context.extradata = padded(extradata);
        context.extradata_size = static_cast<int>(extradata.size());
        context.flags = flags;
        opened = codeclib_open(&context, &h264_adapter_codec);
    }
    ~Adapter() {
        codeclib_close(&context);
        codeclib_log_set_callback(nullptr);
    }
    // The decode call's result; got and frame as the decoder left them.
    int decode(const Bytes &packet, CodeclibFrame *frame, int *got) {
        Bytes data = padded(packet);
        return h264_adapter_codec.decode(&context, frame, got, data.data(), static_cast<int>(packet.size()));
    }
};

// The cropped picture the frame shows, planes one after the other.
std::string picture_bytes(const CodeclibFrame &frame, int width, int height) {
    std::string out;
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
        for (int y = 0; y < h; y++)
            out.append(reinterpret_cast<const char *>(frame.data[plane] + y * frame.linesize[plane]),
                       static_cast<size_t>(w));
    }
    return out;
}

std::string reference_frame(const std::string &yuv, int width, int height, size_t index) {
    size_t size = static_cast<size_t>(width * height * 3 / 2);
    return index * size + size <= yuv.size() ? yuv.substr(index * size, size) : std::string();
}

// Annex B units of a file grouped into access units, each a list of units without start code.
std::vector<std::vector<std::string>> access_units(const std::string &stream) {
    std::vector<std::vector<std::string>> out;
    bool slice_seen = false;
    for (const std::string &u : annexb_nal_units(stream)) {
        int type = u[0] & 31;
        bool slice = type == 1 || type == 5;
        bool starts = slice ? (u.size() > 1 && (static_cast<uint8_t>(u[1]) & 0x80)) : type >= 6 && type <= 9;
        if (out.empty() || (starts && slice_seen)) {
            out.emplace_back();
            slice_seen = false;
        }
        out.back().push_back(u);
        slice_seen = slice_seen || slice;
    }
    return out;
}

Bytes length_prefixed(const std::vector<std::string> &units, int length_size) {
    Bytes out;
    for (const std::string &u : units) {
        for (int i = length_size - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(u.size() >> (8 * i)));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

Bytes avcC_record(const std::string &sps, const std::string &pps, int length_size_byte) {
    Bytes out = {1, 66, 0xC0, 30, static_cast<uint8_t>(length_size_byte), 0xE1};
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

const Bytes start_code = {0, 0, 0, 1};

Bytes annexb(const std::vector<std::string> &units) {
    Bytes out;
    for (const std::string &u : units) {
        out.insert(out.end(), start_code.begin(), start_code.end());
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}
}  // namespace

// Packets from the containers' demuxing, in both forms: every packet's picture is FFmpeg's.
TEST(H264Adapter, PacketsOfEitherFormDecodeToFfmpegsPictures) {
    ChromaDeblocked chroma;
    struct Case {
        const char *file, *reference;
        int width, height;  // of the picture shown
    } cases[] = {
        {"h264_p_176.mp4", "h264_p_176.yuv", 176, 144},
        {"h264_p_176.h264", "h264_p_176.yuv", 176, 144},
        // Every packet begins with an access unit delimiter.
        {"h264_aud_176.h264", "h264_aud_176.yuv", 176, 144},
        {"h264_slices_320.h264", "h264_slices_320.yuv", 320, 240},
        // Coded as 160x112: the reported size is the cropped one, the picture top-left in the planes.
        {"h264_crop_150x98.h264", "h264_crop_150x98.yuv", 150, 98},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LavfTrack track = lavf_read_track(test_media_path(c.file), 'v');
        ASSERT_TRUE(track.found);
        // MP4 carries an avcC record; the raw streams may come with their parameter sets as
        // start-code extradata.
        if (std::string(c.file).find(".mp4") != std::string::npos) {
            ASSERT_FALSE(track.extradata.empty());
            EXPECT_EQ(track.extradata[0], 1);
        }
        std::string yuv = read_whole_file(test_media_path(c.reference));
        Adapter adapter(track.extradata);
        ASSERT_EQ(adapter.opened, 0);
        EXPECT_EQ(adapter.context.pix_fmt, CODECLIB_PIX_FMT_YUV420P);
        size_t shown = 0;
        for (const Bytes &packet : track.packets) {
            CodeclibFrame frame;
            int got = 0;
            ASSERT_EQ(adapter.decode(packet, &frame, &got), static_cast<int>(packet.size()));
            ASSERT_EQ(got, 192);
            ASSERT_NE(frame.data[0], nullptr) << "packet " << shown;
            EXPECT_EQ(adapter.context.width, c.width);
            EXPECT_EQ(adapter.context.height, c.height);
            ASSERT_TRUE(picture_bytes(frame, c.width, c.height) ==
                        reference_frame(yuv, c.width, c.height, shown))
                << "picture " << shown;
            shown++;
        }
        EXPECT_EQ(shown * static_cast<size_t>(c.width * c.height * 3 / 2), yuv.size());
    }
}

// NAL lengths of 1 to 4 bytes, as the record's byte 4 says (only its low two bits count), give
// the pictures that the start-code form of the same units gives.
TEST(H264Adapter, NalLengthSizeComesFromTheRecordsLowBits) {
    std::vector<std::vector<std::string>> aus =
        access_units(read_whole_file(test_media_path("h264_tiny_32.h264")));
    ASSERT_GT(aus.size(), 2u);
    std::string sps, pps;
    std::vector<std::vector<std::string>> slices;
    for (const std::vector<std::string> &au : aus) {
        slices.emplace_back();
        for (const std::string &u : au) {
            int type = u[0] & 31;
            if (type == 7) sps = u;
            if (type == 8) pps = u;
            if (type == 1 || type == 5) slices.back().push_back(u);
        }
    }
    ASSERT_FALSE(sps.empty());
    std::vector<std::string> expected;
    {
        Adapter adapter;
        for (const std::vector<std::string> &au : aus) {
            CodeclibFrame frame;
            int got = 0;
            ASSERT_GT(adapter.decode(annexb(au), &frame, &got), 0);
            ASSERT_NE(frame.data[0], nullptr);
            expected.push_back(picture_bytes(frame, 32, 32));
        }
    }
    for (int byte4 : {0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x03}) {
        SCOPED_TRACE(byte4);
        int length_size = (byte4 & 3) + 1;
        Adapter adapter(avcC_record(sps, pps, byte4));
        for (size_t i = 0; i < slices.size(); i++) {
            for (const std::string &u : slices[i]) ASSERT_LT(u.size(), 1ull << (8 * length_size));
            CodeclibFrame frame;
            int got = 0;
            Bytes packet = length_prefixed(slices[i], length_size);
            ASSERT_EQ(adapter.decode(packet, &frame, &got), static_cast<int>(packet.size()));
            ASSERT_NE(frame.data[0], nullptr);
            EXPECT_TRUE(picture_bytes(frame, 32, 32) == expected[i]) << "picture " << i;
        }
    }
}

TEST(H264Adapter, FaultyRecordsAndLengthsFailThePacket) {
    const std::string sps = sps_nal(SpsFields{}), pps = pps_nal(PpsFields{});
    Bytes good = avcC_record(sps, pps, 0xFF);
    Bytes sps_past_end(good.begin(), good.begin() + 8 + static_cast<long>(sps.size()) - 1);
    Bytes no_pps_count(good.begin(), good.begin() + 8 + static_cast<long>(sps.size()));
    SpsFields high;
    high.profile = 100;
    high.cs0 = 0;
    Bytes rejected_sps = avcC_record(sps_nal(high), pps, 0xFF);
    struct Case {
        const char *what;
        Bytes extradata;
        Bytes packet;
        int result;
        const char *log;
    } cases[] = {
        {"a record of six bytes", Bytes{1, 66, 0, 30, 0xFF, 0xE1}, Bytes{0, 0, 0, 1, 9}, -1,
         "avcC too short\n"},
        {"a set running past the record", sps_past_end, Bytes{0, 0, 0, 1, 9}, -1, "avcC too short\n"},
        {"no count of picture parameter sets", no_pps_count, Bytes{0, 0, 0, 1, 9}, -1, "avcC too short\n"},
        {"a set the decoder rejects", rejected_sps, Bytes{0, 0, 0, 1, 9}, -1,
         "Decoding sps 0 from avcC failed\n"},
        {"a unit running past the packet", good, Bytes{0, 0, 0, 9, 9, 0x10}, -1, ""},
        {"a length prefix cut short", good, Bytes{0, 0, 0, 1, 9, 0, 0}, -1, ""},
        {"units of length 0 are skipped", good, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 9}, 9, ""},
        // Start-code extradata that the decoder refuses fails every packet, good or not.
        {"refused start-code extradata", annexb({sps_nal(high), pps}), annexb({sps, pps}), -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Adapter adapter(c.extradata);
        ASSERT_EQ(adapter.opened, 0);
        // A refused record is not read again: every packet fails, with the reason logged once.
        for (int round = 0; round < 2; round++) {
            CodeclibFrame frame;
            frame.linesize[0] = 7;
            int got = 0;
            EXPECT_EQ(adapter.decode(c.packet, &frame, &got), c.result);
            if (c.result < 0) {
                EXPECT_EQ(got, 0);
                EXPECT_EQ(frame.linesize[0], 7);
            }
        }
        EXPECT_EQ(logged, c.log);
    }
}

TEST(H264Adapter, StartCodePacketsBeforeAndWithoutPictures) {
    const std::string sps = sps_nal(SpsFields{}), pps = pps_nal(PpsFields{});
    SpsFields high;
    high.profile = 100;
    high.cs0 = 0;
    struct Case {
        const char *what;
        Bytes packet;
        int result;
    } cases[] = {
        // Parameter sets only: the frame gets no planes yet, the strides of the default size, and
        // no picture is reported.
        {"parameter sets", annexb({sps, pps}), -2},
        {"no start code", Bytes{1, 2, 3, 0, 0, 1}, -2},
        {"a start code in the last three bytes", Bytes{7, 0, 0, 1}, -2},
        // A unit that is neither a slice nor a parameter set may fail without ending the packet.
        {"a delimiter and an SEI first",
         annexb({std::string("\x09\xF0", 2), std::string("\x06\x05", 2), sps, pps}), -2},
        {"a rejected sequence parameter set", annexb({sps_nal(high), pps}), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Adapter adapter;
        CodeclibFrame frame;
        int got = 0;
        int expected = c.result == -2 ? static_cast<int>(c.packet.size()) : -1;
        EXPECT_EQ(adapter.decode(c.packet, &frame, &got), expected);
        if (expected < 0) {
            EXPECT_EQ(got, 0);
            continue;
        }
        EXPECT_EQ(got, 0);
        EXPECT_EQ(frame.data[0], nullptr);
        EXPECT_EQ(frame.linesize[0], 320);
        EXPECT_EQ(frame.linesize[1], 160);
        EXPECT_EQ(frame.linesize[2], 160);
    }
    // An empty packet leaves the frame as it was.
    Adapter adapter;
    CodeclibFrame frame;
    frame.linesize[0] = 7;
    int got = 5;
    EXPECT_EQ(h264_adapter_codec.decode(&adapter.context, &frame, &got, nullptr, 0), 0);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(frame.linesize[0], 7);
}

// A unit that ends with a four-byte start code is cut before its first zero, and escape
// sequences stay in the unit: the pictures are the stream's own.
TEST(H264Adapter, OneBufferOfAWholeStreamGivesItsLastPicture) {
    ChromaDeblocked chroma;
    std::string stream = read_whole_file(test_media_path("h264_p_176.h264"));
    std::string yuv = read_whole_file(test_media_path("h264_p_176.yuv"));
    ASSERT_NE(stream.find(std::string("\0\0\3", 3)), std::string::npos);
    Adapter adapter;
    CodeclibFrame frame;
    int got = 0;
    ASSERT_EQ(adapter.decode(bytes_of(stream), &frame, &got), static_cast<int>(stream.size()));
    size_t frames = yuv.size() / (176 * 144 * 3 / 2);
    EXPECT_TRUE(picture_bytes(frame, 176, 144) == reference_frame(yuv, 176, 144, frames - 1));
}

// Cut input with the truncated flag: the adapter finds the picture ends itself, wherever the
// cuts fall, also right after a slice's NAL header, where the next byte decides.
TEST(H264Adapter, CutInputIsReassembledIntoPictures) {
    ChromaDeblocked chroma;
    std::string stream = read_whole_file(test_media_path("h264_slices_320.h264"));
    std::string yuv = read_whole_file(test_media_path("h264_slices_320.yuv"));
    const size_t frames = yuv.size() / (320 * 240 * 3 / 2);
    std::vector<size_t> after_headers;
    for (size_t k = avc_find_start_code(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), 0);
         k < stream.size();
         k = avc_find_start_code(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), k + 3))
        after_headers.push_back(k + 4);
    struct Case {
        const char *what;
        std::vector<size_t> cuts;
        bool every_picture;  // no piece holds two picture ends
    } cases[] = {{"every 7 bytes", {}, true},
                 {"every 1000 bytes", {}, false},
                 {"after each NAL header", after_headers, true}};
    for (size_t step : {size_t{7}, size_t{1000}}) {
        std::vector<size_t> &cuts = cases[step == 7 ? 0 : 1].cuts;
        for (size_t at = step; at < stream.size(); at += step) cuts.push_back(at);
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.cuts.push_back(stream.size());
        Adapter adapter({}, CODECLIB_FLAG_TRUNCATED);
        size_t from = 0, next_frame = 0, shown = 0;
        for (size_t to : c.cuts) {
            if (to <= from) continue;
            CodeclibFrame frame;
            int got = 0;
            Bytes piece(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
            ASSERT_GE(adapter.decode(piece, &frame, &got), 0);
            from = to;
            if (!got || !frame.data[0]) continue;
            std::string picture = picture_bytes(frame, 320, 240);
            while (next_frame < frames && picture != reference_frame(yuv, 320, 240, next_frame)) next_frame++;
            ASSERT_LT(next_frame, frames) << "picture " << shown << " is no later frame";
            EXPECT_TRUE(!c.every_picture || next_frame == shown) << "picture " << shown;
            next_frame++;
            shown++;
        }
        // The last picture's end is never seen.
        EXPECT_EQ(next_frame, frames - 1);
        if (c.every_picture) {
            EXPECT_EQ(shown, frames - 1);
        }
    }
}
