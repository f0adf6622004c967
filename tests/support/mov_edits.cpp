/*
 * Edits QuickTime movies held in strings, to give tests files that differ from the original in one
 * respect. atoms() lists one level of the tree and atom() writes one back with its size, so most
 * changes go by rebuilding: with_descendant() follows a path of types, hands the last atom to a
 * function and wraps the result in fresh parents. Chunk offsets are positions in the file, so an
 * edit that changes lengths either insists on a movie atom behind the media data or moves the
 * offsets along. The editors that return a string give "" when the movie does not suit them.
 */
#include "tests/support/mov_edits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "base/byte_order.h"

namespace {
// `size` counts the 8-byte header too. Both numbers refer to the string that was parsed and mean
// nothing in a rebuilt one.
struct Atom {
    size_t start = 0, size = 0;
    std::string type;
};

// The atoms of [start, end) of `file`, one level deep.
std::vector<Atom> atoms(const std::string &file, size_t start, size_t end) {
    std::vector<Atom> found;
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    while (start + 8 <= end) {
        size_t size = read_be32(bytes + start);
        // Sizes 0 and 1, which stand for "to the end" and for a 64-bit size, end the list here, as
        // does a size past `end`; the atoms found before are still returned.
        if (size < 8 || size > end - start) break;
        found.push_back({start, size, file.substr(start + 4, 4)});
        start += size;
    }
    return found;
}

std::string be32(uint32_t value) {
    uint8_t bytes[4];
    write_be32(bytes, value);
    return std::string(reinterpret_cast<const char *>(bytes), 4);
}

// The size counts itself and the type: a 4-byte payload gives 12.
std::string atom(const std::string &type, const std::string &payload) {
    return be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}
}  // namespace

namespace {
// The first atom of the type in the list, or none.
std::optional<Atom> child_atom(const std::vector<Atom> &list, const char *type) {
    for (const Atom &a : list)
        if (a.type == type) return a;
    return std::nullopt;
}

// The children of an atom.
std::vector<Atom> inside(const std::string &file, const Atom &parent) {
    // Fits only atoms that hold nothing but children behind their 8-byte header.
    return atoms(file, parent.start + 8, parent.start + parent.size);
}

// `size` is the sum of the chunk's samples, as the tables do not state it directly.
struct Chunk {
    size_t offset, size;
    size_t table_entry;  // where in the file its offset is written
};

// One track's chunks in order, from its sample sizes, samples-to-chunk map and chunk offsets;
// false when a table is missing, short or 64-bit.
bool track_chunks(const std::string &file, const Atom &trak, std::vector<Chunk> *chunks) {
    const std::vector<Atom> track = inside(file, trak);
    // Each step down depends on the one before; a missing level leaves the rest empty, so the
    // single test of stbl covers them all.
    const std::optional<Atom> mdia = child_atom(track, "mdia");
    const std::optional<Atom> minf = mdia ? child_atom(inside(file, *mdia), "minf") : std::nullopt;
    const std::optional<Atom> stbl = minf ? child_atom(inside(file, *minf), "stbl") : std::nullopt;
    if (!stbl) return false;
    const std::vector<Atom> tables = inside(file, *stbl);
    const std::optional<Atom> stsz = child_atom(tables, "stsz"), stsc = child_atom(tables, "stsc"),
                              stco = child_atom(tables, "stco");
    // The tables must reach as far as their counts before these are read. A track with 64-bit
    // offsets has co64 in place of stco and fails here.
    if (!stsz || !stsc || !stco || stsz->size < 20 || stsc->size < 16 || stco->size < 16) return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(file.data());
    // A uniform size other than 0 stands for all samples, and then no table of sizes is needed.
    const uint32_t uniform = read_be32(bytes + stsz->start + 12),
                   samples = read_be32(bytes + stsz->start + 16);
    const uint32_t runs = read_be32(bytes + stsc->start + 12), count = read_be32(bytes + stco->start + 12);
    // Widened to size_t so that a large count cannot wrap in 32 bits and pass.
    if ((uniform == 0 && 20 + size_t{samples} * 4 > stsz->size) || 16 + size_t{runs} * 12 > stsc->size ||
        16 + size_t{count} * 4 > stco->size)
        return false;
    uint32_t sample = 0;
    for (uint32_t chunk = 0; chunk < count; chunk++) {
        // The run of the samples-to-chunk map that this chunk (numbered from 1) falls in.
        uint32_t per_chunk = 0;
        // The last run starting at or before the chunk wins, so the runs must be in ascending
        // order. With runs (first chunk 1, 3 samples) and (4, 2), chunks 1 to 3 hold 3 samples and
        // chunk 5 holds 2.
        for (uint32_t run = 0; run < runs && read_be32(bytes + stsc->start + 16 + run * 12) <= chunk + 1;
             run++)
            per_chunk = read_be32(bytes + stsc->start + 16 + run * 12 + 4);
        size_t size = 0;
        // `sample` goes on from chunk to chunk, as the size table is one list for the whole track.
        for (uint32_t i = 0; i < per_chunk && sample < samples; i++, sample++)
            size += uniform ? uniform : read_be32(bytes + stsz->start + 20 + size_t{sample} * 4);
        const size_t entry = stco->start + 16 + size_t{chunk} * 4;
        chunks->push_back({read_be32(bytes + entry), size, entry});
    }
    return true;
}
}  // namespace

// Moves the chunks within the media data, so the file keeps its length: chunks V1 A1 V2 A2, with
// the picture track first, come out as V1 V2 A1 A2.
std::string mov_tracks_one_after_another(const std::string &movie) {
    const std::vector<Atom> top = atoms(movie, 0, movie.size());
    const std::optional<Atom> moov = child_atom(top, "moov"), mdat = child_atom(top, "mdat");
    if (!moov || !mdat) return "";
    std::vector<std::vector<Chunk>> tracks;
    size_t total = 0;
    for (const Atom &a : inside(movie, *moov)) {
        if (a.type != "trak") continue;
        tracks.emplace_back();
        if (!track_chunks(movie, a, &tracks.back())) return "";
        for (const Chunk &c : tracks.back()) {
            // Offsets count from the start of the file. A chunk outside the first media atom could
            // not be moved within it.
            if (c.offset < mdat->start + 8 || c.offset + c.size > mdat->start + mdat->size) return "";
            total += c.size;
        }
    }
    // The chunks must add up to exactly the media data; then the copies below end at its last byte
    // and leave no gap.
    if (total != mdat->size - 8) return "";
    std::string out = movie;
    size_t at = mdat->start + 8;
    for (const std::vector<Chunk> &track : tracks)
        for (const Chunk &c : track) {
            // Copied from the original, since `out` may already hold another chunk at that place.
            // An offset has four bytes before and after, so the movie atom keeps its length and
            // may lie on either side of the data.
            std::memcpy(out.data() + at, movie.data() + c.offset, c.size);
            write_be32(reinterpret_cast<uint8_t *>(out.data()) + c.table_entry, static_cast<uint32_t>(at));
            at += c.size;
        }
    return out;
}

namespace {
// The movie with the edit list of the first track whose media header is `media_header` replaced.
std::string mov_with_track_edits(const std::string &movie, const char *media_header,
                                 const std::vector<SoundEdit> &edits) {
    const std::vector<Atom> top = atoms(movie, 0, movie.size());
    size_t moov = 0;
    bool data_seen = false, moov_after_data = false;
    for (size_t i = 0; i < top.size(); i++) {
        // The movie atom will change its length, and only behind the media data does that leave
        // the chunk offsets right.
        if (top[i].type == "mdat") data_seen = true;
        if (top[i].type == "moov") moov = i, moov_after_data = data_seen;
    }
    if (!moov_after_data) return "";
    const Atom &m = top[moov];
    std::string body;
    uint32_t movie_scale = 0;
    bool replaced = false;
    for (const Atom &child : atoms(movie, m.start + 8, m.start + m.size)) {
        std::string bytes = movie.substr(child.start, child.size);
        // In a version 0 header the time scale lies at 20, behind 8 bytes of atom header, 4 of
        // version and flags and two 4-byte dates. It must come before the track, as a track met
        // while the scale is still 0 is left alone.
        if (child.type == "mvhd" && child.size >= 24)
            movie_scale = read_be32(reinterpret_cast<const uint8_t *>(bytes.data()) + 20);
        // The type is searched in the raw bytes of the track, which spares the way down to the
        // media header. Only the first match is changed.
        if (child.type == "trak" && !replaced && bytes.find(media_header) != std::string::npos &&
            movie_scale) {
            std::string list = be32(static_cast<uint32_t>(edits.size()));
            // Each entry has 12 bytes: the duration in movie time units, the start in media time
            // and the rate as 16.16 fixed point, so 0x10000 is normal speed and 0 a dwell. Half a
            // second at a scale of 600 is 300.
            for (const SoundEdit &edit : edits)
                list += be32(static_cast<uint32_t>(std::lround(edit.seconds * movie_scale))) +
                        be32(static_cast<uint32_t>(edit.media_time)) + be32(edit.dwell ? 0 : 0x10000);
            // The four zero bytes are version 0 and no flags, which fits the 32-bit fields above.
            const std::string edts = atom("edts", atom("elst", std::string(4, '\0') + list));
            std::string track;
            for (const Atom &part : atoms(movie, child.start + 8, child.start + child.size)) {
                // An old edit list is dropped, and the new one goes right behind the track header.
                if (part.type == "edts") continue;
                track += movie.substr(part.start, part.size);
                if (part.type == "tkhd") track += edts;
            }
            bytes = atom("trak", track);
            replaced = true;
        }
        body += bytes;
    }
    if (!replaced) return "";
    // atom() works out the new size; everything in front, the media data included, stays where it
    // was.
    return movie.substr(0, m.start) + atom("moov", body) + movie.substr(m.start + m.size);
}
}  // namespace

// A sound track is known by its smhd atom, a picture track by vmhd.
std::string mov_with_sound_edits(const std::string &movie, const std::vector<SoundEdit> &edits) {
    return mov_with_track_edits(movie, "smhd", edits);
}

std::string mov_with_picture_edits(const std::string &movie, const std::vector<SoundEdit> &edits) {
    return mov_with_track_edits(movie, "vmhd", edits);
}

namespace {
// The atom rebuilt with its descendant along `path` (one type a level) replaced by what
// `replace` makes of it, a whole atom each.
std::string with_descendant(const std::string &movie, const Atom &parent,
                            const std::vector<std::string> &path, size_t level,
                            const std::function<std::string(const std::string &)> &replace) {
    // At the end of the path, `replace` gets the atom with its header and must return the same, or
    // "" to remove it. Every child that matches is followed, not just the first, and where the
    // path leads nowhere the content is copied as it is. The sizes of the atoms on the way are
    // worked out anew.
    if (level == path.size()) return replace(movie.substr(parent.start, parent.size));
    std::string body;
    for (const Atom &child : inside(movie, parent))
        body += child.type == path[level] ? with_descendant(movie, child, path, level + 1, replace)
                                          : movie.substr(child.start, child.size);
    return atom(parent.type, body);
}

// A time-to-sample table whose first sample lasts no time, the others as they were.
std::string unlengthed_first_sample(const std::string &stts) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(stts.data());
    // A table too short for one run, or with counts that do not fit, is returned unchanged.
    if (stts.size() < 24) return stts;
    const uint32_t runs = read_be32(bytes + 12);
    const uint32_t first_count = read_be32(bytes + 16), first_delta = read_be32(bytes + 20);
    if (runs == 0 || 16 + size_t{runs} * 8 > stts.size() || first_count == 0) return stts;
    // The first sample gets a run of its own: (100 samples, 512) becomes (1, 0) and (99, 512). A
    // first run of one sample is just replaced, so no run with a count of 0 arises.
    std::string entries = be32(1) + be32(0);
    if (first_count > 1) entries += be32(first_count - 1) + be32(first_delta);
    // The runs behind the first, which lies at 16 to 23.
    entries += stts.substr(24, size_t{runs - 1} * 8);
    // Version and flags are taken over; the count is derived from the bytes, 8 a run.
    return atom("stts", stts.substr(8, 4) + be32(static_cast<uint32_t>(entries.size() / 8)) + entries);
}

// The movie with the descendant along `path` of its tracks replaced by what `replace` makes of
// it: of the first track whose media header is `media_header`, or of every track (null). ""
// where the movie atom lies in front of the media data or no track is of the kind.
std::string mov_with_track_part(const std::string &movie, const char *media_header,
                                const std::vector<std::string> &path,
                                const std::function<std::string(const std::string &)> &replace) {
    const std::vector<Atom> top = atoms(movie, 0, movie.size());
    std::optional<Atom> moov;
    bool data_seen = false;
    for (const Atom &a : top) {
        // Only a movie atom behind media data counts, as the replacement may change its length and
        // the chunk offsets are not moved.
        if (a.type == "mdat") data_seen = true;
        if (a.type == "moov" && data_seen) moov = a;
    }
    if (!moov) return "";
    std::string body;
    bool replaced = false;
    for (const Atom &child : inside(movie, *moov)) {
        // `replaced` means that a track was chosen, also when it has no atom at the end of the
        // path.
        if (child.type == "trak" &&
            (!media_header ||
             (!replaced && movie.substr(child.start, child.size).find(media_header) != std::string::npos))) {
            body += with_descendant(movie, child, path, 0, replace);
            replaced = true;
        } else {
            body += movie.substr(child.start, child.size);
        }
    }
    if (!replaced) return "";
    return movie.substr(0, moov->start) + atom("moov", body) + movie.substr(moov->start + moov->size);
}

std::string be64(uint64_t value) {
    return be32(static_cast<uint32_t>(value >> 32)) + be32(static_cast<uint32_t>(value));
}

// A version-0 edit list as version 1, with the same entries.
std::string wide_edit_list(const std::string &elst) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(elst.data());
    // Byte 8 is the version. A list that is already wide, or shorter than its count says, is
    // returned as it is.
    if (elst.size() < 16 || bytes[8] != 0) return elst;
    const uint32_t count = read_be32(bytes + 12);
    if (16 + size_t{count} * 12 > elst.size()) return elst;
    // The length is given because the string would otherwise end at the first zero byte.
    std::string body = std::string("\x01\0\0\0", 4) + be32(count);
    for (size_t at = 16; at < 16 + size_t{count} * 12; at += 12) {
        // Signed, so that -1, the mark of an empty edit, stays -1 in 64 bits and does not become
        // 4294967295. The duration is unsigned and filled up with zeros. An entry grows from 12 to
        // 20 bytes.
        const auto media_time = static_cast<int32_t>(read_be32(bytes + at + 4));
        body += be64(read_be32(bytes + at)) + be64(static_cast<uint64_t>(int64_t{media_time})) +
                be32(read_be32(bytes + at + 8));
    }
    return atom("elst", body);
}
}  // namespace

// Only the time-to-sample table changes; the durations stated in the movie's headers stay.
std::string mov_with_unlengthed_first_picture(const std::string &movie) {
    return mov_with_track_part(movie, "vmhd", {"mdia", "minf", "stbl", "stts"}, unlengthed_first_sample);
}

// Null takes in every track; one without an edit list comes out with the same content.
std::string mov_with_wide_edit_lists(const std::string &movie) {
    return mov_with_track_part(movie, nullptr, {"edts", "elst"}, wide_edit_list);
}

std::string mov_without_sound_description(const std::string &movie, bool empty_table) {
    return mov_with_track_part(movie, "smhd", {"mdia", "minf", "stbl", "stsd"}, [&](const std::string &) {
        // The empty table is version, flags and a count of 0, 16 bytes with the header; an empty
        // string removes the atom altogether.
        return empty_table ? atom("stsd", std::string(8, '\0')) : std::string();
    });
}

namespace {
// A chunk offset table with every offset moved on by `shift`.
std::string shifted_chunk_offsets(const std::string &stco, uint32_t shift) {
    // The length stays the same, so the atoms around the table keep their sizes.
    std::string moved = stco;
    auto *bytes = reinterpret_cast<uint8_t *>(moved.data());
    const uint32_t count = moved.size() >= 16 ? read_be32(bytes + 12) : 0;
    // Bounded by the count and by the atom's real size, whichever ends first.
    for (size_t at = 16; at + 4 <= moved.size() && (at - 16) / 4 < count; at += 4)
        write_be32(bytes + at, read_be32(bytes + at) + shift);
    return moved;
}
}  // namespace

std::string mov_with_free_before_media(const std::string &movie, uint32_t size) {
    std::optional<Atom> moov;
    // Looks only in front of the media data, where a free atom pushes the data on; a movie atom
    // behind it gives "".
    for (const Atom &a : atoms(movie, 0, movie.size())) {
        if (a.type == "mdat") break;
        if (a.type == "moov") moov = a;
    }
    // An atom has at least 8 bytes, and below that size - 8 would wrap. 64-bit offsets are turned
    // down because only stco is moved.
    if (!moov || size < 8 || movie.substr(moov->start, moov->size).find("co64") != std::string::npos)
        return "";
    std::string body;
    // Every track's offsets move by the full size of the free atom: with a size of 1000, a chunk
    // at 5000 goes to 6000.
    for (const Atom &child : inside(movie, *moov))
        body +=
            child.type == "trak"
                ? with_descendant(movie, child, {"mdia", "minf", "stbl", "stco"}, 0,
                                  [&](const std::string &stco) { return shifted_chunk_offsets(stco, size); })
                : movie.substr(child.start, child.size);
    const size_t end = moov->start + moov->size;
    return movie.substr(0, moov->start) + atom("moov", body) + atom("free", std::string(size - 8, '\0')) +
           movie.substr(end);
}

namespace {
// A 32-bit chunk offset table as a 64-bit one, every offset moved on by `shift`.
std::string wide_chunk_offsets(const std::string &stco, uint64_t shift) {
    // Each offset grows from 4 to 8 bytes, so the atom grows by 4 for every chunk, whatever the
    // shift.
    const auto *bytes = reinterpret_cast<const uint8_t *>(stco.data());
    const uint32_t count = stco.size() >= 16 ? read_be32(bytes + 12) : 0;
    if (16 + size_t{count} * 4 > stco.size()) return stco;
    std::string entries;
    for (size_t at = 16; at < 16 + size_t{count} * 4; at += 4) entries += be64(read_be32(bytes + at) + shift);
    return atom("co64", stco.substr(8, 4) + be32(count) + entries);
}

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    // write() may take only part of the bytes, so the rest is offered again until none is left.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}
}  // namespace

bool mov_write_with_hole_before_media(const std::string &movie, uint64_t gap, const std::string &path) {
    std::optional<Atom> moov, mdat;
    for (const Atom &a : atoms(movie, 0, movie.size())) {
        if (a.type == "moov" && !moov) moov = a;
        if (a.type == "mdat" && !mdat) mdat = a;
    }
    // The free atom's header with a 64-bit size takes 16 bytes, which the gap must at least hold.
    if (!moov || !mdat || gap < 16) return false;
    auto rebuilt_moov = [&](uint64_t shift) {
        std::string body;
        for (const Atom &child : inside(movie, *moov))
            body += child.type == "trak" ? with_descendant(movie, child, {"mdia", "minf", "stbl", "stco"}, 0,
                                                           [&](const std::string &stco) {
                                                               return wide_chunk_offsets(stco, shift);
                                                           })
                                         : movie.substr(child.start, child.size);
        return atom("moov", body);
    };
    // The wider tables grow the movie atom, which moves the media data on too when it comes first.
    const bool moov_first = moov->start < mdat->start;
    // Built once just for its length, which does not depend on the shift: ten chunks make it 40
    // bytes longer. With the movie atom first the data then moves by gap + 40, otherwise by the
    // gap alone.
    const uint64_t growth = rebuilt_moov(0).size() - moov->size;
    const std::string new_moov = rebuilt_moov(gap + (moov_first ? growth : 0));
    auto with_new_moov = [&](size_t from, size_t to) {
        // The file is written in two parts that meet at the media data. The movie atom starts in
        // just one of them and is exchanged there; the other is copied.
        if (moov->start < from || moov->start >= to) return movie.substr(from, to - from);
        return movie.substr(from, moov->start - from) + new_moov +
               movie.substr(moov->start + moov->size, to - moov->start - moov->size);
    };

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A 32-bit size of 1 says that the real size follows the type in 64 bits, which lets the gap
    // pass 4 GB. That size counts these 16 bytes too.
    const std::string free_header = be32(1) + "free" + be64(gap);
    // Seeking on instead of writing leaves a hole that reads as zeros and, on file systems that
    // support it, takes up no space. A failure skips the steps behind it.
    const bool written = write_all(fd, with_new_moov(0, mdat->start) + free_header) &&
                         ::lseek(fd, static_cast<off_t>(gap - free_header.size()), SEEK_CUR) >= 0 &&
                         write_all(fd, with_new_moov(mdat->start, movie.size()));
    // close() stands first in the test so that it runs even after a failed write; its own error
    // counts as well.
    return ::close(fd) == 0 && written;
}
