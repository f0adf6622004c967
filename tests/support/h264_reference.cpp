/*
 * Gathers reference data to compare a decoder against, from three sources: the project's own Annex
 * B splitter, the text that an ffmpeg process logs, and a table of checksums in the shared folder.
 * The functions keep no state between calls apart from the fixed list of stream names. Failures
 * show as empty results, not as errors, so a test should check that it got something.
 */
#include "tests/support/h264_reference.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "codecs/h264/avc_annexb.h"

extern "C" {
#include <libavutil/md5.h>
}

std::vector<std::string> annexb_nal_units(const std::string &s) {
    std::vector<std::string> units;
    // Each unit is copied into its own string, so the result does not depend on the stream's
    // lifetime.
    avc_for_each_unit(reinterpret_cast<const uint8_t *>(s.data()), s.size(), [&](const uint8_t *p, size_t n) {
        units.emplace_back(reinterpret_cast<const char *>(p), n);
    });
    return units;
}

std::vector<TracedParameterSet> trace_parameter_sets(const std::string &path) {
    // The path stands in single quotes in a shell command, so it must not contain one. The filter
    // reports through ffmpeg's log on standard error, which 2>&1 brings into the pipe.
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -f h264 -i '" + path +
                      "' -c copy -bsf:v trace_headers -f null - 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::vector<TracedParameterSet> sets, extradata_sets;
    if (!pipe) return sets;
    char line[512];
    bool in_packets = false;  // the sets printed before the first packet are the extradata's
    // Points at the last element of one of the two vectors. A push_back may move the elements, so
    // the pointer is set again right after each one.
    TracedParameterSet *current = nullptr;
    while (fgets(line, sizeof line, pipe.get())) {
        std::string l(line);
        if (l.find("trace_headers") == std::string::npos) continue;
        // The log prefix, of the form "[trace_headers @ 0x...] ", ends here; the rest is the
        // filter's own text.
        size_t body = l.find("] ");
        if (body == std::string::npos) continue;
        std::string text = l.substr(body + 2);
        if (text.rfind("Packet:", 0) == 0) {
            in_packets = true;
            current = nullptr;
            continue;
        }
        if (text.rfind("Sequence Parameter Set", 0) == 0 || text.rfind("Picture Parameter Set", 0) == 0) {
            std::vector<TracedParameterSet> &into = in_packets ? sets : extradata_sets;
            // The second letter tells the headings apart: the 'e' of "Sequence" gives type 7, the
            // 'i' of "Picture" type 8.
            into.push_back({text[1] == 'e' ? 7 : 8, {}});
            current = &into.back();
            continue;
        }
        // Field lines begin with their bit position. Any other line, such as the heading of a
        // different unit, ends the current set, so that unit's fields are not mixed into it.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
            current = nullptr;
            continue;
        }
        if (!current) continue;
        std::istringstream fields(text);
        std::string position, name, bits, eq;
        int64_t value;
        // A line like "0 profile_idc 01000010 = 66" stores 66 under profile_idc. A line that does
        // not fit this form is dropped, and a name that comes twice keeps its last value.
        if (fields >> position >> name >> bits >> eq >> value && eq == "=") current->fields[name] = value;
    }
    // FFmpeg gives up on streams it cannot size (slice groups) after reading the first sets.
    return sets.empty() ? extradata_sets : sets;
}

const std::vector<std::string> &conformance_stream_names() {
    static const std::vector<std::string> names = {
        "AUD_MW_E.264",       "BA1_FT_C.264",       "BA1_Sony_D.jsv",     "BA3_SVA_C.264",
        "BAMQ1_JVC_C.264",    "BAMQ2_JVC_C.264",    "BANM_MW_D.264",      "BASQP1_Sony_C.jsv",
        "BA_MW_D.264",        "CI1_FT_B.264",       "CI_MW_D.264",        "CVFC1_Sony_C.jsv",
        "FM1_FT_E.264",       "FM2_SVA_B.264",      "FM2_SVA_C.264",      "HCBP2_HHI_A.264",
        "LS_SVA_D.264",       "MIDR_MW_D.264",      "MPS_MW_A.264",       "MR1_BT_A.h264",
        "MR1_MW_A.264",       "MR2_MW_A.264",       "MR2_TANDBERG_E.264", "MR3_TANDBERG_B.264",
        "MR4_TANDBERG_C.264", "MR5_TANDBERG_C.264", "NL1_Sony_D.jsv",     "NLMQ1_JVC_C.264",
        "NLMQ2_JVC_C.264",    "NRF_MW_E.264",       "SVA_BA1_B.264",      "SVA_BA2_D.264",
        "SVA_Base_B.264",     "SVA_CL1_E.264",      "SVA_FM1_E.264",      "SVA_NL1_B.264",
        "SVA_NL2_E.264",      "sp2_bt_b.h264"};
    return names;
}

// Looks the name up in the first tab-separated column and takes the seventh, if it is 32 lowercase
// hex digits. An unreadable table gives "" just like an unlisted name.
std::string conformance_md5(const std::string &file_name) {
    std::ifstream in(std::string(TOVIMAR_SHARED_DIR) + "/media/checksums/h264_baseline_md5.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::istringstream row(line);
        std::string col;
        while (std::getline(row, col, '\t')) cols.push_back(col);
        // Streams without a published decode carry a note in that column instead.
        if (cols.size() > 6 && cols[0] == file_name)
            return cols[6].size() == 32 && cols[6].find_first_not_of("0123456789abcdef") == std::string::npos
                       ? cols[6]
                       : "";
    }
    return "";
}

std::string md5_hex(const void *data, size_t size) {
    uint8_t digest[16];
    av_md5_sum(digest, static_cast<const uint8_t *>(data), size);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        // High half of the byte first, so 0x3f becomes "3f".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}
