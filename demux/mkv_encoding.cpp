// Matroska content encodings: what the muxer did to a track's frames or to its codec private
// data, undone in the reverse of the order it was done. Header removal (mkvmerge's default for
// years) puts the stripped bytes back; zlib and LZO1X are inflated. bzlib and encryption are not
// undone: such a track is left out and named.

extern "C" {
#include <libavutil/lzo.h>
}
#include <zlib.h>

#include <algorithm>
#include <string>

#include "demux/mkv.h"

namespace {
enum : uint32_t {
    ALGO_ZLIB = 0,
    ALGO_BZLIB = 1,
    ALGO_LZO1X = 2,
    ALGO_HEADER_REMOVAL = 3,
};
constexpr uint32_t type_compression = 0;
constexpr uint32_t type_encryption = 1;

// Output of an LZO1X frame, doubling the room until it fits; the room it ends in is what it
// unpacked.
MkvRestore lzo_unpack(const uint8_t *in, size_t in_size, std::vector<uint8_t> *out) {
    uint64_t capacity = std::max<uint64_t>(uint64_t{in_size} * 3, 1);
    for (;;) {
        if (capacity > mkv_unpack_cap) return MKV_RESTORE_PAST_CAP;
        out->assign(capacity + 12, 0);
        int out_left = static_cast<int>(capacity);
        int in_left = static_cast<int>(in_size);
        int result = av_lzo1x_decode(out->data(), &out_left, in, &in_left);
        if (result == 0) {
            out->resize(capacity - static_cast<uint64_t>(out_left));
            return MKV_RESTORED;
        }
        if (!(result & AV_LZO_OUTPUT_FULL)) return MKV_RESTORE_DAMAGED;
        capacity *= 2;
    }
}

// A zlib stream inflated whole; *out keeps what was inflated, also when it fails.
MkvRestore zlib_unpack(const uint8_t *in, size_t in_size, std::vector<uint8_t> *out) {
    if (in_size > mkv_unpack_cap) return MKV_RESTORE_PAST_CAP;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return MKV_RESTORE_DAMAGED;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = static_cast<uInt>(in_size);
    out->assign(std::min<size_t>(std::max<size_t>(in_size * 3, 64), mkv_unpack_cap), 0);
    size_t produced = 0;
    MkvRestore answer = MKV_RESTORE_DAMAGED;
    for (;;) {
        z.next_out = out->data() + produced;
        z.avail_out = static_cast<uInt>(out->size() - produced);
        const int result = inflate(&z, Z_NO_FLUSH);
        produced = out->size() - z.avail_out;
        if (result == Z_STREAM_END) {
            answer = MKV_RESTORED;
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) break;
        if (z.avail_out != 0) break;  // all the input taken and no end: cut short
        if (out->size() >= mkv_unpack_cap) {
            answer = MKV_RESTORE_PAST_CAP;
            break;
        }
        // Up to the cap itself: a frame that unpacks to less than it is restored.
        out->resize(std::min<size_t>(out->size() * 2, mkv_unpack_cap));
    }
    inflateEnd(&z);
    out->resize(produced);
    return answer;
}

bool applies(const MkvEncoding &encoding, uint32_t scope) {
    return (encoding.scope & scope) != 0;
}

// Undoes one encoding.
MkvRestore undo(const MkvEncoding &encoding, const uint8_t *in, size_t in_size, std::vector<uint8_t> *out) {
    switch (encoding.compression_algorithm) {
        case ALGO_ZLIB:
            return zlib_unpack(in, in_size, out);
        case ALGO_LZO1X:
            return lzo_unpack(in, in_size, out);
        case ALGO_HEADER_REMOVAL:
            out->assign(encoding.compression_settings.begin(), encoding.compression_settings.end());
            out->insert(out->end(), in, in + in_size);
            return MKV_RESTORED;
        default:
            return MKV_RESTORE_DAMAGED;
    }
}
}  // namespace

std::string mkv_encoding_not_undone(const MkvTrack *track) {
    for (const MkvEncoding &encoding : track->encodings) {
        if (!applies(encoding, MKV_SCOPE_FRAMES | MKV_SCOPE_PRIVATE)) continue;
        if (encoding.type == type_encryption) return "is encrypted";
        if (encoding.type != type_compression)
            return "has a content encoding of type " + std::to_string(encoding.type) +
                   ", which is not undone";
        switch (encoding.compression_algorithm) {
            case ALGO_ZLIB:
            case ALGO_LZO1X:
            case ALGO_HEADER_REMOVAL:
                break;
            case ALGO_BZLIB:
                return "is compressed with bzlib, which is not undone";
            default:
                return "is compressed with algorithm " + std::to_string(encoding.compression_algorithm) +
                       ", which is not undone";
        }
    }
    return "";
}

MkvRestore mkv_decode_content(MkvTrack *track, uint32_t scope, const uint8_t **data, size_t *size,
                              std::vector<uint8_t> *buffer) {
    // The encodings are sorted by the order they were applied in: the last is undone first.
    uint64_t inflated = 0;
    for (auto encoding = track->encodings.rbegin(); encoding != track->encodings.rend(); ++encoding) {
        if (!applies(*encoding, scope)) continue;
        std::vector<uint8_t> next;
        const MkvRestore answer = undo(*encoding, *data, *size, &next);
        inflated += next.size();
        if (answer != MKV_RESTORED) {
            track->unpacked_in_vain += inflated;
            return answer;
        }
        buffer->swap(next);
        *data = buffer->data();
        *size = buffer->size();
    }
    return MKV_RESTORED;
}

std::string mkv_unpack_cap_text() {
    return std::to_string(mkv_unpack_cap >> 20) + " MB";
}

bool mkv_decode_private(MkvTrack *track) {
    const uint8_t *data = track->private_data.data();
    size_t size = track->private_data.size();
    std::vector<uint8_t> buffer;
    if (mkv_decode_content(track, MKV_SCOPE_PRIVATE, &data, &size, &buffer) != MKV_RESTORED) return false;
    if (data == buffer.data()) track->private_data = std::move(buffer);
    return true;
}
