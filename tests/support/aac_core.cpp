/*
 * Drives the LC core directly. aac_core_track turns a file's first audio track into bare blocks,
 * each paired with the stream information to decode it with. An AacCore owns the core's memory:
 * open must succeed before decode, which loads one block's information into `info` and leaves the
 * result in `frame` and `pcm`.
 */
#include "tests/support/aac_core.h"

#include <cstdlib>

#include "codecs/aac/headers.h"
#include "tests/support/lavf_packets.h"

AacCoreTrack aac_core_track(const std::string &path) {
    AacCoreTrack out;
    LavfTrack track = lavf_read_track(path, 'a');
    if (!track.found || track.packets.empty()) return out;
    aacplus_stream_info info{};
    // Extradata means the container describes the stream once, so its packets carry no ADTS header
    // to strip.
    const bool raw = !track.extradata.empty();
    if (raw) {
        aac_asc asc{};
        if (aac_read_asc(track.extradata.data(), static_cast<int>(track.extradata.size()), &asc) != 0)
            return out;
        // As the glue configures the core.
        info.channel_config = asc.channel_config == 1 ? 2 : asc.channel_config;
        info.sf_index = asc.sf_index;
        out.has_pce = asc.has_pce != 0;
        out.pce = asc.pce;
    }
    for (std::vector<uint8_t> &packet : track.packets) {
        size_t skip = 0;
        if (!raw) {
            // ADTS: the header in front of the block gives the stream's form.
            aac_bits bits;
            aac_bits_init(&bits, packet.data(), static_cast<int>(packet.size()));
            aac_adts_header adts{};
            // An early return leaves the blocks gathered so far in place but `read` false, so
            // callers must check `read` first.
            if (aac_parse_adts_header(&bits, &adts) != 0 || adts.raw_blocks != 0) return out;
            info.channel_config = adts.channel_config;
            info.sf_index = adts.sf_index;
            // The ADTS header is 7 bytes, or 9 when a two-byte CRC follows it.
            skip = adts.protection_absent ? 7 : 9;
            if (skip > packet.size()) return out;
        }
        out.blocks.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(skip), packet.end());
        out.info.push_back(info);
    }
    out.read = true;
    return out;
}

AacCore::~AacCore() {
    // Regions that open never reached are still null, which free ignores, so a half-failed open
    // cleans up too.
    for (void *region : regions) std::free(region);
}

bool AacCore::open(int (*callback)(const uint8_t **, int *, const aacplus_mem_config *), void *context) {
    if (aacplus_get_mem_config(&config) != 0) return false;
    for (int r = 0; r < config.region_count; ++r) {
        regions[r] = std::calloc(1, static_cast<size_t>(config.regions[r].size));
        if (!regions[r]) return false;
        config.regions[r].base = regions[r];
    }
    config.pcm_width = 16;
    config.input_callback =
        callback ? callback : +[](const uint8_t **data, int *length, const aacplus_mem_config *) {
            *data = nullptr;
            *length = 0;
            return -1;
        };
    config.input_context = context;
    // The core keeps the address of this object's own `info`, so decode only has to refill that
    // member.
    config.stream_info = &info;
    return aacplus_init(&config) == 0;
}

int AacCore::decode(const AacCoreTrack &track, size_t k) {
    return decode(track, k, track.blocks[k].data(), static_cast<int>(track.blocks[k].size()));
}

int AacCore::decode(const AacCoreTrack &track, size_t k, const uint8_t *data, int length) {
    info = track.info[k];
    if (track.has_pce) {
        info.pce_count = 1;
        // Points into the caller's track, which must therefore stay alive while the block is
        // decoded.
        info.pce_list = &track.pce;
    }
    frame = aacplus_frame_info{};
    return aacplus_decode_frame(&config, &frame, pcm, data, length);
}
