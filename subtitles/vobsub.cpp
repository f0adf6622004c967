// Loading a VobSub pair into per-language packet queues, and handing the packets out.

#include "subtitles/vobsub.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "base/byte_order.h"
#include "base/log.h"
#include "subtitles/spudec.h"

// Loading runs in two passes: the index lines become timed entries per stream, then one walk over
// the .sub file gives each sub-picture payload to the entry whose file position it follows. The
// index must come first, because place_packet finds its entry by those positions. A stream's
// read_index is the cursor of that walk, goes back to zero when it ends, and is then the playback
// cursor that the packet and seek calls move. Which stream they play comes from
// vobsub_stream_option, one variable shared by all readers.
int vobsub_stream_option = -1;

namespace {
constexpr int ifo_block = 2048;

bool read_block(FILE *file, uint8_t *block) {
    return std::fread(block, 1, ifo_block, file) == ifo_block;
}

VobsubStream *selected_stream(VobsubReader *reader) {
    int s = vobsub_stream_option;
    if (!reader || s < 0 || static_cast<size_t>(s) >= reader->streams.size()) return nullptr;
    return &reader->streams[static_cast<size_t>(s)];
}

// The data pointer is lent: it points into the packet's vector and dies with the reader. An entry
// that got no payload gives null and length 0, unlike the -1 that means no packet.
int hand_out(VobsubPacket &packet, void **data, int *pts) {
    *data = packet.has_data ? packet.data.data() : nullptr;
    *pts = static_cast<int>(packet.pts);
    return static_cast<int>(packet.size);
}

// The first bad line ends the reading, but what came before it stays in the reader and the load
// goes on.
void read_index_file(VobsubReader *reader, std::ifstream &index) {
    std::string line;
    while (std::getline(index, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '\r') continue;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!vobsub_parse_index_line(reader, line)) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "ERROR in %s", line.c_str());
            return;
        }
    }
}

// One packet read from the .sub file, put with the index entry at or before its position.
void place_packet(VobsubReader *reader, MpegPacketReader &mpeg, long position, uint32_t *correction) {
    unsigned n = static_cast<unsigned>(mpeg.sub_id) & 0x1F;
    if (vobsub_ensure_spu_stream(reader, n) < 0) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_WARN, "don't know what to do with subtitle #%u\n", n);
        return;
    }
    VobsubStream &stream = reader->streams[n];
    if (stream.packets.empty()) stream.packets.emplace_back();
    // The position is where mpeg_run began to read, past a pack header before the packet. With
    // entries at 0x1000 and 0x2000, a packet at 0x100E belongs to the first. The cursor moves only
    // forward, so file positions must rise within a stream.
    while (stream.read_index + 1 < stream.packets.size() &&
           stream.packets[stream.read_index + 1].file_pos <= position)
        stream.read_index++;
    // A second packet before the next entry's position gets an entry of its own, timed by its PTS
    // plus the last known offset.
    if (stream.packets[stream.read_index].has_data) {
        VobsubPacket copy;
        copy.pts = mpeg.pts + *correction;
        copy.file_pos = stream.packets[stream.read_index].file_pos;
        stream.packets.insert(stream.packets.begin() + static_cast<long>(stream.read_index) + 1, copy);
        stream.read_index++;
    }
    // Bound after the insertion, which may move the vector's elements.
    VobsubPacket &packet = stream.packets[stream.read_index];
    if (packet.pts == vobsub_no_time) return;
    // The index time wins, and its distance from the PTS is kept for extra entries. Unsigned wrap
    // makes negative offsets work: index 90000 and PTS 180000 store 2^32 - 90000, and a following
    // PTS of 270000 becomes 180000. A lone entry takes the PTS instead.
    if (stream.packets.size() > 1)
        *correction = packet.pts - mpeg.pts;
    else
        packet.pts = mpeg.pts;
    packet.data.swap(mpeg.packet);
    packet.size = mpeg.size;
    packet.has_data = true;
}
}  // namespace

// Asking for stream 3 first also creates 0 to 2, without ids. The resize may move the streams, so
// take references afterwards.
int vobsub_ensure_spu_stream(VobsubReader *reader, unsigned index) {
    if (index >= 32) return -1;
    if (reader->streams.size() <= index) reader->streams.resize(index + 1);
    return 0;
}

// Width, height and language are written before the palette is tried, so they may be set although
// the result is -1.
int vobsub_read_ifo(VobsubReader *reader, const char *path, uint32_t palette[16], unsigned *width,
                    unsigned *height, int force, int sub_id, char *language_out) {
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        if (force) log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Can't open IFO file\n");
        return -1;
    }
    uint8_t block[ifo_block];
    int result = -1;
    if (!read_block(file, block)) {
        if (force) log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Can't read IFO header\n");
    } else if (std::memcmp(block, "DVDVIDEO-VTS", 13) != 0) {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Bad magic in IFO header\n");
    } else {
        unsigned h = block[0x200] & 0x30 ? 576 : 480;
        static const unsigned widths[4] = {720, 704, 352, 352};
        unsigned kind = block[0x201] >> 2 & 3;
        if (kind == 3) h /= 2;
        *width = widths[kind];
        *height = h;
        if (language_out && sub_id >= 0 && sub_id < 32) {
            language_out[0] = static_cast<char>(block[0x256 + 6 * sub_id + 2]);
            language_out[1] = static_cast<char>(block[0x256 + 6 * sub_id + 3]);
            language_out[2] = '\0';
        }
        // The field counts blocks, so 3 means byte 6144. The next read reuses the buffer, so the
        // header's fields must be taken before it.
        uint64_t pgci = uint64_t{read_be32(block + 0xCC)} * ifo_block;
        if (pgci > INT64_MAX / 2 || std::fseek(file, static_cast<long>(pgci), SEEK_SET) != 0 ||
            !read_block(file, block)) {
            log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Can't read IFO PGCI\n");
        } else {
            // The palette must lie inside the block that points to it.
            uint64_t offset = uint64_t{read_be32(block + 0x0C)} + 0xA4;
            // Sixteen entries of four bytes: the largest pointer that fits is 1820, as 1820 + 164
            // + 64 is 2048.
            if (offset + 64 <= ifo_block) {
                for (int i = 0; i < 16; i++) palette[i] = read_be32(block + offset + 4 * i);
                if (reader) reader->palette_loaded = 1;
                result = 0;
            }
        }
    }
    std::fclose(file);
    return result;
}

// The caller owns both the reader and the decoder; vobsub_free leaves the decoder alone. Without
// force, a missing .idx or .sub gives null; with it, the reader holds whatever was found.
VobsubReader *vobsub_load(const char *base_name, const char *ifo_name, int force, SpuDecoder **decoder_out) {
    auto *reader = new (std::nothrow) VobsubReader;
    if (!reader) return nullptr;
    if (decoder_out) *decoder_out = nullptr;
    const std::string base = base_name;
    std::string ifo = ifo_name ? ifo_name : base + ".ifo";
    // Read before the index, whose palette and size lines then replace these values; a failure is
    // ignored, as the IFO is optional.
    vobsub_read_ifo(reader, ifo.c_str(), reader->palette, &reader->frame_width, &reader->frame_height, force,
                    -1, nullptr);

    std::ifstream index(base + ".idx", std::ios::binary);
    if (index) {
        read_index_file(reader, index);
    } else if (!force) {
        vobsub_free(reader);
        return nullptr;
    } else {
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Can't open IDX file\n");
    }
    // Must follow both reads: with no palette from either, the custom colours are used.
    if (reader->use_custom_colors == 0 && reader->palette_loaded != 1) reader->use_custom_colors = 1;
    if (decoder_out && reader->frame_width && reader->frame_height) {
        *decoder_out = spudec_create_for_vobsub(reader->palette, reader->custom_palette,
                                                static_cast<int>(reader->use_custom_colors),
                                                reader->frame_width, reader->frame_height);
    }

    MpegPacketReader mpeg;
    mpeg.file = std::fopen((base + ".sub").c_str(), "rb");
    if (!mpeg.file) {
        // To the log, as the other reasons: a caller says in its own words that there is no pair.
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "fopen Vobsub file failed: %s\n", std::strerror(errno));
        if (!force) {
            if (decoder_out) {
                spudec_destroy(*decoder_out);
                *decoder_out = nullptr;
            }
            vobsub_free(reader);
            return nullptr;
        }
        log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: Can't open SUB file\n");
        return reader;
    }
    uint32_t correction = 0;
    // One pass takes one pack header or packet. mpeg_run returns -1 at the end of the file too,
    // and feof tells that from an error; packets placed so far are kept either way.
    while (!std::feof(mpeg.file)) {
        long position = std::ftell(mpeg.file);
        if (mpeg_run(&mpeg) < 0) {
            if (!std::feof(mpeg.file))
                log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_ERROR, "VobSub: mpeg_run error\n");
            break;
        }
        if (mpeg.size > 0 && (mpeg.sub_id & 0xE0) == 0x20) place_packet(reader, mpeg, position, &correction);
    }
    for (VobsubStream &stream : reader->streams) stream.read_index = 0;
    std::fclose(mpeg.file);
    return reader;
}

// Hands out one due packet per call, so call again until -1 to catch up. Entries without a time
// are stepped over; a packet still to come leaves the cursor on it.
int vobsub_packet_at(VobsubReader *reader, float time, void **data, int *pts) {
    VobsubStream *stream = selected_stream(reader);
    if (!stream) return -1;
    float ticks = time * 90000.0f;
    // The negated test also sends NaN to 0, and the upper limit keeps the cast in range.
    uint32_t target = !(ticks > 0) ? 0 : ticks >= 4294967295.0f ? UINT32_MAX : static_cast<uint32_t>(ticks);
    while (stream->read_index < stream->packets.size()) {
        VobsubPacket &packet = stream->packets[stream->read_index];
        if (packet.pts == vobsub_no_time) {
            stream->read_index++;
            continue;
        }
        if (packet.pts > target) return -1;
        stream->read_index++;
        return hand_out(packet, data, pts);
    }
    return -1;
}

int vobsub_next_packet(VobsubReader *reader, void **data, int *pts) {
    VobsubStream *stream = selected_stream(reader);
    if (!stream || stream->read_index >= stream->packets.size()) return -1;
    return hand_out(stream->packets[stream->read_index++], data, pts);
}

void vobsub_rewind(VobsubReader *reader) {
    for (VobsubStream &stream : reader->streams) stream.read_index = 0;
}

void vobsub_seek_to(VobsubReader *reader, float time) {
    VobsubStream *stream = selected_stream(reader);
    if (!stream || !stream->has_id || stream->packets.empty()) return;
    double seconds = std::trunc(static_cast<double>(time));
    // Whole seconds: 12.7 gives 1080000. With packets at 900000, 1080000 and 1200000 the scan
    // stops at the second and steps back to the first, which may still be on screen then.
    uint64_t target = seconds > 0 ? static_cast<uint64_t>(seconds) * 90000 : 0;
    size_t index = 0;
    while (index < stream->packets.size() && stream->packets[index].pts < target) index++;
    if (index == stream->packets.size())
        index = stream->packets.size() - 1;  // every packet is before the target: the last
    else if (index > 0)
        index--;
    stream->read_index = index;
}

// The list is in order of preference: "de,en" tries de on all streams before en. Two letters are
// compared, case included, so "eng" works as "en".
int vobsub_select_language(VobsubReader *reader, const char *languages) {
    if (reader && languages && std::strlen(languages) >= 2) {
        const char *p = languages;
        while (*p) {
            while (*p == ' ' || *p == ',') p++;
            if (!p[0] || !p[1]) break;
            for (size_t i = 0; i < reader->streams.size(); i++) {
                const VobsubStream &stream = reader->streams[i];
                if (stream.has_id && stream.id.compare(0, 2, p, 2) == 0) {
                    vobsub_stream_option = static_cast<int>(i);
                    return 0;
                }
            }
            p += 2;
            while (*p && *p != ' ' && *p != ',') p++;
        }
    }
    log_write(LOG_MODULE_GLOBAL, LOG_LEVEL_WARN, "No matching VOBSUB language found!\n");
    return -1;
}

unsigned vobsub_language_count(const VobsubReader *reader) {
    return static_cast<unsigned>(reader->streams.size());
}

// The pointer belongs to the reader; a stream that no id line named gives null.
const char *vobsub_language_id(const VobsubReader *reader, unsigned index) {
    if (index >= reader->streams.size() || !reader->streams[index].has_id) return nullptr;
    return reader->streams[index].id.c_str();
}

uint32_t vobsub_forced_flag(const VobsubReader *reader) {
    return reader ? reader->forced_only : 0;
}

void vobsub_free(VobsubReader *reader) {
    delete reader;
}
