#pragma once
// The MPEG-4 Part 2 coding tools for which the video decoder in use refuses a stream's pictures:
// what it would show of them comes out wrong. Named for the line that says so.

// The name of the first tool of a set of M4vTool bits ("quarter-sample motion"), null for none.
const char *mpeg4_tool_name(int tools);
// The tool of the open stream for which its pictures are refused, null while none is. It stays
// for the stream: a seek does not read the VOL header again.
const char *mpeg4_refused_tool();
// Set by the decoder that refuses, cleared (null) when a decoder opens or closes.
void mpeg4_set_refused_tool(const char *name);
