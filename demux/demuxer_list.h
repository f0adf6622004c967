#pragma once
// The container formats in probe order, and the seam through which a developer tool or a test
// probes a list of its own.

#include "demux/demuxer.h"

// The product's descriptors; each is defined by its container's own files.
extern const DemuxerDesc demux_desc_lavf_preferred;
extern const DemuxerDesc demux_desc_avi;
extern const DemuxerDesc demux_desc_mov;
extern const DemuxerDesc demux_desc_asf;
extern const DemuxerDesc demux_desc_aac;
extern const DemuxerDesc demux_desc_matroska;
extern const DemuxerDesc demux_desc_audio;
extern const DemuxerDesc demux_desc_lavf;

// Null-terminated, in probe order.
extern const DemuxerDesc *const demuxer_list[];

// The list the opener walks: demuxer_list unless another was put in.
const DemuxerDesc *const *demuxer_probe_list();
// Null-terminated list to probe instead; null goes back to demuxer_list. The list must
// outlive its use.
void demuxer_set_probe_list(const DemuxerDesc *const *list);

// The first descriptor of the probe list with that type, or null.
const DemuxerDesc *demuxer_desc_for_type(int type);
