/*
 * Keeps one process-wide pointer to the list in force, which the opener's probing and the lookup
 * by type both walk, so swapping it changes both at once.
 */
#include "demux/demuxer_list.h"

// A container joins the probing by uncommenting its line once its descriptor exists.
const DemuxerDesc *const demuxer_list[] = {
    &demux_desc_lavf_preferred,
    &demux_desc_avi,
    &demux_desc_mov,
    &demux_desc_asf,
    &demux_desc_aac,
    &demux_desc_matroska,
    &demux_desc_audio,
    &demux_desc_lavf,
    nullptr,
};

namespace {
const DemuxerDesc *const *probe_list = demuxer_list;
}

const DemuxerDesc *const *demuxer_probe_list() {
    return probe_list;
}

void demuxer_set_probe_list(const DemuxerDesc *const *list) {
    probe_list = list ? list : demuxer_list;
}

// Entries sharing a type are told apart by order alone: the earlier one wins.
const DemuxerDesc *demuxer_desc_for_type(int type) {
    for (const DemuxerDesc *const *desc = probe_list; *desc; desc++)
        if ((*desc)->type == type) return *desc;
    return nullptr;
}
