// program_config_element, shared by the header readers and the core's in-stream reader.

#include "codecs/aac/pce.h"

#include <initializer_list>

#include "codecs/aac/bits.h"

namespace {
// Reads a program config element into a fixed record and counts the channels it describes.
// aacplus_pce_read takes all group sizes first, judges the layout, and only then lets read_group
// fill the element lists in stream order. The 4-bit counts stay at 15 or below, within the 16
// slots of a group.
void read_group(aac_bits *bits, aacplus_pce_group *group, bool flag) {
    for (int i = 0; i < group->count; ++i) {
        group->is_cpe[i] = flag ? static_cast<int32_t>(aac_get_bits(bits, 1)) : 0;
        group->tag[i] = static_cast<int32_t>(aac_get_bits(bits, 4));
    }
}
}  // namespace

int aacplus_pce_channels(const aacplus_pce &pce) {
    int channels = 0;
    for (const aacplus_pce_group *group : {&pce.front, &pce.side, &pce.back}) {
        for (int i = 0; i < group->count && i < 16; ++i) channels += group->is_cpe[i] ? 2 : 1;
    }
    // LFE elements carry no pair flag, so their count is their channel count.
    return channels + pce.lfe.count;
}

int aacplus_pce_read(aac_bits *bits, aacplus_pce *pce, bool any_layout) {
    *pce = aacplus_pce{};
    pce->element_instance_tag = static_cast<int32_t>(aac_get_bits(bits, 4));
    pce->object_type = static_cast<int32_t>(aac_get_bits(bits, 2));
    pce->sf_index = static_cast<int32_t>(aac_get_bits(bits, 4));
    pce->front.count = static_cast<int32_t>(aac_get_bits(bits, 4));
    pce->side.count = static_cast<int32_t>(aac_get_bits(bits, 4));
    pce->back.count = static_cast<int32_t>(aac_get_bits(bits, 4));
    pce->lfe.count = static_cast<int32_t>(aac_get_bits(bits, 2));
    pce->assoc.count = static_cast<int32_t>(aac_get_bits(bits, 3));
    pce->cc.count = static_cast<int32_t>(aac_get_bits(bits, 4));
    const bool core_layout = pce->front.count <= 2 && pce->side.count == 0 && pce->back.count == 0 &&
                             pce->lfe.count == 0 && pce->cc.count == 0;
    // Checked before the lists are read, so a refused element leaves the reader in its middle and
    // the caller cannot simply read on.
    if (bits->end_of_data || pce->sf_index > 11 || (!any_layout && !core_layout)) return -1;
    if ((pce->mono_mixdown_present = static_cast<int32_t>(aac_get_bits(bits, 1))))
        pce->mono_mixdown_element = static_cast<int32_t>(aac_get_bits(bits, 4));
    if ((pce->stereo_mixdown_present = static_cast<int32_t>(aac_get_bits(bits, 1))))
        pce->stereo_mixdown_element = static_cast<int32_t>(aac_get_bits(bits, 4));
    if ((pce->matrix_mixdown_present = static_cast<int32_t>(aac_get_bits(bits, 1)))) {
        pce->matrix_mixdown_index = static_cast<int32_t>(aac_get_bits(bits, 2));
        pce->pseudo_surround = static_cast<int32_t>(aac_get_bits(bits, 1));
    }
    read_group(bits, &pce->front, true);
    read_group(bits, &pce->side, true);
    read_group(bits, &pce->back, true);
    read_group(bits, &pce->lfe, false);
    for (int i = 0; i < pce->assoc.count; ++i)
        pce->assoc.tag[i] = static_cast<int32_t>(aac_get_bits(bits, 4));
    read_group(bits, &pce->cc, true);
    // The comment field starts on a byte boundary, so skipping this would misread its length.
    aac_byte_align(bits);
    const int comment_bytes = static_cast<int>(aac_get_bits(bits, 8));
    pce->comment_length = comment_bytes;
    // Bytes past the sixteenth are still read, to leave the reader behind the element.
    // comment_length keeps the full length, so a user of comment must limit it to 16.
    for (int i = 0; i < comment_bytes && !bits->end_of_data; ++i) {
        const auto byte = static_cast<uint8_t>(aac_get_bits(bits, 8));
        if (i < 16) pce->comment[i] = byte;
    }
    return bits->end_of_data ? -1 : 0;
}
