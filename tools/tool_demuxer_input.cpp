#include "tools/tool_demuxer_input.h"

#include <cstdio>
#include <vector>

#include "demux/demuxer_list.h"
#include "engine/demuxer.h"
#include "stream/stream.h"
#include "stream/stream_file.h"
#include "tools/tool_testfmt.h"

namespace {
// The product's formats, then the developers' text container.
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

// Plain paths through the file driver until the driver walk (stream_open_url) is in.
ByteStream *open_path(const std::string &path, int *file_format) {
    *file_format = 0;
    auto *s = new ByteStream;
    s->url = path;
    if (file_stream_open_path(s, STREAM_READ, path.c_str()) != STREAM_OK) {
        delete s;
        return nullptr;
    }
    if (s->seek) s->flags |= STREAM_SEEK;
    return s;
}
}  // namespace

bool tool_open_input(const std::string &path, ToolInput *input) {
    int file_format = 0;
    input->stream = open_path(path, &file_format);
    if (!input->stream) {
        std::fprintf(stderr, "%s: cannot open\n", path.c_str());
        return false;
    }
    demuxer_set_probe_list(tool_probe_list());
    // Every track is taken, subtitles included, so that all of them can be shown.
    input->demuxer = demuxer_open(input->stream, file_format, -1, -1, -1, path.c_str());
    if (!input->demuxer) {
        std::fprintf(stderr, "%s: no demuxer takes it\n", path.c_str());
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
