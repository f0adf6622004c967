/*
 * Gathers subpicture units from stream pieces and turns them into luma and alpha planes to draw.
 * spudec_add_packet joins the pieces; a complete unit either goes whole to an attached output or
 * has its control sequences turned into timed records in a queue. spudec_advance sets the clock
 * and decodes the records that are due, each replacing the current picture. spudec_is_visible and
 * spudec_draw_image compare that picture's times with the clock, so spudec_advance has to run
 * first. Palettes are applied at decoding, not at queueing.
 */
#include "subtitles/spudec.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

int spu_scaling_mode = 3;
int spu_alignment = -1;
int sub_position = 100;

namespace {
// End time of a display that nothing has ended yet; as the largest value, it lies after every
// other clock time.
constexpr uint32_t open_end = 0xFFFFFFFFu;
// Clock ticks per unit of a sequence's 16-bit delay: a delay of 3 adds 3072 to the unit's time.
constexpr unsigned delay_unit = 1024;

// Makes no range check: the caller must know that both bytes lie inside the buffer.
unsigned be16_at(const std::vector<uint8_t> &bytes, unsigned offset) {
    return read_be16(bytes.data() + offset);
}

SpuDecoder *new_decoder(const uint32_t *palette, unsigned frame_height) {
    auto *spu = new (std::nothrow) SpuDecoder;
    if (!spu) return nullptr;
    spu->orig_frame_width = 720;
    // Heights of 240 and 480 select a 480-line frame, any other height 576.
    spu->orig_frame_height = frame_height == 240 || frame_height == 480 ? 480 : 576;
    if (palette) std::memcpy(spu->global_palette, palette, sizeof spu->global_palette);
    // Without a palette the greys are worked out for each record at decoding.
    spu->auto_palette = palette ? 0 : 1;
    return spu;
}

// The queue owns its records; both ends become null, so enqueue can start afresh.
void free_queue(SpuDecoder *spu) {
    while (SpuPacket *record = spu->queue_head) {
        spu->queue_head = record->next;
        delete record;
    }
    spu->queue_tail = nullptr;
}

// A received count of 0 makes the next piece count as the start of a unit, with its size in front.
// The buffer itself is kept for reuse.
void reset_assembly(SpuDecoder *spu) {
    spu->packet_received = 0;
    spu->packet_size = 0;
}

// Appends in order of arrival, without sorting by time; spudec_advance relies on this order when
// it stops at the first record not yet due.
void enqueue(SpuDecoder *spu, SpuPacket *record) {
    if (spu->queue_tail)
        spu->queue_tail->next = record;
    else
        spu->queue_head = record;
    spu->queue_tail = record;
}

// The control sequences of a complete unit, each display becoming a queued record.
void process_control(SpuDecoder *spu) {
    const std::vector<uint8_t> &packet = spu->packet;
    const unsigned size = spu->packet_size;
    const unsigned control_start = be16_at(packet, 2);
    if (control_start == 0) return;
    // These values live across the sequences: once a display has begun, each later sequence queues
    // a further record with whatever it did not change.
    bool display = false;
    uint32_t start_pts = 0, end_pts = open_end;
    unsigned start_col = 0, end_col = 0, start_row = 0, end_row = 0;
    unsigned nibble[2] = {0, 0};
    unsigned off = control_start;
    // The chain was checked: offsets only grow, and the last points to itself.
    while (off + 4 <= size) {
        const uint32_t time = spu->packet_pts + be16_at(packet, off) * delay_unit;
        const unsigned next_off = be16_at(packet, off + 2);
        unsigned pos = off + 4;
        bool sequence_end = false;
        while (!sequence_end && pos < size) {
            unsigned command = packet[pos++];
            // A command's parameters must lie inside the unit, or the sequence ends.
            auto take = [&](unsigned count) {
                if (pos + count > size) {
                    sequence_end = true;
                    return false;
                }
                return true;
            };
            switch (command) {
                case 0x00:
                case 0x01:
                    spu->is_forced = command == 0x00 ? 0xFFFFFFFFu : 0;
                    start_pts = time;
                    end_pts = open_end;
                    display = true;
                    break;
                case 0x02:
                    end_pts = time;
                    break;
                case 0x03:
                case 0x04: {
                    if (!take(2)) break;
                    // The nibbles are kept in the decoder, so a unit that sets no colours or alpha
                    // uses those of an earlier one. Bytes 0x12 0x34 give 1, 2, 3, 4.
                    uint8_t *nibbles = command == 0x03 ? spu->palette : spu->alpha;
                    nibbles[0] = packet[pos] >> 4;
                    nibbles[1] = packet[pos] & 0x0F;
                    nibbles[2] = packet[pos + 1] >> 4;
                    nibbles[3] = packet[pos + 1] & 0x0F;
                    pos += 2;
                    break;
                }
                case 0x05:
                    if (!take(6)) break;
                    // Two 12-bit numbers are packed in three bytes: 0x02 0xD2 0xCF gives columns
                    // 0x02D = 45 and 0x2CF = 719. The rows follow in the same way.
                    start_col = packet[pos] << 4 | packet[pos + 1] >> 4;
                    end_col = (packet[pos + 1] & 0x0F) << 8 | packet[pos + 2];
                    start_row = packet[pos + 3] << 4 | packet[pos + 4] >> 4;
                    end_row = (packet[pos + 4] & 0x0F) << 8 | packet[pos + 5];
                    pos += 6;
                    break;
                case 0x06:
                    if (!take(4)) break;
                    // Byte offsets from the start of the unit become nibble positions, one for
                    // each field.
                    nibble[0] = be16_at(packet, pos) * 2;
                    nibble[1] = be16_at(packet, pos + 2) * 2;
                    pos += 4;
                    break;
                default:
                    // The parameter length of any other command is not known here, so reading
                    // cannot go on after it.
                    sequence_end = true;
                    break;
            }
        }
        const bool last = next_off == off;
        if (display) {
            auto *record = new (std::nothrow) SpuPacket;
            if (record) {
                std::memcpy(record->colors, spu->palette, 4);
                std::memcpy(record->alpha, spu->alpha, 4);
                record->control_start = control_start;
                record->current_nibble[0] = nibble[0];
                record->current_nibble[1] = nibble[1];
                record->start_col = start_col;
                record->end_col = end_col;
                record->start_row = start_row;
                record->end_row = end_row;
                // Both columns count: 45 to 719 is 675 wide, and the stride rounds that up to 680.
                // Reversed limits give 0 instead of wrapping.
                record->width = end_col >= start_col ? end_col - start_col + 1 : 0;
                record->height = end_row >= start_row ? end_row - start_row : 0;
                record->stride = (record->width + 7) & ~7u;
                record->start_pts = start_pts;
                record->end_pts = end_pts;
                // An open display ends just before the next sequence. With the unit at 0, a show
                // at delay 0 and a stop at delay 100, the first record runs from 0 to 102399. The
                // stop then queues a second one that starts and ends at 102400, which is never
                // visible and so clears the picture.
                if (end_pts == open_end && !last) {
                    uint32_t next_time = spu->packet_pts + be16_at(packet, next_off) * delay_unit;
                    record->end_pts = next_time - 1;
                    start_pts = next_time;
                }
                // A copy is needed, since the next unit overwrites the assembly buffer before this
                // record may be due.
                record->packet.assign(packet.begin(), packet.begin() + size);
                enqueue(spu, record);
            }
        }
        if (last) break;
        off = next_off;
    }
}

// True when the control-sequence chain runs from the header to a sequence pointing to itself.
bool chain_complete(const std::vector<uint8_t> &packet, unsigned size) {
    // The header has the layout of a sequence, with the offset of the next one in its third and
    // fourth bytes, so the walk can begin at 0. Offsets must grow, which rules out endless loops:
    // 0, 20, 40, 40 is complete if the unit has at least 44 bytes.
    unsigned x = 0;
    while (x + 4 <= size) {
        unsigned next = be16_at(packet, x + 2);
        if (x > 3 && x == next) return true;
        if (next <= x || next >= size) return false;
        x = next;
    }
    return false;
}

// Reads nibbles of one field; a position at or beyond the control sequences reads as 0.
struct NibbleReader {
    // Only a reference, so the record must outlive the reader.
    const std::vector<uint8_t> &packet;
    unsigned control_start;
    unsigned get(unsigned *position) const {
        unsigned byte = *position / 2;
        // The position does not move here; repeated reads past the end go on giving 0, which
        // decode_record takes as a run to the end of the row.
        if (byte >= control_start || byte >= packet.size()) return 0;
        unsigned value = *position & 1 ? packet[byte] & 0x0F : packet[byte] >> 4;
        (*position)++;
        return value;
    }
};

// Spreads greys evenly from font_start_level to 240 over the distinct colours that are not
// transparent. With a start level of 16 and three colours they are 16, 128 and 240; a single
// colour gets 128. The grey goes in bits 16 to 23, where decode_record reads the luma.
void compute_auto_palette(SpuDecoder *spu, const SpuPacket &record) {
    int used[4];
    int count = 0;
    for (int i = 0; i < 4; i++) {
        if (record.alpha[i] == 0) continue;
        if (std::find(used, used + count, record.colors[i]) == used + count) used[count++] = record.colors[i];
    }
    if (count == 1) {
        spu->global_palette[used[0]] = 128u << 16;
    } else if (count > 1) {
        int grey = spu->font_start_level;
        int step = (240 - grey) / (count - 1);
        for (int k = 0; k < count; k++)
            spu->global_palette[used[k]] = static_cast<uint32_t>(grey + k * step) << 16;
    }
}

// Makes the record the current picture and deletes it, so the caller must already have taken it
// off the queue.
void decode_record(SpuDecoder *spu, SpuPacket *record) {
    spu->start_pts = record->start_pts;
    spu->end_pts = record->end_pts;
    spu->scaled_frame_width = 0;
    spu->scaled_frame_height = 0;
    if (spu->auto_palette) compute_auto_palette(spu, *record);
    spu->start_col = record->start_col;
    spu->end_col = record->end_col;
    spu->start_row = record->start_row;
    spu->end_row = record->end_row;
    spu->width = record->width;
    spu->height = record->height;
    spu->stride = record->stride;

    uint8_t cmap[4], alpha[4];
    for (int i = 0; i < 4; i++) {
        unsigned a = record->alpha[i];
        if (a == 0) {
            alpha[i] = 0;
            cmap[i] = 0;
            continue;
        }
        // In the planes 0 means transparent and low values mean opaque: 14 becomes 16 and 1
        // becomes 224. Full opacity would come out as 0, so it is stored as 1.
        alpha[i] = a == 15 ? 1 : static_cast<uint8_t>((15 - a) * 16);
        // Custom colours are indexed by the pixel entry itself, the global palette by the colour
        // number assigned to that entry.
        uint32_t entry = spu->custom ? spu->custom_palette[i] : spu->global_palette[record->colors[i]];
        unsigned luma = entry >> 16 & 0xFF;
        // Keeps luma and alpha together at 256 or less: with alpha 224, a luma of 100 is lowered
        // to 32.
        if (luma + alpha[i] > 255) luma = 256 - alpha[i];
        cmap[i] = static_cast<uint8_t>(luma);
    }

    // Both planes start clear, so rows the data does not reach are transparent.
    const size_t plane = static_cast<size_t>(spu->stride) * spu->height;
    // One buffer holds both planes, luma first and alpha right after it.
    spu->image.assign(2 * plane, 0);
    uint8_t *luma = spu->image.data();
    uint8_t *alpha_plane = luma + plane;

    NibbleReader reader{record->packet, record->control_start};
    unsigned position[2] = {record->current_nibble[0], record->current_nibble[1]};
    const unsigned field1_start = record->current_nibble[1];
    unsigned x = 0, y = 0;
    int field = 0;
    while (y < spu->height && spu->width > 0) {
        // Each field ends where the next part of the unit begins.
        if (field == 0 ? position[0] >= field1_start : position[1] / 2 >= record->control_start) break;
        unsigned code = reader.get(&position[field]);
        // A code takes one to four nibbles, and a small value so far means that more follow. The
        // low two bits are the pixel, the rest the run length: 0xD is three pixels of 1, and 0x1
        // 0x5 is five pixels of 1.
        if (code < 0x4) {
            code = code << 4 | reader.get(&position[field]);
            if (code < 0x10) {
                code = code << 4 | reader.get(&position[field]);
                if (code < 0x40) code = code << 4 | reader.get(&position[field]);
            }
        }
        // A run length of 0 fills the rest of the row; longer runs are cut at the row end, so the
        // memset stays inside it.
        unsigned length = code < 4 ? spu->width - x : std::min(code >> 2, spu->width - x);
        // Colours and alpha are stored from pixel value 3 down to 0.
        unsigned entry = 3 - (code & 3);
        size_t at = static_cast<size_t>(y) * spu->stride + x;
        std::memset(luma + at, cmap[entry], length);
        std::memset(alpha_plane + at, alpha[entry], length);
        x += length;
        if (x >= spu->width) {
            x = 0;
            y++;
            // Each row begins on a whole byte, so an odd nibble position is rounded up: 7 becomes
            // 8, and 8 stays.
            position[field] = (position[field] + 1) & ~1u;
            // Rows alternate between the two fields, each with its own position.
            field ^= 1;
        }
    }

    // Trimming to the rows that show something.
    int first = -1, last = -1;
    for (unsigned row = 0; row < spu->height; row++) {
        const uint8_t *a = alpha_plane + static_cast<size_t>(row) * spu->stride;
        if (std::any_of(a, a + spu->width, [](uint8_t v) { return v != 0; })) {
            if (first < 0) first = static_cast<int>(row);
            last = static_cast<int>(row);
        }
    }
    // A wholly transparent picture is left with no rows and no image, so it is neither visible nor
    // drawn.
    if (first < 0) {
        spu->height = 0;
        spu->image.clear();
    } else {
        // The picture moves down by the rows cut above it, so what remains keeps its place on the
        // screen.
        spu->start_row += static_cast<unsigned>(first);
        unsigned rows = static_cast<unsigned>(last - first + 1);
        size_t new_plane = static_cast<size_t>(spu->stride) * rows;
        std::vector<uint8_t> trimmed(2 * new_plane);
        std::memcpy(trimmed.data(), luma + static_cast<size_t>(first) * spu->stride, new_plane);
        std::memcpy(trimmed.data() + new_plane, alpha_plane + static_cast<size_t>(first) * spu->stride,
                    new_plane);
        // luma and alpha_plane point into the old image, so it is replaced only after both copies
        // are made.
        spu->image = std::move(trimmed);
        spu->height = rows;
    }
    delete record;
    spu->changed = 1;
}
}  // namespace

SpuDecoder *spudec_create(const uint32_t *palette) {
    return new_decoder(palette, 576);
}

SpuDecoder *spudec_create_sized(const uint32_t *palette, unsigned, unsigned frame_height) {
    return new_decoder(palette, frame_height);
}

SpuDecoder *spudec_create_for_vobsub(const uint32_t *palette, const uint32_t *custom_colors, int custom,
                                     unsigned, unsigned frame_height) {
    SpuDecoder *spu = new_decoder(palette, frame_height);
    if (!spu) return nullptr;
    spu->custom = custom;
    if (custom && custom_colors) {
        std::memcpy(spu->custom_palette, custom_colors, sizeof spu->custom_palette);
        // Custom colours need no computed greys.
        spu->auto_palette = 0;
    }
    return spu;
}

void spudec_destroy(SpuDecoder *spu) {
    if (!spu) return;
    free_queue(spu);
    delete spu;
}

void spudec_add_packet(SpuDecoder *spu, const uint8_t *data, int length, uint32_t time) {
    // A last piece of a single byte is dropped here too, which leaves its unit one byte short; the
    // completeness test below allows for that.
    if (length <= 1) return;
    spu->packet_pts = time;
    const unsigned len = static_cast<unsigned>(length);
    if (spu->packet_received == 0) {
        // The first piece starts with the size of the whole unit, high byte first. The buffer
        // grows to fit and does not shrink.
        unsigned size = static_cast<unsigned>(data[0]) << 8 | data[1];
        if (spu->packet.size() < size) spu->packet.resize(size);
        if (len > size) return;
        std::memcpy(spu->packet.data(), data, len);
        spu->packet_size = size;
        spu->packet_received = len;
    } else {
        // A piece that would overrun the announced size discards the whole unit, and the next
        // piece starts a new one.
        if (spu->packet_received + len > spu->packet_size) {
            reset_assembly(spu);
            return;
        }
        std::memcpy(spu->packet.data() + spu->packet_received, data, len);
        spu->packet_received += len;
    }
    if (spu->packet_received + 1 < spu->packet_size) return;
    // A unit one byte short counts as complete; the missing byte reads as 0.
    if (spu->packet_received < spu->packet_size) spu->packet[spu->packet_received] = 0;
    if (!chain_complete(spu->packet, spu->packet_size)) {
        reset_assembly(spu);
        return;
    }
    if (spu->output) {
        // The output gets a pointer to this local structure in place of the first plane; it and
        // the bytes it points to hold only during the call.
        SpuPacketForOutput whole{spu->packet.data(), spu->packet_size, spu->packet_pts};
        uint8_t *planes[3] = {reinterpret_cast<uint8_t *>(&whole), nullptr, nullptr};
        spu->output->draw_frame(planes);
    } else {
        process_control(spu);
    }
    reset_assembly(spu);
}

// Decodes every record that is due, so after a jump forward the last of them is the current
// picture.
void spudec_advance(SpuDecoder *spu, uint32_t now) {
    spu->now_pts = now;
    while (SpuPacket *record = spu->queue_head) {
        if (record->start_pts > now) break;
        spu->queue_head = record->next;
        // Without this, enqueue would write to a record already deleted.
        if (!spu->queue_head) spu->queue_tail = nullptr;
        decode_record(spu, record);
    }
}

void spudec_clear(SpuDecoder *spu) {
    free_queue(spu);
    spu->now_pts = 0;
    // With both times at 0 the old picture no longer counts as visible, though its image stays
    // until the next decoding.
    spu->end_pts = 0;
    reset_assembly(spu);
}

bool spudec_changed_or_expired(const SpuDecoder *spu) {
    return spu->changed || spu->end_pts < spu->now_pts;
}

bool spudec_is_visible(const SpuDecoder *spu) {
    return spu->start_pts <= spu->now_pts && spu->now_pts < spu->end_pts && spu->height > 0;
}

void spudec_set_forced_only(SpuDecoder *spu, unsigned flag) {
    spu->forced_only = flag;
}

void spudec_set_scale_factor(SpuDecoder *spu, double factor) {
    // A factor of 0 gives 240, 0.5 gives 128 and 1 gives 16. It only affects records decoded later
    // with computed greys.
    spu->font_start_level = static_cast<int>(240 - 224 * factor);
}

void spudec_set_palette(SpuDecoder *spu, const uint32_t *palette) {
    // The current picture keeps its colours; records decoded from now on use the new ones.
    std::memcpy(spu->global_palette, palette, sizeof spu->global_palette);
    if (spu->output) spu->output->control(spu_output_set_palette, spu->global_palette);
}

// Passing null detaches the output, and later units are queued and decoded here again. The pointer
// is kept, so the output must live as long as it is attached.
void spudec_attach_vo(SpuDecoder *spu, const SpuOutput *output) {
    spu->output = output;
    if (output) output->control(spu_output_set_palette, spu->global_palette);
}

void spudec_draw_image(SpuDecoder *spu, SpuDrawCallback draw) {
    if (spu->start_pts <= spu->now_pts && spu->now_pts < spu->end_pts && !spu->image.empty()) {
        draw(static_cast<int>(spu->start_col), static_cast<int>(spu->start_row), static_cast<int>(spu->width),
             static_cast<int>(spu->height), spu->luma(), spu->alpha_plane(), static_cast<int>(spu->stride));
        // Cleared only when something was drawn, so a change that comes while nothing is visible
        // stays reported.
        spu->changed = 0;
    }
}

void spudec_noop() {}
