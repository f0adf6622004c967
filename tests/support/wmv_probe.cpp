/*
 * Drives the WMV decoder over the video track of a real file, either for its headers alone or for
 * whole pictures. StreamDecoder reads the track, runs the interface's init and then serves one
 * packet per decode call through the input callback. The probe copies header fields out of the
 * decoder's context after each call, while decode_track copies the output planes into frames. Both
 * give up early when init did not return 0, so a file without a video track yields no pictures.
 */
#include "tests/support/wmv_probe.h"

#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "codecs/wmv/api.h"
#include "codecs/wmv/context.h"
#include "tests/support/lavf_packets.h"
#include "tests/support/packet_listing.h"

namespace {
// The one unit being served and how far it has been read. There is no queue: once drained, it
// answers with 0 bytes and the end flag until StreamDecoder refills it.
struct Feed {
    std::vector<uint8_t> unit;
    size_t offset = 0;
};

int32_t feed_input(int32_t maximum, uint8_t *destination, int32_t *end_flag, void *user) {
    Feed *feed = static_cast<Feed *>(user);
    size_t left = feed->unit.size() - feed->offset;
    // With a maximum of 256, a unit of 600 bytes goes out as 256, 256 and 88, the flag set with
    // the last.
    size_t n = left < size_t(maximum) ? left : size_t(maximum);
    if (n) std::memcpy(destination, feed->unit.data() + feed->offset, n);
    feed->offset += n;
    *end_flag = feed->offset == feed->unit.size() ? 1 : 0;
    return int32_t(n);
}

// A decoder behind its programming interface, fed the packets of a file's video track.
struct StreamDecoder {
    LavfTrack track;
    std::string codec;
    std::unique_ptr<wmvdec_api_record> api = std::make_unique<wmvdec_api_record>();
    Feed feed;
    // 64 words of 4 bytes, so 256 bytes in all.
    uint32_t staging[64];
    // Stays -1 when the file has no video track, which callers take as a failed init.
    int init_status = -1;

    explicit StreamDecoder(const std::string &path) {
        codec = wmv_probe_codec_name(path);
        track = lavf_read_track(path, 'v');
        if (!track.found) return;
        // Any name other than wmv1 and wmv2 is opened as WMV3.
        const char *fourcc = codec == "wmv1" ? "WMV1" : codec == "wmv2" ? "WMV2" : "WMV3";
        wmvdec_api_default_memtab(api.get(), track.height, track.width);
        // Set after the default table is made, so that the defaults cannot replace it.
        api->memtab.entries[0].block = staging;
        // WMV1 reads no sequence header.
        if (codec != "wmv1") feed.unit = track.extradata;
        api->input_callback = feed_input;
        // Points into this object. The unique_ptr member and the declared destructor rule out
        // implicit copies and moves, which would leave the pointer behind.
        api->input_user = &feed;
        api->api_version = wmvdec_api_version_from_fourcc(fourcc);
        api->width = uint16_t(track.width);
        api->height = uint16_t(track.height);
        init_status = wmvdec_api_init(api.get());
    }
    ~StreamDecoder() { wmvdec_api_destroy(api.get()); }
    // Replaces the unit and rewinds, so bytes the decoder left unread from the packet before are
    // dropped. `packet` must be a valid index; it is not checked.
    int decode(size_t packet, uint32_t mode) {
        feed.unit = track.packets[packet];
        feed.offset = 0;
        return wmvdec_api_decode(api.get(), mode);
    }
};
}  // namespace

std::string wmv_probe_codec_name(const std::string &path) {
    std::string name = run_command(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + path + "'");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

WmvProbe wmv_probe_file(const std::string &path) {
    WmvProbe probe;
    StreamDecoder d(path);
    probe.codec = d.codec;
    probe.init_status = d.init_status;
    const std::unique_ptr<wmvdec_api_record> &api = d.api;
    // The context's sequence fields are read only after a good init; otherwise `sequence` stays
    // empty.
    if (probe.init_status == 0) {
        const wmvdec_ctx *c = api->decoder;
        auto field = [&](const char *name, int value) {
            probe.sequence.push_back(std::string(name) + " " + std::to_string(value));
        };
        field("version", c->version);
        field("width", c->width);
        field("height", c->height);
        field("profile", c->profile);
        field("frame_rate", c->frame_rate);
        field("bit_rate", c->bit_rate);
        field("loop_filter", c->loop_filter);
        field("x8_allowed", c->x8_allowed);
        field("multires", c->multires);
        field("fast_transform", c->fast_transform);
        field("fastuvmc", c->fastuvmc);
        field("extended_mv", c->extended_mv);
        field("dquant", c->dquant);
        field("vstransform", c->vstransform);
        field("per_mb_rl", c->per_mb_rl);
        field("overlap", c->overlap);
        field("syncmarker", c->syncmarker);
        field("rangered", c->rangered);
        field("max_b_frames", c->max_b_frames);
        field("quantizer_fixed", c->quantizer_fixed);
        field("pquantizer_present", c->pquantizer_present);
        field("finterpflag", c->finterpflag);
        field("rtm_flag", c->rtm_flag);
        field("mspel", c->mspel);
        field("top_left_mv", c->top_left_mv);
        field("slice_code", c->slice_code);
    }
    for (size_t i = 0; i < d.track.packets.size() && probe.init_status == 0; ++i) {
        const std::vector<uint8_t> &packet = d.track.packets[i];
        // Every packet goes through the same decoder in stream order, so the context holds this
        // packet's header only until the next call.
        int status = d.decode(i, WMVDEC_MODE_HEADERS);
        const wmvdec_ctx *c = api->decoder;
        WmvProbePicture picture{'?', 0, 0, status};
        // Tested before the status, so a one-byte packet is listed as S even when its header read
        // failed; the status is still recorded.
        if (packet.size() == 1) {
            picture.type = 'S';
        } else if (status == 0) {
            // The BI flag is looked at first and wins over the coded type, which otherwise indexes
            // the letters: 0 is I, 1 is P, 2 is B.
            picture.type = c->bi_picture ? 'b' : "IPB"[c->ptype_coded];
            picture.pquant = c->pquant;
            picture.x8 = c->ptype == 0 ? c->x8_picture : 0;
        }
        probe.pictures.push_back(picture);
    }
    return probe;
}

// One line per picture, with x8 and status left out when they are 0, as in "picture 3 P pquant 8".
std::string wmv_probe_text(const WmvProbe &probe) {
    std::ostringstream out;
    out << "codec " << probe.codec << "\ninit " << probe.init_status << "\n";
    for (const std::string &line : probe.sequence) out << line << "\n";
    for (size_t i = 0; i < probe.pictures.size(); ++i) {
        const WmvProbePicture &p = probe.pictures[i];
        out << "picture " << i << " " << p.type << " pquant " << p.pquant;
        if (p.x8) out << " x8";
        if (p.status) out << " status " << p.status;
        out << "\n";
    }
    return out.str();
}

std::string wmv_display_order(const std::string &decode_order) {
    std::string out;
    char held = 0;
    for (char type : decode_order) {
        if (type == 'B' || type == 'b') {
            out += type;
        } else {
            if (held) out += held;
            held = type;
        }
    }
    // No later anchor comes to release the last one.
    if (held) out += held;
    return out;
}

namespace {
std::vector<std::vector<uint8_t>> decode_track(StreamDecoder &d, int *width, int *height, size_t max_packets);
}

std::vector<std::vector<uint8_t>> wmv_decode_file(const std::string &path, int *width, int *height,
                                                  size_t max_packets, WmvInterPath inter_path) {
    StreamDecoder d(path);
    // Init has already run in the constructor, so the context exists here and the choice is in
    // place before the first packet.
    if (d.init_status == 0 && d.api->decoder)
        d.api->decoder->force_ordinary_path = inter_path == WmvInterPath::Ordinary ? 1 : 0;
    return decode_track(d, width, height, max_packets);
}

std::vector<std::vector<uint8_t>> wmv_decode_file_damaged(const std::string &path, uint32_t seed,
                                                          int flips_per_packet) {
    StreamDecoder d(path);
    std::mt19937 rng(seed);
    // Flips single bits, so packet lengths stay the same, and the same seed damages the same bits.
    // The extradata was consumed when `d` was built and stays intact. Two flips may hit the same
    // bit and cancel out.
    for (std::vector<uint8_t> &packet : d.track.packets)
        for (int i = 0; i < flips_per_packet && !packet.empty(); ++i)
            packet[rng() % packet.size()] ^= uint8_t(1 << (rng() % 8));
    int width = 0, height = 0;
    return decode_track(d, &width, &height, SIZE_MAX);
}

namespace {
std::vector<std::vector<uint8_t>> decode_track(StreamDecoder &d, int *width, int *height,
                                               size_t max_packets) {
    std::vector<std::vector<uint8_t>> frames;
    // `width` and `height` are left untouched in this case, so callers should set them beforehand.
    if (d.init_status != 0) return frames;
    // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes.
    int w = d.track.width, h = d.track.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    *width = w;
    *height = h;
    // Gives an empty frame when the decoder has no picture ready, for example when it holds one
    // back.
    auto output = [&] {
        std::vector<uint8_t> frame;
        if (!d.api->picture_ready) return frame;
        const wmvdec_output_picture &out = d.api->output;
        auto append = [&](const uint8_t *plane, int stride, int pw, int ph) {
            // Copied row by row because the stride may exceed the width; the frame holds no
            // padding.
            for (int y = 0; y < ph; ++y)
                frame.insert(frame.end(), plane + y * stride, plane + y * stride + pw);
        };
        append(out.y, out.y_stride, w, h);
        append(out.u, out.u_stride, cw, ch);
        append(out.v, out.v_stride, cw, ch);
        return frame;
    };
    // A failed packet adds an empty frame, so index i in the result always belongs to packet i.
    for (size_t i = 0; i < d.track.packets.size() && i < max_packets; ++i)
        frames.push_back(d.decode(i, WMVDEC_MODE_DECODE) == 0 ? output() : std::vector<uint8_t>());
    // Asked for only when no packet was cut off by `max_packets`. A picture delivered here comes
    // after the per-packet frames, making the result one longer than the track.
    if (max_packets >= d.track.packets.size() && wmvdec_api_end_of_stream(d.api.get()) == 0 &&
        d.api->picture_ready)
        frames.push_back(output());
    return frames;
}
}  // namespace
