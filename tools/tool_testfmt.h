#pragma once
// "testfmt" files: a text container for trying the demuxer framework from the shell. The
// first line is "TESTFMT"; then, one per line ("#" starts a comment):
//   track <v|a|s> <id> [format <FourCC or number>] [fps <rate>] [bps <bytes per second>]
//   packet <v|a|s> <track id> <pts seconds or "none"> <size> <key 0|1>
//   seekable <0|1>
//   length <seconds>
// Packet payloads are generated. The format is for developers only: the tools probe it after
// the product's formats; the product never does.

#include "demux/demuxer.h"

extern const DemuxerDesc tool_testfmt_desc;
