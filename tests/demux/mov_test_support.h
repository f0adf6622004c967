#pragma once
// Helpers of the MOV/MP4 tests: tiny movies built atom by atom, opening them through the
// product's probing, and reading a demux stream's packets one by one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "stream/stream.h"
#include "tests/support/scripted_stream.h"

namespace movtest {

inline std::string be(uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}
inline std::string be16(uint32_t v) {
    return be(v, 2);
}
inline std::string be32(uint32_t v) {
    return be(v, 4);
}
inline std::string zeros(size_t n) {
    return std::string(n, '\0');
}

inline std::string atom(const std::string &type, const std::string &payload) {
    return be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}
// An atom with version and flags in front of its payload.
inline std::string full_atom(const std::string &type, const std::string &payload, int version = 0) {
    return atom(type, be(static_cast<uint64_t>(version), 1) + zeros(3) + payload);
}

// A descriptor length in the padded four-byte form ffmpeg writes.
inline std::string descriptor(int tag, const std::string &body) {
    uint32_t n = static_cast<uint32_t>(body.size());
    std::string out(1, static_cast<char>(tag));
    out += static_cast<char>(0x80 | ((n >> 21) & 0x7F));
    out += static_cast<char>(0x80 | ((n >> 14) & 0x7F));
    out += static_cast<char>(0x80 | ((n >> 7) & 0x7F));
    out += static_cast<char>(n & 0x7F);
    return out + body;
}

// The payload of an "esds" atom: ES descriptor, decoder configuration, decoder-specific
// information (when given) and SL configuration.
inline std::string esds_payload(int object_type, int stream_type, uint32_t avg_bitrate,
                                const std::string &info) {
    std::string config = std::string(1, static_cast<char>(object_type)) +
                         std::string(1, static_cast<char>(stream_type)) + be(0, 3) + be32(avg_bitrate) +
                         be32(avg_bitrate);
    if (!info.empty()) config += descriptor(5, info);
    std::string es =
        be16(1) + std::string(1, '\0') + descriptor(4, config) + descriptor(6, std::string(1, '\2'));
    return zeros(4) + descriptor(3, es);
}
inline std::string esds_atom(int object_type, int stream_type, uint32_t avg_bitrate,
                             const std::string &info) {
    return atom("esds", esds_payload(object_type, stream_type, avg_bitrate, info));
}

// A visual sample description body (78 bytes, then extension atoms or a colour table).
inline std::string visual_description(int width, int height, int depth, int colour_table_id,
                                      const std::string &extensions = "") {
    return zeros(6) + be16(1) + zeros(16) + be16(static_cast<uint32_t>(width)) +
           be16(static_cast<uint32_t>(height)) + be32(0x480000) + be32(0x480000) + be32(0) + be16(1) +
           zeros(32) + be16(static_cast<uint32_t>(depth)) + be16(static_cast<uint32_t>(colour_table_id)) +
           extensions;
}

struct SoundV1 {
    uint32_t samples_per_packet = 0, bytes_per_packet = 0, bytes_per_frame = 0, bytes_per_sample = 0;
};
// A sound sample description body: 28 bytes, 16 more for version 1, then extension atoms.
inline std::string sound_description(int version, int channels, int bits, uint32_t rate,
                                     const std::string &extensions = "", SoundV1 v1 = {}) {
    std::string body = zeros(6) + be16(1) + be16(static_cast<uint32_t>(version)) + zeros(6) +
                       be16(static_cast<uint32_t>(channels)) + be16(static_cast<uint32_t>(bits)) + zeros(4) +
                       be32(rate << 16);
    if (version == 1)
        body += be32(v1.samples_per_packet) + be32(v1.bytes_per_packet) + be32(v1.bytes_per_frame) +
                be32(v1.bytes_per_sample);
    return body + extensions;
}

struct Edit {
    uint32_t segment_duration;
    int32_t media_time;
};

struct Track {
    std::string handler = "vide";
    std::string media_header = "vmhd";  // "smhd" for sound, "nmhd" or "gmhd" for others
    uint32_t time_scale = 25;
    uint32_t duration = 0;
    int track_width = 0, track_height = 0;                          // "tkhd"
    std::vector<std::pair<std::string, std::string>> descriptions;  // format, body
    std::vector<std::pair<uint32_t, uint32_t>> stts;                // count, delta
    std::vector<std::vector<uint32_t>> stsc;                        // first chunk, samples, id
    uint32_t uniform_size = 0;
    uint32_t sample_count = 0;  // with a uniform size
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> chunk_offsets;  // relative to the first byte of mdat's data
    std::vector<uint32_t> stss;           // 1-based
    std::vector<Edit> edits;
    bool no_stsz = false;
    std::string extra_stbl;  // raw atoms appended to the sample tables
};

// A PCM sound track read a chunk at a time: `samples` samples at `rate`, `per_chunk` to a chunk,
// `uniform` the "stsz" size; the chunk offsets are the caller's.
inline Track pcm_track(const std::string &format, int channels, int bits, uint32_t rate, uint32_t samples,
                       uint32_t per_chunk, uint32_t uniform) {
    Track t;
    t.handler = "soun";
    t.media_header = "smhd";
    t.time_scale = rate;
    t.descriptions = {{format, sound_description(0, channels, bits, rate)}};
    t.stts = {{samples, 1}};
    t.stsc = {{1, per_chunk, 1}};
    t.uniform_size = uniform;
    t.sample_count = samples;
    return t;
}

inline std::string track_atom(const Track &t, uint32_t data_base) {
    std::string tkhd = zeros(72) + be32(static_cast<uint32_t>(t.track_width) << 16) +
                       be32(static_cast<uint32_t>(t.track_height) << 16);
    std::string mdhd = zeros(8) + be32(t.time_scale) + be32(t.duration) + zeros(4);
    std::string hdlr = std::string("mhlr") + t.handler + zeros(12) + std::string(1, '\0');
    std::string stsd = be32(static_cast<uint32_t>(t.descriptions.size()));
    for (const auto &[format, body] : t.descriptions) stsd += atom(format, body);
    std::string stts = be32(static_cast<uint32_t>(t.stts.size()));
    for (auto [count, delta] : t.stts) stts += be32(count) + be32(delta);
    std::string stsc = be32(static_cast<uint32_t>(t.stsc.size()));
    for (const auto &run : t.stsc) stsc += be32(run[0]) + be32(run[1]) + be32(run[2]);
    std::string stsz = be32(t.uniform_size);
    if (t.uniform_size) {
        stsz += be32(t.sample_count);
    } else {
        stsz += be32(static_cast<uint32_t>(t.sizes.size()));
        for (uint32_t size : t.sizes) stsz += be32(size);
    }
    std::string stco = be32(static_cast<uint32_t>(t.chunk_offsets.size()));
    for (uint32_t offset : t.chunk_offsets) stco += be32(data_base + offset);
    std::string stbl = full_atom("stsd", stsd) + full_atom("stts", stts) + full_atom("stsc", stsc) +
                       (t.no_stsz ? "" : full_atom("stsz", stsz)) + full_atom("stco", stco);
    if (!t.stss.empty()) {
        std::string stss = be32(static_cast<uint32_t>(t.stss.size()));
        for (uint32_t n : t.stss) stss += be32(n);
        stbl += full_atom("stss", stss);
    }
    stbl += t.extra_stbl;
    std::string media_header = t.media_header == "vmhd"   ? full_atom("vmhd", zeros(8))
                               : t.media_header == "smhd" ? full_atom("smhd", zeros(4))
                                                          : full_atom(t.media_header, "");
    std::string minf = atom("minf", media_header + atom("stbl", stbl));
    std::string mdia = atom("mdia", full_atom("mdhd", mdhd) + full_atom("hdlr", hdlr) + minf);
    std::string edts;
    if (!t.edits.empty()) {
        std::string elst = be32(static_cast<uint32_t>(t.edits.size()));
        for (const Edit &e : t.edits)
            elst += be32(e.segment_duration) + be32(static_cast<uint32_t>(e.media_time)) + be32(0x10000);
        edts = atom("edts", full_atom("elst", elst));
    }
    return atom("trak", full_atom("tkhd", tkhd) + edts + mdia);
}

struct Movie {
    std::vector<Track> tracks;
    std::string media;  // the bytes of mdat
    uint32_t time_scale = 1000;
    bool moov_first = false;
    std::string udta;  // payload of a movie-level "udta"
};

inline std::string movie_atom(const Movie &m, uint32_t data_base) {
    std::string mvhd = zeros(8) + be32(m.time_scale) + be32(0) + zeros(80);
    std::string moov = full_atom("mvhd", mvhd);
    for (const Track &t : m.tracks) moov += track_atom(t, data_base);
    if (!m.udta.empty()) moov += atom("udta", m.udta);
    return atom("moov", moov);
}

// ftyp, then mdat and moov in the asked order; chunk offsets are made absolute.
inline std::string movie_file(const Movie &m) {
    std::string ftyp = atom("ftyp", std::string("isom") + be32(512) + "isom");
    std::string mdat = atom("mdat", m.media);
    if (!m.moov_first) {
        uint32_t base = static_cast<uint32_t>(ftyp.size() + 8);
        return ftyp + mdat + movie_atom(m, base);
    }
    uint32_t base = static_cast<uint32_t>(ftyp.size() + movie_atom(m, 0).size() + 8);
    return ftyp + movie_atom(m, base) + mdat;
}

// A seekable file stream over the bytes.
inline ByteStream *file_stream(const std::string &bytes) {
    return scripted_stream_create(bytes);
}

// A demuxer and its input, freed together.
struct Opened {
    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
    Opened() = default;
    Opened(const std::string &bytes, int audio_id = -1, int video_id = -1, int sub_id = -1) {
        stream = file_stream(bytes);
        demuxer = demuxer_open(stream, 0, audio_id, video_id, sub_id, nullptr);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened() {
        demuxer_free(demuxer);
        stream_destroy(stream);
    }
};

struct Packet {
    double pts;
    double shown;  // the presentation time given beside, no_pts_value without
    int size;
    int64_t pos;
    std::string data;
    int flags = 0;
};

// The next packet of the stream, filling as the engine would; false at its end.
inline bool next_packet(DemuxStream *ds, Packet *out) {
    if (!dstream_next_packet(ds)) return false;
    const DemuxPacket *p = ds->current;
    out->pts = p->pts;
    out->shown = p->shown_pts;
    out->size = p->length;
    out->pos = p->filepos;
    out->data.assign(
        reinterpret_cast<const char *>(p->data ? p->data : reinterpret_cast<const uint8_t *>("")),
        static_cast<size_t>(p->length));
    out->flags = p->flags;
    return true;
}

inline std::vector<Packet> all_packets(DemuxStream *ds, size_t limit = 1000000) {
    std::vector<Packet> out;
    Packet p;
    while (out.size() < limit && next_packet(ds, &p)) out.push_back(p);
    return out;
}

}  // namespace movtest
