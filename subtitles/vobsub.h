#pragma once
// VobSub: DVD sub-pictures kept beside the movie as a pair of files, BASE.sub (an MPEG program
// stream of sub-picture packets) and BASE.idx (palette, frame size and, per language, the time
// and file position of every packet), with an optional BASE.ifo for the palette. The reader
// loads a pair into per-language packet queues and hands packets out by playback time; the
// writer makes a pair from packets. Player thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SpuDecoder;

constexpr uint32_t vobsub_no_time = 0xFFFFFFFFu;

struct VobsubPacket {
    uint32_t pts = 0;  // 1/90000 s; vobsub_no_time: the packet has no time
    int64_t file_pos = 0;
    uint32_t size = 0;
    bool has_data = false;
    std::vector<uint8_t> data;
};

struct VobsubStream {
    bool has_id = false;
    std::string id;  // the language id
    std::vector<VobsubPacket> packets;
    size_t read_index = 0;
};

struct VobsubReader {
    uint32_t palette[16] = {};  // luma << 16 | second << 8 | third
    uint32_t custom_palette[4] = {};
    int32_t delay = 0;  // milliseconds added to every index time
    uint32_t use_custom_colors = 0;
    uint32_t palette_loaded = 0;
    uint32_t frame_width = 0, frame_height = 0;
    uint32_t org_x = 0, org_y = 0;
    uint32_t forced_only = 0;
    std::vector<VobsubStream> streams;
    uint32_t index_stream = 0;
};

// The stream to play; -1 unset. The engine sets -1 for every file.
extern int vobsub_stream_option;

VobsubReader *vobsub_load(const char *base_name, const char *ifo_name, int force, SpuDecoder **decoder_out);
int vobsub_packet_at(VobsubReader *reader, float time, void **data, int *pts);
int vobsub_next_packet(VobsubReader *reader, void **data, int *pts);
void vobsub_rewind(VobsubReader *reader);
void vobsub_seek_to(VobsubReader *reader, float time);
int vobsub_select_language(VobsubReader *reader, const char *languages);
unsigned vobsub_language_count(const VobsubReader *reader);
const char *vobsub_language_id(const VobsubReader *reader, unsigned index);
uint32_t vobsub_forced_flag(const VobsubReader *reader);
void vobsub_free(VobsubReader *reader);
int vobsub_ensure_spu_stream(VobsubReader *reader, unsigned index);
// 0 when the palette and frame size were read; language_out takes two characters and a zero.
int vobsub_read_ifo(VobsubReader *reader, const char *path, uint32_t palette[16], unsigned *width,
                    unsigned *height, int force, int sub_id, char *language_out);
// One index line; false when it is an error that ends the index.
bool vobsub_parse_index_line(VobsubReader *reader, const std::string &line);

struct MpegPacketReader {
    FILE *file = nullptr;
    uint32_t pts = 0;
    int sub_id = -1;
    std::vector<uint8_t> packet;
    uint32_t size = 0;
};
// Reads the next pack or packet; 0 or -1.
int mpeg_run(MpegPacketReader *mpeg);

struct VobsubWriter {
    FILE *packet_file = nullptr;
    FILE *index_file = nullptr;
    unsigned sub_id = 0;
};
VobsubWriter *vobsub_out_open(const char *base_name, const uint32_t *palette, unsigned width, unsigned height,
                              const char *id, unsigned index);
void vobsub_out_write(VobsubWriter *writer, const void *packet, int length, double pts);
void vobsub_out_finish(VobsubWriter *writer);
// The writer's memory of the last times and PTS bytes, shared by all writers, back to its start.
void vobsub_out_reset_memory();
