#pragma once
// The kit's file layer: what it needs of an ASF header, and the media objects of one audio
// stream rebuilt from whole data packets.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct WmaKitStream {
    uint32_t packet_size = 0;
    int stream_number = -1;
    std::vector<uint8_t> wave_format;  // WAVEFORMATEX and its extra bytes, at least 18 bytes
    int spread_span = 1;
    int spread_chunk_length = 0;
    int spread_chunks = 1;
};

constexpr size_t wmakit_header_head_size = 30;
constexpr size_t wmakit_data_head_size = 50;
constexpr uint32_t wmakit_max_packet_size = 1u << 20;
constexpr uint64_t wmakit_max_header_size = 64u << 20;
constexpr uint32_t wmakit_max_object_size = 4u << 20;

// Bytes from the file start to the first data packet, from the first 30 bytes; 0 when they do
// not start an ASF header or the size is not believable.
uint64_t wmakit_header_span(const uint8_t *head, size_t size);

// The stream to decode (`wanted`, or the first audio stream when negative) and the packet size,
// from the bytes up to the first data packet; false when they are missing or broken.
bool wmakit_parse_header(const uint8_t *data, size_t size, int wanted, WmaKitStream *stream);

// A media object of the stream with its presentation time, in milliseconds as the packets stamp it.
struct WmaKitObject {
    std::vector<uint8_t> bytes;
    uint32_t time_ms = 0;
};

// Rebuilds the stream's media objects from data packets, each parsed once.
class WmaKitAssembler {
  public:
    explicit WmaKitAssembler(const WmaKitStream &stream) : stream_(stream) {}
    // Parses one packet of the stream's packet size; a packet byte-identical to the previous
    // one is a repeat and is skipped.
    void add_packet(const uint8_t *packet);
    // Ends the data: an object still missing bytes is dropped.
    void finish() { object_.clear(); }
    std::deque<WmaKitObject> &ready() { return ready_; }

  private:
    void add_payload(int object_number, uint32_t offset, uint32_t object_size, uint32_t time_ms,
                     const uint8_t *data, size_t length);
    void complete(std::vector<uint8_t> object, uint32_t time_ms);

    WmaKitStream stream_;
    std::vector<uint8_t> previous_;
    std::vector<uint8_t> object_;  // under assembly
    int object_number_ = -1;
    uint32_t object_size_ = 0;
    uint32_t object_time_ = 0;
    std::deque<WmaKitObject> ready_;
};

// Undoes audio spread on one object: blocks of span × chunks chunks, read column by column;
// a tail shorter than a block is left as it is.
void wmakit_unspread(std::vector<uint8_t> *object, int span, int chunks, int chunk_length);
