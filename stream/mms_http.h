#pragma once
// The "mms streaming" driver: MMS over TCP first, then the HTTP variant of the protocol. Over
// HTTP a first request brings the ASF header in chunks, one audio and one video stream are
// chosen within the bandwidth, and a second request plays them; the chunked body is handed
// on as plain ASF packets. Redirector playlists and whole ASF files pass through as bytes.

#include <cstdint>
#include <vector>

struct ByteStream;
struct HttpHeader;
struct NetStreamControl;
struct StreamDriver;

constexpr int mmsh_default_port = 80;
// The ASF header a server may announce; beyond it the open fails.
constexpr int mmsh_max_header = 1 << 20;
constexpr int mmsh_max_header_objects = 256;

// What the first reply turned out to be.
constexpr int MMSH_UNKNOWN = 0;
constexpr int MMSH_LIVE = 1;
constexpr int MMSH_PRERECORDED = 2;
constexpr int MMSH_REDIRECTOR = 3;
constexpr int MMSH_PLAIN = 4;

// Chunk types as 16-bit little-endian values: "$H", "$D", "$C", "$E".
constexpr int MMSH_CHUNK_HEADER = 0x4824;
constexpr int MMSH_CHUNK_DATA = 0x4424;
constexpr int MMSH_CHUNK_CONTROL = 0x4324;
constexpr int MMSH_CHUNK_END = 0x4524;
constexpr int mmsh_chunk_head = 12;

struct MmshStream {
    int number;
    int64_t bitrate;  // bits per second; 0 without a bitrate record
};

struct MmshState {
    int kind = MMSH_UNKNOWN;
    int request = 1;
    int packet_size = 0;
    int prebuffer = 0;
    std::vector<MmshStream> audio;
    std::vector<MmshStream> video;
    int audio_choice = -1;  // stream numbers; -1 none
    int video_choice = -1;
    // Chunk reader.
    unsigned char chunk[mmsh_chunk_head] = {};
    int payload_left = 0;  // payload bytes of the current chunk not yet delivered
    int fill_left = 0;     // zero bytes that complete the current data chunk's packet
    int control_chunk = 0;
};

// The engine's per-file track choices: a positive value overrides the stream choice, and a
// kind of stream that has nothing within the bandwidth is set to -2. They point at built-in
// values of -1 (automatic) until the engine points them at its own.
extern int *mms_audio_track_id;
extern int *mms_video_track_id;
void mms_track_ids_reset();

// The kind of a parsed 200 reply, from its Content-Type, Pragma features and body.
int mmsh_classify(HttpHeader *reply);
// 0 with the chunk's type and payload length, or -1 for a malformed chunk header.
int mmsh_chunk_info(const unsigned char *head, int *type, int *payload);
// Packet size, prebuffer size and the stream lists from a collected header; 0 or -1.
int mmsh_parse_header(MmshState *state, const unsigned char *header, int size);
// Chooses the streams within the bandwidth (0: no limit) and applies the track ids; 0 or -1.
int mmsh_choose_streams(MmshState *state, int bandwidth);

// 1 opened, 0 out of memory, -1 not handled or failed.
int mms_open(ByteStream *s, int mode, void *options, int *file_format);
int mmsh_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);
int mmsh_seek_none(int fd, int64_t position, NetStreamControl *control);
// Closes the descriptor and releases the stream's network state.
void mms_close(ByteStream *s);
extern const StreamDriver stream_driver_mms;
