// The AVI chunk index: the "idx1" chunk, or one assembled from the OpenDML super indexes
// ("indx") and the standard index chunks they point to, sorted by position.

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "base/checked.h"
#include "demux/avi.h"
#include "stream/stream.h"

namespace {
constexpr int idx1_entry_size = 16;
constexpr int super_entry_size = 16;
constexpr int super_head_size = 24;
constexpr int std_head_size = 32;
constexpr int std_head_counted = std_head_size - 8;  // the part of the head its size field counts
constexpr int std_entry_size = 8;
// Every index entry of a file together, and the standard indexes all super indexes may name.
constexpr int64_t max_index_entries = max_untrusted_alloc / sizeof(AviIndexEntry);
constexpr int64_t max_super_entries = 1 << 16;

// Whole entries of `entry_size` bytes that the rest of the file can hold, within the cap.
int64_t entries_present(const ByteStream *s, int64_t wanted, int entry_size) {
    int64_t n = std::min<int64_t>(wanted, max_untrusted_alloc / entry_size);
    if (s->end_pos > 0)
        n = std::min<int64_t>(n, std::max<int64_t>(0, s->end_pos - stream_position(s)) / entry_size);
    return n;
}

template <typename T>
bool resize_or_fail(std::vector<T> *v, size_t n) {
    try {
        v->resize(n);
        return true;
    } catch (const std::bad_alloc &) {
        v->clear();
        return false;
    }
}

int64_t super_entries_held(const AviPrivate *priv) {
    int64_t n = 0;
    for (const AviSuperIndex &super : priv->super_indexes) n += static_cast<int64_t>(super.entries.size());
    return n;
}

void drop_odml(AviPrivate *priv) {
    priv->odml = 0;
    priv->index.clear();
    priv->index_count = 0;
}

// Reads the 32-byte head and the entries of the standard index chunk a super index entry names.
// False when the OpenDML indexes are to be abandoned.
bool read_std_index(ByteStream *s, const AviSuperIndexEntry &where, AviStdIndex *std_index, int64_t *total) {
    *std_index = AviStdIndex{};
    if (where.position > static_cast<uint64_t>(INT64_MAX)) return false;
    if (!stream_move_to(s, static_cast<int64_t>(where.position))) return false;
    uint8_t head[std_head_size];
    if (stream_get_bytes(s, head, std_head_size) != std_head_size) return false;
    std_index->id = read_le32(head);
    std_index->size = read_le32(head + 4);
    std_index->longs_per_entry = static_cast<uint16_t>(head[8] | head[9] << 8);
    std_index->subtype = head[10];
    std_index->type = head[11];
    std_index->entries_in_use = read_le32(head + 12);
    std_index->chunk_id = read_le32(head + 16);
    std_index->base_offset = read_le32(head + 20) | static_cast<uint64_t>(read_le32(head + 24)) << 32;
    std_index->reserved = 0;
    if (std_index->entries_in_use == 0) return false;
    // The chunk's own size bounds its entries; a count beyond it is not an index.
    int64_t room =
        std_index->size >= std_head_counted ? (std_index->size - std_head_counted) / std_entry_size : 0;
    if (std_index->entries_in_use > room) return false;

    int64_t n = entries_present(s, std_index->entries_in_use, std_entry_size);
    if (*total + n > max_index_entries) return false;
    if (!resize_or_fail(&std_index->entries, static_cast<size_t>(n))) return false;
    std::vector<uint8_t> bytes;
    if (!resize_or_fail(&bytes, static_cast<size_t>(n * std_entry_size))) return false;
    int got = stream_get_bytes(s, bytes.data(), static_cast<int>(bytes.size())) / std_entry_size;
    // A short read keeps the entries that were read.
    std_index->entries.resize(static_cast<size_t>(got));
    for (int i = 0; i < got; i++)
        std_index->entries[i] = {read_le32(&bytes[i * std_entry_size]),
                                 read_le32(&bytes[i * std_entry_size + 4])};
    *total += got;
    return true;
}

AviIndexEntry entry_from_std(const AviStdIndex &std_index, const AviStdIndexEntry &e) {
    // The index points at the chunk's head, 8 bytes before its data.
    uint64_t position = (std_index.base_offset + e.offset - 8) & 0xFFFFFFFFFFFFull;
    AviIndexEntry entry;
    entry.chunk_id = std_index.chunk_id;
    entry.position = static_cast<uint32_t>(position);
    entry.flags =
        static_cast<uint32_t>(position >> 32) << 16 | ((e.size & 0x80000000u) ? 0 : AVI_IF_KEYFRAME);
    entry.length = e.size & 0x7FFFFFFFu;
    return entry;
}

// Some writers name every video chunk "##db" in their standard indexes; the chunk itself tells
// what the delta frames really are.
void repair_chunk_ids(ByteStream *s, AviPrivate *priv) {
    auto uncompressed = std::find_if(priv->index.begin(), priv->index.end(), [](const AviIndexEntry &e) {
        return ((e.chunk_id >> 16) & 0xFF) == 'd';
    });
    if (uncompressed == priv->index.end()) return;
    uint32_t x = (uncompressed->chunk_id & 0xFFFF) | static_cast<uint32_t>('d') << 16 |
                 static_cast<uint32_t>('b') << 24;
    auto delta = std::find_if(priv->index.begin(), priv->index.end(), [x](const AviIndexEntry &e) {
        return e.chunk_id == x && !(e.flags & AVI_IF_KEYFRAME);
    });
    if (delta == priv->index.end()) return;
    if (!stream_move_to(s, static_cast<int64_t>(avi_entry_position(*delta)))) return;
    uint32_t id = stream_get_le32(s);
    if (stream_at_end(s) || id == 0 || id == x) return;
    for (AviIndexEntry &e : priv->index)
        if (e.chunk_id == x && !(e.flags & AVI_IF_KEYFRAME)) e.chunk_id = id;
}

void use_odml_indexes(Demuxer *demuxer, AviPrivate *priv) {
    ByteStream *s = demuxer->stream;
    priv->index.clear();
    priv->index_count = 0;
    priv->index_offset = 0;

    int64_t total = 0;
    for (AviSuperIndex &super : priv->super_indexes) {
        stream_reset_eof(s);
        for (size_t i = 0; i < super.entries.size(); i++) {
            if (!read_std_index(s, super.entries[i], &super.std_indexes[i], &total)) {
                drop_odml(priv);
                return;
            }
        }
    }

    if (!resize_or_fail(&priv->index, static_cast<size_t>(total))) {
        drop_odml(priv);
        return;
    }
    size_t at = 0;
    for (const AviSuperIndex &super : priv->super_indexes)
        for (const AviStdIndex &std_index : super.std_indexes)
            for (const AviStdIndexEntry &e : std_index.entries)
                priv->index[at++] = entry_from_std(std_index, e);
    priv->index_count = static_cast<int>(total);

    std::stable_sort(
        priv->index.begin(), priv->index.end(),
        [](const AviIndexEntry &a, const AviIndexEntry &b) { return avi_index_compare_offset(&a, &b) < 0; });
    stream_reset_eof(s);
    repair_chunk_ids(s, priv);
    demuxer->data_end = s->end_pos;
}
}  // namespace

int64_t avi_read_super_index(ByteStream *s, AviPrivate *priv, uint32_t size, int64_t t) {
    AviSuperIndex super;
    super.tag = fourcc("indx");
    super.size = size;
    super.longs_per_entry = static_cast<uint16_t>(stream_get_le16(s));
    super.subtype = static_cast<uint8_t>(stream_get_byte(s));
    super.type = static_cast<uint8_t>(stream_get_byte(s));
    super.entries_in_use = stream_get_le32(s);
    super.chunk_id = stream_get_le32(s);
    for (int i = 0; i < 3; i++) stream_get_le32(s);
    super.longs_per_entry = 4;
    t -= super_head_size;
    if (super.entries_in_use > (t >> 4)) super.entries_in_use = static_cast<uint32_t>(t >> 4);

    // Only entries the file holds, and a bounded number of them over all super indexes.
    int64_t n = entries_present(s, super.entries_in_use, super_entry_size);
    n = std::min<int64_t>(n, std::max<int64_t>(0, max_super_entries - super_entries_held(priv)));
    super.entries.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++) {
        AviSuperIndexEntry entry;
        entry.position = stream_get_le64(s);
        entry.size = stream_get_le32(s);
        entry.duration = stream_get_le32(s);
        if (stream_at_end(s)) break;
        super.entries.push_back(entry);
        t -= super_entry_size;
    }
    super.entries_in_use = static_cast<uint32_t>(super.entries.size());
    super.std_indexes.resize(super.entries.size());
    priv->super_indexes.push_back(std::move(super));
    priv->super_index_count++;
    return t;
}

int64_t avi_read_idx1(ByteStream *s, AviPrivate *priv, uint32_t size, int64_t t) {
    int64_t count = entries_present(s, size >> 4, idx1_entry_size);
    priv->index.clear();
    priv->index_count = 0;
    std::vector<uint8_t> bytes;
    if (!resize_or_fail(&bytes, static_cast<size_t>(count * idx1_entry_size))) return t;
    int read = stream_get_bytes(s, bytes.data(), static_cast<int>(bytes.size()));
    t -= read;
    // Entries the file did not hold are not index entries.
    int got = read / idx1_entry_size;
    if (!resize_or_fail(&priv->index, static_cast<size_t>(got))) return t;
    for (int i = 0; i < got; i++) {
        const uint8_t *p = &bytes[static_cast<size_t>(i) * idx1_entry_size];
        priv->index[i] = {read_le32(p), read_le32(p + 4) & 0xFFFF, read_le32(p + 8), read_le32(p + 12)};
    }
    priv->index_count = got;
    return t;
}

void avi_assemble_index(Demuxer *demuxer, AviPrivate *priv, int index_mode) {
    if (priv->super_index_count > 0 && priv->index_count == 0) priv->odml = 1;
    if (priv->odml && index_mode == AVI_INDEX_MODE_FULL) use_odml_indexes(demuxer, priv);
    priv->super_indexes.clear();
    priv->super_indexes.shrink_to_fit();
}

int avi_index_compare_offset(const AviIndexEntry *a, const AviIndexEntry *b) {
    uint64_t pa = avi_entry_position(*a), pb = avi_entry_position(*b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}
