#pragma once
// Reference harness for the own H.264 decoder: NAL units of Annex B streams, the parameter sets
// that FFmpeg's trace_headers filter reads and published conformance MD5s (PSNR of planes is
// in tests/support/compare.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The NAL units of an Annex B byte stream, without start codes or trailing zero bytes.
std::vector<std::string> annexb_nal_units(const std::string &stream);

struct TracedParameterSet {
    int nal_unit_type = 0;                  // 7 or 8
    std::map<std::string, int64_t> fields;  // syntax element name (with [i] for lists) -> value
};

// The parameter sets of a stream's packets, in stream order, as `ffmpeg -bsf:v trace_headers`
// prints them. For a stream FFmpeg refuses to copy, only its first sets (those it reads while
// probing).
std::vector<TracedParameterSet> trace_parameter_sets(const std::string &path);

// The file names of the conformance streams in the shared h264_baseline folder, the two
// Extended-profile ones (BA3_SVA_C, sp2_bt_b) included.
const std::vector<std::string> &conformance_stream_names();

// The published MD5 of the complete decoded output of a conformance stream ("" when not listed).
std::string conformance_md5(const std::string &file_name);

std::string md5_hex(const void *data, size_t size);
