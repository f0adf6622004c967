#pragma once
// The SBR instance's head: the SBR payloads that fill elements of the current raw_data_block
// carried, stored for the SBR decoder to read after the core's synthesis.

#include <cstdint>

constexpr int sbrdec_max_payload_bytes = 268;

struct sbrdec_payload {
    int32_t element_id;      // of the element before the fill element: 0 SCE, 1 CPE
    int32_t extension_type;  // 13 SBR data, 14 SBR data with CRC
    int32_t byte_count;
    // Byte 0 holds the low nibble of the first byte. Four zero bytes past the largest payload let a
    // reader look ahead without leaving the record.
    uint8_t bytes[sbrdec_max_payload_bytes + 4];
};

struct sbrdec_payload_store {
    uint32_t count;
    sbrdec_payload payload[2];
};
