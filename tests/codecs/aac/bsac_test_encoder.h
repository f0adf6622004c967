#pragma once
// A test-only arithmetic encoder for the BSAC decoder, written from the decoder's interval rules:
// a binary decision splits r = range >> 14 into p0 * r for 0 and (16384 - p0) * r above it for 1;
// model symbol s takes [bound[s], bound[s-1]) * r; the range is brought back to 2^29 or more by
// the smallest shift. The low end is kept as a bit string so that carries need no special care.

#include <cstdint>
#include <vector>

#include "codecs/aac/bsac_bitbuf.h"

class BsacTestEncoder {
  public:
    // The code starts with the 30 bits the first decision reads.
    BsacTestEncoder() : low_(30, 0) {}

    int encode_bit(uint32_t p0, int bit) {
        const uint32_t r = range_ >> 14;
        if (bit == 0) {
            range_ = p0 * r;
        } else {
            add(p0 * r);
            range_ = r * (16384 - p0);
        }
        return renormalise();
    }

    int encode_symbol(const uint16_t *bound, int s) {
        const uint32_t r = range_ >> 14;
        const uint32_t top = s == 0 ? 16384 : bound[s - 1];
        add(r * bound[s]);
        range_ = r * (top - bound[s]);
        return renormalise();
    }

    // Code bits after the first 30: what the decisions' results add up to.
    int charged_bits() const { return static_cast<int>(low_.size()) - 30; }
    const std::vector<uint8_t> &bits() const { return low_; }

  private:
    void add(uint32_t v) {
        int carry = 0;
        for (size_t k = 0; k < low_.size(); ++k) {
            if (k >= 32 && carry == 0) break;
            const size_t i = low_.size() - 1 - k;
            const int sum = low_[i] + (k < 32 ? static_cast<int>((v >> k) & 1) : 0) + carry;
            low_[i] = static_cast<uint8_t>(sum & 1);
            carry = sum >> 1;
        }
    }

    int renormalise() {
        if (range_ >= (1u << 29)) return 0;
        int n = 1;
        while ((uint64_t{range_} << n) < (uint64_t{1} << 29)) ++n;
        range_ <<= n;
        low_.insert(low_.end(), static_cast<size_t>(n), 0);
        return n;
    }

    uint32_t range_ = 1u << 30;
    std::vector<uint8_t> low_;
};

// The frame reader over bytes built by a test, `bits` of them valid (all when negative).
struct BsacTestReader {
    bsac_bitbuf buffer;
    bsac_bitstream stream;
    bsac_frame_reader reader;
    explicit BsacTestReader(const std::vector<uint8_t> &bytes, int32_t bits = -1) {
        bsac_bitbuf_create(&buffer, 16384);
        bsac_bitbuf_fill(&buffer, bytes.data(), static_cast<int32_t>(bytes.size()),
                         bits < 0 ? static_cast<int32_t>(bytes.size() * 8) : bits);
        bsac_bitstream_open(&stream, &buffer);
        bsac_frame_start(&reader, &stream);
    }
};
