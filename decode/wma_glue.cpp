// The WMA kit glue. The kit reads the whole ASF structure itself, so it is served the file's
// header bytes as the ASF demuxer copied them, then the audio packets, which are whole data
// packets. A track of another container is served as the ASF file it would be.

#include "decode/wma_glue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/timestamp.h"
#include "decode/wma_glue_asf.h"
#include "demux/asf.h"
#include "demux/demuxer.h"
#include "platform/wmakit/wma_kit.h"

namespace {
constexpr int input_buffer_size = 8196;
constexpr int read_size = 2048;
constexpr int table_count = 43;

WMAInstance *instance = nullptr;
bool instance_ready = false;  // initialised by the kit and fit to decode
bool kit_failed = false;
WMAPcmFormat pcm_format_record;
WMAPcmFormat *pcm_format = nullptr;
int16_t pcm_buffer[2 * WMA_PCM_CHANNEL_STRIDE];
const void *table_block[table_count];

AudioStreamHeader *current_header = nullptr;
int header_position = 0;
// The packet being served, sized to it: an audio packet may hold several data packets.
std::vector<uint8_t> staging;
int staging_position = 0;
int staging_fill = 0;
double first_pts = no_pts_value;
double last_pts = no_pts_value;  // of the last packet served that has a time
bool first_served = false;
int64_t bytes_served = 0;  // of the track's packets

// A track of another container than ASF: the header made for it, and the number and time of
// the last object written.
bool wrapped = false;
std::vector<uint8_t> wrapped_header;
uint8_t wrapped_number = 0;
uint32_t wrapped_time_ms = 0;

bool from_asf(const AudioStreamHeader *header) {
    const Demuxer *demuxer = header && header->ds ? header->ds->demuxer : nullptr;
    return !demuxer || demuxer->type == DEMUXER_TYPE_ASF;
}

// The packet's objects stamped in milliseconds after the track's first packet served, where the
// kit's times count from.
uint32_t wrapped_time(double pts) {
    if (pts == no_pts_value) return wrapped_time_ms;
    const double ms = std::round((pts - first_pts) * 1000.0);
    return static_cast<uint32_t>(std::clamp(ms, 0.0, 4294967295.0));
}

std::span<const uint8_t> header_bytes() {
    if (wrapped) return wrapped_header;
    return {asf_header_copy.data(), static_cast<size_t>(std::clamp<int>(
                                        asf_header_copy_len, 0, static_cast<int>(asf_header_copy.size())))};
}
}  // namespace

void wmaglue_set_track(AudioStreamHeader *header) {
    current_header = header;
    header_position = 0;
    staging_position = 0;
    staging_fill = 0;
    first_pts = no_pts_value;
    last_pts = no_pts_value;
    first_served = false;
    bytes_served = 0;
    kit_failed = false;
    wrapped = !from_asf(header);
    wrapped_header.clear();
    if (wrapped) wrapped_header = wmaglue_asf_header(header->wave_format);
    wrapped_number = 0;
    wrapped_time_ms = 0;
}

bool wmaglue_wrapped() {
    return wrapped;
}

void wmaglue_setup_tables() {
    std::fill(std::begin(table_block), std::end(table_block), nullptr);
}

int wmaglue_open() {
    pcm_format = &pcm_format_record;
    wmaglue_close();
    kit_failed = true;
    instance = static_cast<WMAInstance *>(std::calloc(1, sizeof(WMAInstance)));
    if (!instance) return -1;
    wmaglue_setup_tables();
    instance->tables = table_block;
    instance->input = wmaglue_input_callback;
    instance->stream_number = wrapped          ? wmaglue_asf_stream_number
                              : current_header ? current_header->stream_id
                                               : -1;
    if (WMAInstQueryMemory(instance) != 0 || instance->mem_count != 1) return -1;
    // A kit that cannot have its memory leaves the track silent; the player goes on.
    instance->mem.block = std::calloc(1, instance->mem.size);
    if (!instance->mem.block) return -1;
    instance->in_buf = static_cast<uint8_t *>(std::calloc(1, input_buffer_size));
    if (!instance->in_buf) return -1;
    instance->in_fill = 0;
    instance->in_pos = 0;
    if (WMAInstInit(instance, pcm_format, 1, 0) != 0) {
        std::fputs("** Init of WMA decoder is failed.\n", stderr);
        return -1;
    }
    instance_ready = true;
    kit_failed = false;
    return 0;
}

int wmaglue_decode(uint8_t *out) {
    if (!instance || !instance_ready || !pcm_format) return 0;
    if (WMAInstDecode(instance, pcm_format, pcm_buffer, WMA_PCM_CHANNEL_STRIDE) != 0) {
        kit_failed = true;
        return 0;
    }
    const int channels = pcm_format->f[2];
    const int n = std::min<int>(pcm_format->f[6], WMA_PCM_CHANNEL_STRIDE);
    auto *samples = reinterpret_cast<int16_t *>(out);
    if (channels == 2) {
        for (int i = 0; i < n; i++) {
            samples[2 * i] = pcm_buffer[i];
            samples[2 * i + 1] = pcm_buffer[WMA_PCM_CHANNEL_STRIDE + i];
        }
        return 4 * n;
    }
    if (channels == 1) {
        std::memcpy(out, pcm_buffer, static_cast<size_t>(n) * 2);
        return 2 * n;
    }
    return 0;
}

void wmaglue_close() {
    if (!instance) return;
    WMAInstRelease(instance);
    std::free(instance->in_buf);
    std::free(instance->mem.block);
    std::free(instance);
    instance = nullptr;
    instance_ready = false;
}

double wmaglue_first_pts() {
    return first_pts;
}

double wmaglue_last_pts() {
    return last_pts;
}

int64_t wmaglue_bytes_served() {
    return bytes_served;
}

double wmaglue_output_offset() {
    if (!instance || !instance_ready || instance->pcm_time_ms < 0) return 0;
    return instance->pcm_time_ms / 1000.0;
}

bool wmaglue_failed() {
    return kit_failed;
}

int wmaglue_input_callback(const uint8_t **data, uint32_t *length, WMAInstance *inst, void *) {
    if (inst->in_pos != 0) {
        std::memmove(inst->in_buf, inst->in_buf + inst->in_pos, static_cast<size_t>(inst->in_fill));
        inst->in_pos = 0;
    }
    int room = std::min(read_size, input_buffer_size - inst->in_fill);
    int count = wmad_read_input(inst->in_buf + inst->in_fill, room);
    if (count <= 0) return 1;
    *data = inst->in_buf;
    *length = static_cast<uint32_t>(count);
    inst->in_pos += count;
    return 0;
}

int wmad_read_input(uint8_t *buffer, int maximum) {
    const std::span<const uint8_t> header = header_bytes();
    const int header_length = static_cast<int>(header.size());
    if (header_position < header_length) {
        int count = std::min(maximum, header_length - header_position);
        std::memcpy(buffer, header.data() + header_position, static_cast<size_t>(count));
        header_position += count;
        return count;
    }
    while (staging_fill == 0) {
        DemuxStream *ds = current_header ? current_header->ds : nullptr;
        uint8_t *data = nullptr;
        double pts = 0;
        int count = ds ? dstream_get_packet_pts(ds, &data, &pts) : -1;
        if (count < 0) return 0;
        if (count == 0 || !data) continue;
        // A time of exactly 0 is carried as none.
        if (!first_served) first_pts = pts == no_pts_value ? 0.0 : pts;
        if (pts != no_pts_value || !first_served) last_pts = pts == no_pts_value ? first_pts : pts;
        first_served = true;
        bytes_served += count;
        if (wrapped) {
            staging.clear();
            wrapped_time_ms = wrapped_time(pts);
            wmaglue_asf_packets({data, static_cast<size_t>(count)}, wrapped_number++, wrapped_time_ms,
                                &staging);
        } else {
            staging.assign(data, data + count);
        }
        staging_fill = static_cast<int>(staging.size());
        staging_position = 0;
    }
    int count = std::min(staging_fill, maximum);
    std::memcpy(buffer, staging.data() + staging_position, static_cast<size_t>(count));
    staging_position += count;
    staging_fill -= count;
    return count;
}
