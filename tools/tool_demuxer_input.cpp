#include "tools/tool_demuxer_input.h"

#include <cstdio>
#include <vector>

#include "base/url_shown.h"
#include "demux/demuxer.h"
#include "demux/demuxer_list.h"
#include "stream/cache.h"
#include "stream/stream.h"
#include "tools/tool_command.h"
#include "tools/tool_testfmt.h"

const DemuxerDesc *const *tool_probe_list() {
    static std::vector<const DemuxerDesc *> list = [] {
        std::vector<const DemuxerDesc *> descs;
        for (const DemuxerDesc *const *desc = demuxer_list; *desc; desc++) descs.push_back(*desc);
        descs.push_back(&tool_testfmt_desc);
        descs.push_back(nullptr);
        return descs;
    }();
    return list.data();
}

bool tool_open_input(const std::string &path, ToolInput *input) {
    if (tool_is_folder("", path)) return false;
    int file_format = 0;
    input->stream = stream_open_url(path.c_str(), nullptr, &file_format);
    if (!input->stream) {
        std::fprintf(stderr, "%s: %s\n", url_shown(path).c_str(), stream_open_failure().c_str());
        return false;
    }
    // A network source is read ahead as the player reads it, so that an opening that looks at
    // the file's tail comes back to its start over the same connection.
    if (int kb = cache_size_kb.load(); kb > 0 && !stream_start_cache_kb(input->stream, kb)) {
        std::fprintf(stderr, "%s: %s\n", url_shown(path).c_str(), cache_fill_failure);
        tool_close_input(input);
        return false;
    }
    demuxer_set_probe_list(tool_probe_list());
    // Every track is taken, subtitles included, so that all of them can be shown.
    input->demuxer = demuxer_open(input->stream, file_format, -1, -1, -1, path.c_str());
    if (!input->demuxer) {
        const std::string &refusal = demuxer_refusal();
        std::fprintf(stderr, "%s: %s\n", url_shown(path).c_str(),
                     refusal.empty() ? "no demuxer takes it" : refusal.c_str());
        tool_close_input(input);
        return false;
    }
    return true;
}

void tool_close_input(ToolInput *input) {
    demuxer_free(input->demuxer);
    stream_destroy(input->stream);
    input->demuxer = nullptr;
    input->stream = nullptr;
    demuxer_set_probe_list(nullptr);
}
