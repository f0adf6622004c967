// "probe FILE": the container format chosen for a file and its track headers.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>

#include "base/audio_formats.h"
#include "codecs/aac/headers.h"
#include "decode/audio_decoder.h"
#include "decode/video_decoder.h"
#include "demux/aac_adts.h"
#include "demux/demuxer.h"
#include "demux/flv_lavf.h"
#include "tools/tool_command.h"
#include "tools/tool_demuxer_input.h"

namespace {
// Takes the code's bytes lowest first, as a fourcc lies in a little-endian file: 0x34363248 gives
// "H264". One unprintable byte turns the whole code into hex, so the wave tag 0x55, whose upper
// bytes are zero, gives "0x0055".
std::string fourcc_text(uint32_t code) {
    char text[16];
    bool printable = true;
    // The mask keeps the argument within 0 to 255, the range std::isprint is defined for besides
    // EOF.
    for (int shift = 0; shift < 32; shift += 8) printable = printable && std::isprint((code >> shift) & 0xFF);
    if (printable && code > 0xFFFF)
        std::snprintf(text, sizeof text, "%c%c%c%c", code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF,
                      code >> 24);
    else
        std::snprintf(text, sizeof text, "0x%04x", code);
    return text;
}

// Reads from the last byte of the field down, so each shift makes room for the next lower one: 80
// 02 00 00 gives 0x280, 640. A field that runs past the end gives 0, the same as a stored zero, so
// callers check the header's length first. `size` is at most 4, what the result holds.
uint32_t le_field(const std::vector<uint8_t> &bytes, size_t offset, int size) {
    uint32_t value = 0;
    if (offset + size > bytes.size()) return 0;
    for (int i = size - 1; i >= 0; i--) value = value << 8 | bytes[offset + i];
    return value;
}

// A track's format (from its bitmap or wave-format header where the container leaves it there),
// or the container's name for a codec no format stands for.
std::string format_text(const VideoStreamHeader *header) {
    return header->codec_name.empty() ? fourcc_text(vdec_track_format(header)) : header->codec_name;
}
std::string format_text(const AudioStreamHeader *header) {
    return header->codec_name.empty() ? fourcc_text(adec_track_format(header)) : header->codec_name;
}

// Compares addresses, not contents, so `header` must be the very object the stream points to. The
// void pointer lets video, audio and subtitle headers share it, and the leading space lets the
// result close a line either way.
const char *selected(const DemuxStream *ds, const void *header) {
    return ds->header == header ? " selected" : "";
}

void print_video(const Demuxer *demuxer, int index, const VideoStreamHeader *header) {
    int width = header->display_width, height = header->display_height;
    // Twelve bytes reach to the end of the width at offset 4 and the height at offset 8. A shorter
    // header leaves the container's display size.
    if (header->bitmap_header.size() >= 12) {
        width = static_cast<int32_t>(le_field(header->bitmap_header, 4, 4));
        // The height is signed in a bitmap header: 0xFFFFFE20 prints as -480, which marks rows
        // stored top-down.
        height = static_cast<int32_t>(le_field(header->bitmap_header, 8, 4));
    }
    std::printf("video %d id %d format %s size %dx%d fps %.3f bytes/s %d%s\n", index, header->stream_id,
                format_text(header).c_str(), width, height, header->frame_rate, header->input_bps,
                selected(demuxer->video, header));
}

// The rate and channels of ADTS frames, which only their own headers give: those of the first.
void read_adts_format(Demuxer *demuxer, int *rate, int *channels) {
    DemuxStream *ds = demuxer->audio;
    // Packets may not have been read yet at this point, so one fill is asked for when none is
    // queued. The packet is only looked at and stays in the queue; with none, or one under 8
    // bytes, the caller's values stand.
    if (!ds->first && demuxer->desc->fill) demuxer->desc->fill(demuxer, ds);
    if (ds->first && ds->first->length >= 8 && aac_adts_format(ds->first->data, rate, channels))
        *channels = aac_adts_channels(ds->first->data, ds->first->length);
}

bool is_aac(const AudioStreamHeader *header) {
    const uint32_t format = adec_track_format(header);
    return std::find(std::begin(audio_tags_aac), std::end(audio_tags_aac), format) !=
           std::end(audio_tags_aac);
}

// An AAC track's channels as its decoder configuration counts them, which a container's own
// count (MP4's is two for any layout) need not be; 0 where it does not tell.
int configured_aac_channels(const AudioStreamHeader *header) {
    // Another codec's data must not be parsed as an AAC configuration.
    if (!is_aac(header)) return 0;
    return aac_asc_channels(header->codec_data.data(), header->codec_data.size());
}

// Later sources override earlier ones: the container's fields, then the wave-format header or, for
// a raw AAC file with no rate, the first ADTS frame, and last a nonzero count from the decoder
// configuration. A track with 2 in its header and 6 in its configuration prints 6.
void print_audio(Demuxer *demuxer, int index, const AudioStreamHeader *header) {
    int channels = header->channels, rate = header->sample_rate;
    // Eight bytes cover the 16-bit channel count at offset 2 and the 32-bit rate at offset 4.
    if (header->wave_format.size() >= 8) {
        channels = static_cast<int>(le_field(header->wave_format, 2, 2));
        rate = static_cast<int>(le_field(header->wave_format, 4, 4));
    } else if (demuxer->type == DEMUXER_TYPE_AAC && rate == 0) {
        read_adts_format(demuxer, &rate, &channels);
    }
    if (const int configured = configured_aac_channels(header)) channels = configured;
    std::printf("audio %d id %d format %s rate %d channels %d bytes/s %d%s\n", index, header->stream_id,
                format_text(header).c_str(), rate, channels, header->input_bps,
                selected(demuxer->audio, header));
}

int run_probe(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    if (int status = tool_operands_only("probe", args, &files); status != 0) return status;
    if (files.size() != 1) return tool_usage("probe");
    ToolInput input;
    if (!tool_open_input(files[0], &input)) return 1;
    Demuxer *demuxer = input.demuxer;
    const DemuxerDesc *desc = demuxer->desc;
    // The library's demuxer goes by the name of the format it found.
    const bool library = demuxer->type == DEMUXER_TYPE_LAVF || demuxer->type == DEMUXER_TYPE_LAVF_PREFERRED;
    const std::string name = library ? flv_format_name(demuxer) : desc ? desc->name : "";
    const std::string info = library ? name + desc->info : desc ? desc->info : "";
    std::printf("demuxer \"%s\" name \"%s\" type %d detected %d seekable %d\n", info.c_str(), name.c_str(),
                demuxer->type, demuxer->detected_type, demuxer->seekable);
    if (demuxer->type == DEMUXER_TYPE_PLAYLIST) std::printf("playlist\n");
    // The number printed is the slot in the table, so it can skip values where slots are empty;
    // the stream's own id is printed beside it.
    for (int i = 0; i < demux_max_video_headers; i++)
        if (demuxer->video_headers[i]) print_video(demuxer, i, demuxer->video_headers[i]);
    for (int i = 0; i < demux_max_audio_headers; i++)
        if (demuxer->audio_headers[i]) print_audio(demuxer, i, demuxer->audio_headers[i]);
    for (int i = 0; i < demux_max_sub_headers; i++) {
        const SubStreamHeader *header = demuxer->sub_headers[i];
        // A kind of zero is shown as '?', since %c would put a NUL byte into the line.
        if (header)
            std::printf("sub %d id %d kind %c%s\n", i, header->stream_id, header->kind ? header->kind : '?',
                        selected(demuxer->sub, header));
    }
    std::printf("length %.6f\n", demuxer_time_length(input.demuxer));
    for (const auto &[name, value] : demuxer->info) std::printf("info %s: %s\n", name.c_str(), value.c_str());
    for (const DemuxChapter &chapter : demuxer->chapters)
        std::printf("chapter %lld-%lld ms %s\n", static_cast<long long>(chapter.start_ms),
                    static_cast<long long>(chapter.end_ms), chapter.name.c_str());
    // `demuxer` was taken from `input`, so closing comes after the last line that reads through
    // it. The returns above all happen before an input is open.
    tool_close_input(&input);
    return 0;
}
// Constructing this object at program start hands over the command's name, its operand text and
// its function; nothing else here refers to run_probe.
ToolRegistration probe_registration({"probe", "FILE", run_probe});
}  // namespace
