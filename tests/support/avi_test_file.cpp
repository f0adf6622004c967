/*
 * Takes an AVI file apart into headers and movie chunks, builds headers for made-up streams,
 * writes either back as bytes and plays the bytes through the demuxer. A test gets an AviTestFile
 * from avi_test_parse or avi_test_two_streams, may change it, and hands it to avi_test_write,
 * which places the parts first and fills in the super indexes last, once the positions are known.
 * AviTestDemuxer opens such bytes, and avi_test_next and avi_test_drain copy the packets out.
 */
#include "tests/support/avi_test_file.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "demux/demuxer.h"
#include "demux/demuxer_list.h"

// The braces pick the two-character list; with parentheses the constructor taking a count and a
// fill character would be called.
std::string le16_bytes(uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string le32_bytes(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

namespace {
std::string le64_bytes(uint64_t value) {
    return le32_bytes(static_cast<uint32_t>(value)) + le32_bytes(static_cast<uint32_t>(value >> 32));
}

uint32_t fourcc(const std::string &id) {
    return peek_le32(id, 0);
}
}  // namespace

// Overwrites in place, so other offsets stay valid as long as four bytes exist at the offset;
// nearer the end the string would grow.
void poke_le32(std::string *bytes, int64_t offset, uint32_t value) {
    bytes->replace(static_cast<size_t>(offset), 4, le32_bytes(value));
}

// Starts at the highest byte: 78 56 34 12 gives 0x12345678. Each char goes through uint8_t first,
// since a negative char would otherwise fill the upper bits with ones.
uint32_t peek_le32(const std::string &bytes, int64_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--)
        value = value << 8 | static_cast<uint8_t>(bytes[static_cast<size_t>(offset) + i]);
    return value;
}

std::string riff_chunk(const std::string &id, const std::string &data) {
    std::string out = id + le32_bytes(static_cast<uint32_t>(data.size())) + data;
    // RIFF chunks start on even offsets. The pad byte is not counted in the size field, so a
    // reader has to add size & 1, as avi_test_parse does.
    if (data.size() & 1) out += '\0';
    return out;
}

std::string riff_list(const std::string &type, const std::string &contents, const std::string &id) {
    return id + le32_bytes(static_cast<uint32_t>(contents.size() + 4)) + type + contents;
}

// Builds the 56 bytes in field order; avi_test_sound_in_bytes relies on the resulting offsets:
// scale at 20, rate at 24, length at 32, sample size at 44. type and handler must each point to at
// least four bytes, because zero bytes are copied too.
std::string avi_test_strh(const char *type, uint32_t scale, uint32_t rate, uint32_t length,
                          uint32_t sample_size, uint32_t start, const char *handler) {
    std::string out = std::string(type, 4) + std::string(handler, 4);
    out +=
        le32_bytes(0) + le16_bytes(0) + le16_bytes(0) + le32_bytes(0);  // flags, priority, language, initial
    out += le32_bytes(scale) + le32_bytes(rate) + le32_bytes(start) + le32_bytes(length);
    out += le32_bytes(0) + le32_bytes(0xFFFFFFFF) + le32_bytes(sample_size);
    out += std::string(8, '\0');
    return out;
}

// 40 bytes are written whatever header_size says: it changes only the size field, so further bytes
// are the caller's to append.
std::string avi_test_bitmap_header(const char *compression, int width, int height, int header_size) {
    std::string out = le32_bytes(static_cast<uint32_t>(header_size)) +
                      le32_bytes(static_cast<uint32_t>(width)) + le32_bytes(static_cast<uint32_t>(height)) +
                      le16_bytes(1) + le16_bytes(24);
    out += std::string(compression, 4);
    out += std::string(20, '\0');
    return out;
}

std::string avi_test_wave_format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytes_per_second,
                                 uint16_t block_align, uint16_t bits, uint16_t extra_size) {
    return le16_bytes(tag) + le16_bytes(channels) + le32_bytes(rate) + le32_bytes(bytes_per_second) +
           le16_bytes(block_align) + le16_bytes(bits) + le16_bytes(extra_size);
}

AviTestFile avi_test_two_streams(uint32_t fps) {
    AviTestFile file;
    AviTestStream video;
    video.strh = avi_test_strh("vids", 1, fps, 0);
    video.strf = avi_test_bitmap_header("FMP4", 160, 120);
    AviTestStream audio;
    audio.strh = avi_test_strh("auds", 1, 8000, 0, 2);
    audio.strf = avi_test_wave_format(1, 1, 8000, 16000, 2, 16);
    file.streams = {video, audio};
    return file;
}

// Recurses through the lists, gathering headers by id and movie chunks in file order. The key
// flags need movi_at and chunk_at, so "idx1" takes effect only for chunks that come before it.
// Chunks without an index entry keep key = true.
AviTestFile avi_test_parse(const std::string &bytes) {
    AviTestFile file;
    size_t movi_at = 0;
    std::vector<size_t> chunk_at;
    // Walks one level of chunks from `pos` to `end`, descending into the lists that matter.
    std::function<void(size_t, size_t, AviTestStream *)> walk = [&](size_t pos, size_t end,
                                                                    AviTestStream *stream) {
        while (pos + 8 <= end) {
            std::string id = bytes.substr(pos, 4);
            uint32_t size = peek_le32(bytes, static_cast<int64_t>(pos) + 4);
            // Head, data and the pad byte after an odd size: a chunk of size 5 at 100 puts the
            // next head at 114.
            size_t next = pos + 8 + size + (size & 1);
            if (id == "RIFF" || id == "LIST") {
                std::string type = bytes.substr(pos + 8, 4);
                if (type == "strl") {
                    // The pointer serves only for this list's walk, since the next emplace_back
                    // may move the vector's elements.
                    file.streams.emplace_back();
                    walk(pos + 12, pos + 8 + size, &file.streams.back());
                } else if (type == "movi") {
                    movi_at = pos + 8;
                    for (size_t c = pos + 12; c + 8 <= pos + 8 + size;) {
                        uint32_t csize = peek_le32(bytes, static_cast<int64_t>(c) + 4);
                        file.chunks.push_back({bytes.substr(c, 4), bytes.substr(c + 8, csize), true});
                        chunk_at.push_back(c);
                        c += 8 + csize + (csize & 1);
                    }
                } else {
                    walk(pos + 12, pos + 8 + size, nullptr);
                }
            } else if (id == "avih") {
                file.avih = bytes.substr(pos + 8, size);
            } else if (id == "strh" && stream) {
                stream->strh = bytes.substr(pos + 8, size);
            } else if (id == "strf" && stream) {
                stream->strf = bytes.substr(pos + 8, size);
            } else if (id == "vprp" && stream) {
                stream->extra += bytes.substr(pos, next - pos);
            } else if (id == "idx1") {
                // ffmpeg writes offsets from the "movi" type word.
                size_t base =
                    size >= 16 && peek_le32(bytes, static_cast<int64_t>(pos) + 16) < movi_at ? movi_at : 0;
                // With base added, entries are file positions of chunk heads and can be matched
                // with chunk_at. A first chunk right after the type word has the relative offset
                // 4, which is below movi_at and so selects movi_at as the base. Flag bit 0x10
                // marks a key chunk.
                std::map<size_t, bool> key_at;
                for (size_t e = pos + 8; e + 16 <= pos + 8 + size; e += 16)
                    key_at[base + peek_le32(bytes, static_cast<int64_t>(e) + 8)] =
                        peek_le32(bytes, static_cast<int64_t>(e) + 4) & 0x10;
                for (size_t i = 0; i < chunk_at.size(); i++)
                    if (auto found = key_at.find(chunk_at[i]); found != key_at.end())
                        file.chunks[i].key = found->second;
            }
            pos = next;
        }
    };
    walk(0, bytes.size(), nullptr);
    return file;
}

namespace {
// Chunks of a stream ("00dc"); others (padding) are left out of the indexes.
bool is_data_chunk(const AviTestChunk &chunk) {
    return chunk.id.size() == 4 && std::isdigit(static_cast<unsigned char>(chunk.id[0])) &&
           std::isdigit(static_cast<unsigned char>(chunk.id[1]));
}

// The streams' standard index chunks for the chunks of one part, given the part's position.
std::string std_indexes(const AviTestFile &file, const std::vector<size_t> &chunks,
                        const std::vector<int64_t> &positions, std::vector<int64_t> *ix_offsets,
                        int64_t movi_pos, std::vector<std::vector<uint32_t>> *durations) {
    // Each stream gets an index chunk even when the part holds none of its chunks, because the
    // super index has one entry for each part. positions[i] is the head of the chunk numbered
    // chunks[i].
    std::string out;
    for (size_t stream = 0; stream < file.streams.size(); stream++) {
        std::string entries;
        uint32_t count = 0;
        uint32_t chunk_id = 0;
        for (size_t i = 0; i < chunks.size(); i++) {
            const AviTestChunk &chunk = file.chunks[chunks[i]];
            if (!is_data_chunk(chunk) || static_cast<size_t>(std::stoi(chunk.id.substr(0, 2))) != stream)
                continue;
            if (!chunk_id) chunk_id = fourcc(chunk.id);
            // Offsets from the base (the part's "movi" list) to the chunk's data.
            entries += le32_bytes(static_cast<uint32_t>(positions[i] + 8 - movi_pos));
            // The top bit of the size marks a chunk that is not a key chunk: 100 bytes become 0x64
            // for a key chunk and 0x80000064 otherwise.
            entries += le32_bytes(static_cast<uint32_t>(chunk.data.size()) | (chunk.key ? 0 : 0x80000000u));
            count++;
        }
        std::string name = "ix" + std::string(1, static_cast<char>('0' + stream / 10)) +
                           std::string(1, static_cast<char>('0' + stream % 10));
        // 24 bytes: two longs per entry, subtype 0, type 1 (an index of chunks), the entry count,
        // the chunk id, the 64-bit base of the offsets and a reserved long.
        std::string head = le16_bytes(2) + std::string(1, '\0') + std::string(1, '\x01') + le32_bytes(count) +
                           le32_bytes(chunk_id) + le64_bytes(static_cast<uint64_t>(movi_pos)) + le32_bytes(0);
        ix_offsets->push_back(static_cast<int64_t>(out.size()));
        out += riff_chunk(name, head + entries);
        (*durations)[stream].push_back(count);
    }
    return out;
}
}  // namespace

// Works part by part, with file_pos as the position of the next RIFF part. The super indexes lie
// ahead of the data they point to, so they are first written as zeros in their final size and
// overwritten at the end without moving anything.
AviTestWritten avi_test_write(const AviTestFile &file, const AviTestLayout &layout) {
    AviTestWritten written;
    int parts = layout.odml_parts > 0 ? layout.odml_parts : 1;
    bool odml = layout.odml_parts > 0;
    size_t streams = file.streams.size();

    // Header list; the super indexes are filled in once the parts are placed.
    std::vector<int64_t> indx_data_at(streams, -1);
    std::string hdrl = riff_chunk("avih", file.avih);
    for (size_t s = 0; s < streams; s++) {
        const AviTestStream &stream = file.streams[s];
        std::string strl = riff_chunk("strh", stream.strh) + riff_chunk("strf", stream.strf) + stream.extra;
        if (odml) {
            // File position of the index data: 12 bytes of RIFF head, 12 of the "hdrl" list head,
            // the headers so far, 12 of the "strl" head, this stream's chunks so far and 8 of the
            // "indx" head.
            indx_data_at[s] = static_cast<int64_t>(12 + 12 + hdrl.size() + 12 + strl.size() + 8);
            strl += riff_chunk("indx", std::string(24 + 16 * parts, '\0'));
        }
        hdrl += riff_list("strl", strl);
    }
    if (odml) hdrl += riff_list("odml", riff_chunk("dmlh", le32_bytes(0)));
    std::string head_list = riff_list("hdrl", hdrl);

    std::vector<int64_t> positions(file.chunks.size());
    std::vector<std::vector<int64_t>> ix_positions(streams);
    std::vector<std::vector<uint32_t>> durations(streams);
    std::vector<std::string> riffs;
    int64_t file_pos = 0;
    std::string idx1;
    for (int part = 0; part < parts; part++) {
        // Splits the chunks without gap or overlap: 10 chunks in 3 parts give 0 to 2, 3 to 5 and 6
        // to 9.
        size_t first = file.chunks.size() * part / parts, last = file.chunks.size() * (part + 1) / parts;
        int64_t riff_head = file_pos;
        int64_t movi_pos = riff_head + 12 + (part == 0 ? static_cast<int64_t>(head_list.size()) : 0);
        std::string movi;
        std::vector<size_t> ids;
        std::vector<int64_t> part_positions;
        for (size_t i = first; i < last; i++) {
            positions[i] = movi_pos + 12 + static_cast<int64_t>(movi.size());
            part_positions.push_back(positions[i]);
            ids.push_back(i);
            movi += riff_chunk(file.chunks[i].id, file.chunks[i].data);
        }
        if (part == 0) written.data_start = movi_pos + 12;
        if (odml) {
            std::vector<int64_t> offsets;
            // Taken before the indexes are appended, while movi.size() is still the distance to
            // the first of them.
            int64_t ix_at = movi_pos + 12 + static_cast<int64_t>(movi.size());
            movi += std_indexes(file, ids, part_positions, &offsets, movi_pos, &durations);
            for (size_t s = 0; s < streams; s++) {
                ix_positions[s].push_back(ix_at + offsets[s]);
                written.std_index_positions.push_back(ix_at + offsets[s]);
            }
        }
        std::string contents = (part == 0 ? head_list : std::string()) + riff_list("movi", movi);
        if (part == 0 && layout.idx1 != AviTestIdx1::none) {
            std::vector<AviTestIndexEntry> entries;
            for (size_t i = first; i < last; i++) {
                if (!is_data_chunk(file.chunks[i])) continue;
                // A relative offset counts from the "movi" type word, so the first chunk has 4; an
                // absolute one is the head's file position.
                uint32_t offset = static_cast<uint32_t>(
                    layout.idx1 == AviTestIdx1::relative ? positions[i] - (movi_pos + 8) : positions[i]);
                entries.push_back({fourcc(file.chunks[i].id), file.chunks[i].key ? 0x10u : 0u, offset,
                                   static_cast<uint32_t>(file.chunks[i].data.size())});
            }
            if (layout.edit_idx1) layout.edit_idx1(entries);
            for (const AviTestIndexEntry &e : entries)
                idx1 += le32_bytes(e.id) + le32_bytes(e.flags) + le32_bytes(e.offset) + le32_bytes(e.length);
            written.idx1_position = riff_head + 12 + static_cast<int64_t>(contents.size());
            contents += riff_chunk("idx1", idx1);
        }
        std::string riff = riff_list(part == 0 ? "AVI " : "AVIX", contents, "RIFF");
        file_pos += static_cast<int64_t>(riff.size());
        riffs.push_back(riff);
    }

    for (const std::string &riff : riffs) written.bytes += riff;
    if (odml) {
        for (size_t s = 0; s < streams; s++) {
            int64_t at = indx_data_at[s];
            std::string &b = written.bytes;
            std::string head =
                le16_bytes(4) + std::string(2, '\0') + le32_bytes(static_cast<uint32_t>(parts));
            std::string chunk_id = std::string(1, static_cast<char>('0' + s / 10)) +
                                   std::string(1, static_cast<char>('0' + s % 10)) +
                                   (std::string(file.streams[s].strh, 0, 4) == "vids" ? "dc" : "wb");
            head += chunk_id + std::string(12, '\0');
            for (int part = 0; part < parts; part++) {
                int64_t ix = ix_positions[s][part];
                // The size entry covers the whole index chunk, so its 8-byte head is added to the
                // size field read back from the finished bytes. The duration is the number of the
                // stream's chunks in the part.
                head += le64_bytes(static_cast<uint64_t>(ix)) + le32_bytes(peek_le32(b, ix + 4) + 8) +
                        le32_bytes(durations[s][part]);
            }
            b.replace(static_cast<size_t>(at), head.size(), head);
        }
    }
    written.chunk_positions = positions;
    return written;
}

AviTestDemuxer::AviTestDemuxer(const std::string &bytes, const ScriptedStreamSetup &setup, int audio_id,
                               int video_id) {
    static const DemuxerDesc *const avi_only[] = {&demux_desc_avi, nullptr};
    stream = scripted_stream_create(bytes, setup);
    // Set only around the open, so that avi_only is not left in force for later ones.
    demuxer_set_probe_list(avi_only);
    demuxer = demuxer_open(stream, 0, audio_id, video_id, -2, "test.avi");
    demuxer_set_probe_list(nullptr);
}

AviTestDemuxer::~AviTestDemuxer() {
    // The demuxer was opened on the stream, so it goes first, while the stream still exists.
    demuxer_free(demuxer);
    stream_destroy(stream);
}

namespace {
AviTestPacket current_packet(const DemuxStream *ds) {
    const DemuxPacket *p = ds->current;
    // The data is copied, so the result does not depend on the framework's packet; a length of 0
    // or less gives an empty string.
    std::string data = p->length > 0 ? std::string(reinterpret_cast<const char *>(p->data), p->length) : "";
    return {p->pts, p->length, p->filepos, p->flags, data};
}
}  // namespace

bool avi_test_next(DemuxStream *ds, AviTestPacket *packet) {
    if (!dstream_next_packet(ds)) return false;
    *packet = current_packet(ds);
    return true;
}

std::vector<AviTestPacket> avi_test_drain(DemuxStream *ds) {
    std::vector<AviTestPacket> packets;
    if (ds->current) packets.push_back(current_packet(ds));
    AviTestPacket packet;
    while (avi_test_next(ds, &packet)) packets.push_back(packet);
    return packets;
}

// Leaves the sound chunks as they are and changes how the headers count them, then writes one RIFF
// part with a relative "idx1".
std::string avi_test_sound_in_bytes(const std::string &bytes, uint32_t scale, uint32_t rate,
                                    uint16_t block_align) {
    AviTestFile file = avi_test_parse(bytes);
    if (file.streams.size() != 2 || file.streams[1].strh.size() < 56 || file.streams[1].strf.size() < 16)
        return "";
    std::string &strh = file.streams[1].strh, &strf = file.streams[1].strf;
    // Length times scale over rate: 100 units at scale 1152 and rate 48000 last 2.4 seconds, so
    // 38400 bytes of sound average 16000 a second. This has to be read before the fields are
    // overwritten below.
    const double seconds =
        static_cast<double>(peek_le32(strh, 32)) * peek_le32(strh, 20) / peek_le32(strh, 24);
    uint32_t sound_bytes = 0;
    for (const AviTestChunk &chunk : file.chunks)
        if (chunk.id == "01wb") sound_bytes += static_cast<uint32_t>(chunk.data.size());
    const uint32_t average = static_cast<uint32_t>(std::lround(sound_bytes / seconds));
    const uint32_t counted_rate = rate != 0 ? rate : average;
    poke_le32(&strh, 20, scale);
    poke_le32(&strh, 24, counted_rate);
    // With a given rate and a scale other than 1, the length field keeps its old value.
    if (rate == 0 || scale == 1) poke_le32(&strh, 32, sound_bytes);
    poke_le32(&strh, 44, 1);
    poke_le32(&strf, 8, average);
    strf.replace(12, 2, le16_bytes(block_align));
    return avi_test_write(file).bytes;
}
