#include "tests/support/mov_edits.h"

#include <cmath>

#include "base/byte_order.h"

namespace {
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

std::string atom(const std::string &type, const std::string &payload) {
    return be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}
}  // namespace

namespace {
// The movie with the edit list of the first track whose media header is `media_header` replaced.
std::string mov_with_track_edits(const std::string &movie, const char *media_header,
                                 const std::vector<SoundEdit> &edits) {
    const std::vector<Atom> top = atoms(movie, 0, movie.size());
    size_t moov = 0;
    bool data_seen = false, moov_after_data = false;
    for (size_t i = 0; i < top.size(); i++) {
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
        if (child.type == "mvhd" && child.size >= 24)
            movie_scale = read_be32(reinterpret_cast<const uint8_t *>(bytes.data()) + 20);
        if (child.type == "trak" && !replaced && bytes.find(media_header) != std::string::npos &&
            movie_scale) {
            std::string list = be32(static_cast<uint32_t>(edits.size()));
            for (const SoundEdit &edit : edits)
                list += be32(static_cast<uint32_t>(std::lround(edit.seconds * movie_scale))) +
                        be32(static_cast<uint32_t>(edit.media_time)) + be32(edit.dwell ? 0 : 0x10000);
            const std::string edts = atom("edts", atom("elst", std::string(4, '\0') + list));
            std::string track;
            for (const Atom &part : atoms(movie, child.start + 8, child.start + child.size)) {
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
    return movie.substr(0, m.start) + atom("moov", body) + movie.substr(m.start + m.size);
}
}  // namespace

std::string mov_with_sound_edits(const std::string &movie, const std::vector<SoundEdit> &edits) {
    return mov_with_track_edits(movie, "smhd", edits);
}

std::string mov_with_picture_edits(const std::string &movie, const std::vector<SoundEdit> &edits) {
    return mov_with_track_edits(movie, "vmhd", edits);
}
