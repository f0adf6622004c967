#pragma once
// The WMA kit reads ASF only. A WMA track of another container (Matroska, AVI) carries the same
// wave format and the same superframes, so the glue serves it to the kit as an ASF file of one
// audio stream: a header made from the track's wave format, then each of the track's packets
// as a media object in data packets of a fixed size.

#include <cstdint>
#include <span>
#include <vector>

// The size of the data packets the glue writes; larger objects are split over several.
constexpr uint32_t wmaglue_asf_packet_size = 4096;
// The stream number the written file gives the track.
constexpr int wmaglue_asf_stream_number = 1;

// The ASF header of one audio stream with this wave format (18 bytes and its extra bytes),
// followed by the data object's head: the bytes before the first data packet.
std::vector<uint8_t> wmaglue_asf_header(std::span<const uint8_t> wave_format);

// Appends the data packets that carry `object` as media object `number` of the stream,
// presented at `time_ms`.
void wmaglue_asf_packets(std::span<const uint8_t> object, uint8_t number, uint32_t time_ms,
                         std::vector<uint8_t> *out);
