// Fuzz target for the own H.264 decoder's codec-library adapter. The input is an Annex B stream
// (seeds: the tiny stream of tests/media/fuzz.list); its size modulo 4 picks how it reaches the
// adapter:
//   0: packets cut before every four-byte start code, no extradata;
//   1: cut input (the truncated flag), pieces of 1 to 97 bytes;
//   2: an avcC record built from the stream's parameter sets, the other units length-prefixed
//      with 1 to 4 bytes, one packet per four-byte start code;
//   3: the first two bytes give the length of raw extradata that follows (an avcC record when
//      its first byte is 1), the rest as in 0.

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/h264/avc_annexb.h"
#include "decode/codeclib/codeclib.h"
#include "decode/h264_adapter.h"
#include "tests/codecs/h264/avc_writer.h"
#include "tests/fuzz/fuzz_target.h"

std::vector<std::string> fuzz_builtin_seeds() {
    std::string start("\0\0\0\1", 4);
    std::string sets = start + sps_nal(SpsFields{}) + start + pps_nal(PpsFields{});
    std::string record = "\1\x42\xC0\x1E\xFF\xE1";
    std::string sps = sps_nal(SpsFields{}), pps = pps_nal(PpsFields{});
    record += std::string(1, static_cast<char>(sps.size() >> 8)) + static_cast<char>(sps.size()) + sps +
              '\1' + static_cast<char>(pps.size() >> 8) + static_cast<char>(pps.size()) + pps;
    std::string raw = std::string(1, static_cast<char>(record.size() >> 8)) +
                      static_cast<char>(record.size()) + record + std::string("\0\0\0\2\x09\xF0", 6);
    while (raw.size() % 4 != 3) raw += '\0';
    return {sets, sets + "\0", raw};
}

namespace {
using Bytes = std::vector<uint8_t>;

void decode_packet(CodeclibContext *context, const uint8_t *data, size_t size) {
    Bytes packet(data, data + size);
    packet.resize(size + codeclib_input_padding, 0);
    CodeclibFrame frame;
    int got = 0;
    if (codeclib_decode_video(context, &frame, &got, packet.data(), static_cast<int>(size)) >= 0 && got &&
        frame.data[0]) {
        // Touch the picture's corners so that planes smaller than the reported size are caught.
        int w = context->width, h = context->height;
        volatile uint8_t sink = frame.data[0][0] ^ frame.data[0][(h - 1) * frame.linesize[0] + w - 1] ^
                                frame.data[1][(h / 2 - 1) * frame.linesize[1] + w / 2 - 1] ^
                                frame.data[2][(h / 2 - 1) * frame.linesize[2] + w / 2 - 1];
        (void)sink;
    }
}

// Packets that begin at each four-byte start code.
std::vector<std::pair<size_t, size_t>> packets_at_start_codes(const uint8_t *data, size_t size) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t from = 0;
    for (size_t k = 1; k + 3 < size; k++) {
        if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 0 && data[k + 3] == 1) {
            out.emplace_back(from, k - from);
            from = k;
        }
    }
    if (from < size) out.emplace_back(from, size - from);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz_max_input) return 0;
    codeclib_log_set_callback([](void *, int, const char *, va_list) {});
    const int mode = static_cast<int>(size % 4);
    CodeclibContext context;
    std::vector<std::pair<size_t, size_t>> packets;
    std::vector<Bytes> built;
    if (mode == 3 && size >= 2) {
        size_t length = std::min<size_t>(static_cast<size_t>(data[0] << 8 | data[1]), size - 2);
        context.extradata.assign(data + 2, data + 2 + length);
        context.extradata_size = static_cast<int>(length);
        data += 2 + length;
        size -= 2 + length;
    }
    if (mode == 1) {
        context.flags = CODECLIB_FLAG_TRUNCATED;
        const size_t step = 1 + size % 97;
        for (size_t at = 0; at < size; at += step) packets.emplace_back(at, std::min(step, size - at));
    } else if (mode == 2) {
        const int length_size = static_cast<int>(size / 4 % 4) + 1;
        std::string sps, pps;
        for (const auto &[at, length] : packets_at_start_codes(data, size)) {
            Bytes packet;
            avc_for_each_unit(data + at, length, [&](const uint8_t *unit, size_t n) {
                int type = unit[0] & 31;
                if (type == 7 && sps.empty()) sps.assign(reinterpret_cast<const char *>(unit), n);
                if (type == 8 && pps.empty()) pps.assign(reinterpret_cast<const char *>(unit), n);
                for (int i = length_size - 1; i >= 0; i--)
                    packet.push_back(static_cast<uint8_t>(n >> (8 * i)));
                packet.insert(packet.end(), unit, unit + n);
            });
            if (!packet.empty()) built.push_back(packet);
        }
        Bytes record = {1, 66, 0xC0, 30, static_cast<uint8_t>(0xFC | (length_size - 1)), 0xE1};
        for (const std::string *set : {&sps, &pps}) {
            if (set == &pps) record.push_back(1);
            record.push_back(static_cast<uint8_t>(set->size() >> 8));
            record.push_back(static_cast<uint8_t>(set->size()));
            record.insert(record.end(), set->begin(), set->end());
        }
        context.extradata = record;
        context.extradata_size = static_cast<int>(record.size());
    } else {
        packets = packets_at_start_codes(data, size);
    }
    context.extradata.resize(context.extradata.size() + codeclib_input_padding, 0);
    if (codeclib_open(&context, &h264_adapter_codec) == 0) {
        for (const auto &[at, length] : packets) decode_packet(&context, data + at, length);
        for (const Bytes &packet : built) decode_packet(&context, packet.data(), packet.size());
        codeclib_close(&context);
    }
    codeclib_log_set_callback(nullptr);
    return 0;
}
