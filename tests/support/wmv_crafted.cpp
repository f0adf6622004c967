/*
 * Feeds hand-made bytes to the WMV decoder through its input callback. Init serves the extradata
 * as the first unit; decode and start_reader each replace whatever is queued with one unit and
 * rewind. The callback shares `unit` and `offset` with them, and raises the end flag together with
 * the last piece of a unit.
 */
#include "tests/support/wmv_crafted.h"

#include <cstring>

void WmvBitWriter::put(uint32_t value, int n) {
    // Highest bit first: put(5, 3) on an empty writer leaves the byte 0xA0 and `used` at 3. n may
    // be at most 32, the width of the value.
    for (int i = n - 1; i >= 0; --i) {
        if (used == 0) bytes.push_back(0);
        if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
        used = (used + 1) & 7;
    }
}

void WmvBitWriter::put_bits(const std::string &pattern) {
    // Other characters are skipped, so a pattern may group its bits with blanks.
    for (char c : pattern)
        if (c == '0' || c == '1') put(c == '1', 1);
}

namespace {
int32_t crafted_input(int32_t maximum, uint8_t *destination, int32_t *end_flag, void *user) {
    CraftedDecoder *d = static_cast<CraftedDecoder *>(user);
    if (d->unit >= d->units.size()) {
        *end_flag = 1;
        return 0;
    }
    const std::vector<uint8_t> &bytes = d->units[d->unit];
    size_t left = bytes.size() - d->offset;
    size_t n = left < size_t(maximum) ? left : size_t(maximum);
    if (n) std::memcpy(destination, bytes.data() + d->offset, n);
    d->offset += n;
    *end_flag = d->offset == bytes.size() ? 1 : 0;
    // An empty unit ends here too, with 0 bytes and the flag set.
    if (*end_flag) {
        ++d->unit;
        d->offset = 0;
    }
    return int32_t(n);
}
}  // namespace

CraftedDecoder::CraftedDecoder() {
    api->input_callback = crafted_input;
    // The decoder keeps this address, so the object must not move.
    api->input_user = this;
}

CraftedDecoder::~CraftedDecoder() {
    wmvdec_api_destroy(api.get());
}

int CraftedDecoder::init(const char *fourcc, int width, int height, const std::vector<uint8_t> &extradata) {
    units.clear();
    unit = offset = 0;
    if (!extradata.empty()) units.push_back(extradata);
    wmvdec_api_default_memtab(api.get(), height, width);
    api->memtab.entries[0].block = staging;
    api->api_version = wmvdec_api_version_from_fourcc(fourcc);
    api->width = uint16_t(width);
    api->height = uint16_t(height);
    return wmvdec_api_init(api.get());
}

int CraftedDecoder::decode(const std::vector<uint8_t> &packet, uint32_t mode) {
    units.assign(1, packet);
    unit = offset = 0;
    return wmvdec_api_decode(api.get(), mode);
}

void CraftedDecoder::start_reader(const std::vector<uint8_t> &bytes) {
    units.assign(1, bytes);
    unit = offset = 0;
    const uint8_t *buffer = nullptr;
    int32_t length = 0, more = 0;
    wmvdec_api_read_input(api.get(), &buffer, &length, &more);
    wmvdec_bits_init(ctx()->bits, buffer, length, more);
}
