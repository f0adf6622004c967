#pragma once
// Opens a file or URL through the byte streams and the demuxer probing, as the engine does,
// with "testfmt" files recognised after the product's formats.

#include <string>

struct ByteStream;
struct Demuxer;
struct DemuxerDesc;

struct ToolInput {
    ByteStream *stream = nullptr;
    Demuxer *demuxer = nullptr;
};

// The probe list: the product's formats, then the developers' text container.
const DemuxerDesc *const *tool_probe_list();

// False with a message on stderr when the input cannot be opened or no format takes it.
bool tool_open_input(const std::string &path, ToolInput *input);
void tool_close_input(ToolInput *input);
