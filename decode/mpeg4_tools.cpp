/*
 * Turns a set of M4vTool bits into a printable name and holds one such name, shared by the whole
 * process, as the current refusal.
 */
#include "decode/mpeg4_tools.h"

#include <atomic>

#include "codecs/mpeg4/mp4_decode.h"

namespace {
std::atomic<const char *> refused_tool{nullptr};
}  // namespace

const char *mpeg4_tool_name(int tools) {
    // The first match wins: with interlaced B-VOPs and data partitioning both set, the name is
    // "interlaced B-frames".
    if (tools & m4v_tool_quarter_sample) return "quarter-sample motion";
    if (tools & m4v_tool_gmc) return "global motion compensation (GMC)";
    if (tools & m4v_tool_static_sprite) return "sprites";
    if (tools & m4v_tool_interlaced) return "interlaced coding";
    if (tools & m4v_tool_interlaced_b_vops) return "interlaced B-frames";
    if (tools & m4v_tool_interlaced_quarter_sample) return "interlaced quarter-sample motion";
    if (tools & m4v_tool_data_partitioned) return "data partitioning";
    static_assert(m4vdec_max_side == 1008, "the name below says the decoder's largest side");
    if (tools & m4v_tool_oversized) return "pictures larger than 1008x1008";
    return nullptr;
}

const char *mpeg4_refused_tool() {
    return refused_tool.load(std::memory_order_relaxed);
}

void mpeg4_set_refused_tool(const char *name) {
    // Only the pointer is kept, so the text must outlive its use, as the literals above do; being
    // constant, they need no stronger ordering.
    refused_tool.store(name, std::memory_order_relaxed);
}
