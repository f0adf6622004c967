#pragma once
// Ownership of what the combining demuxer's parts read from.

#include "demux/demuxer.h"

// The combining demuxer frees `source` once, after its parts: the demuxer over whose track an
// inner part reads, which nothing else holds once the combination is handed out. A source that
// is one of the parts is freed as a part only.
void multidemux_keep_source(Demuxer *combined, Demuxer *source);
