#pragma once
// ASF bytes for the MMS tests: small headers built to order, a real file split into its header
// and data packets, and the chunks of an MMS-over-HTTP ("-f asf_stream") file.

#include <cstdint>
#include <string>
#include <vector>

struct AsfTestStream {
    int number;
    bool audio;
    uint32_t bitrate = 0;  // listed in the Stream Bitrate Properties Object when not 0
};

struct AsfTestHeader {
    bool file_properties = true;
    uint32_t packet_size = 1600;
    uint64_t preroll_ms = 0;
    uint32_t max_bitrate = 0;
    std::vector<AsfTestStream> streams = {{1, true}, {2, false}};
    uint32_t filler_size = 0;  // when at least 24: an object of no known kind, this long, last
};

// Header Object with its children, then the 50-byte Data Object head (ending in 01 01).
std::string asf_test_header(const AsfTestHeader &layout);

struct AsfFileParts {
    std::string header;  // through the Data Object's 50-byte head
    std::vector<std::string> packets;
    uint32_t packet_size = 0;
};
// False when the bytes are no ASF file with a Data Object.
bool asf_split_file(const std::string &bytes, AsfFileParts *parts);

struct MmshChunk {
    int type;               // 16-bit value of "$H", "$D", ...
    std::string extension;  // the 8 bytes after the type and length
    std::string payload;
};
std::vector<MmshChunk> mmsh_split_chunks(const std::string &bytes);
// One chunk with its length field in both places: payload + 8, or + 12 for $C and $E chunks.
std::string mmsh_chunk(int type, const std::string &payload, uint32_t sequence = 0);
// The payloads of the $H and $D chunks in order: what the client must deliver.
std::string mmsh_stream_payload(const std::vector<MmshChunk> &chunks);

void put_le16(std::string &out, uint32_t v);
void put_le32(std::string &out, uint32_t v);
void put_le64(std::string &out, uint64_t v);
uint32_t get_le32(const std::string &in, size_t at);
