#pragma once
// ASF (WMV, WMA) files: the header parser, the data packet reader and the copy of the file's
// header bytes that the WMA decoder reads before the audio packets.

#include <array>
#include <cstdint>
#include <vector>

#include "base/asf_objects.h"

struct AudioStreamHeader;
struct Demuxer;
struct DemuxStream;

constexpr int64_t asf_max_header_kept = 1 << 20;    // header bytes searched for objects
constexpr uint32_t asf_max_packet_size = 1u << 20;  // a larger data packet is not believed

// Payloads of a stream passed over, of one kind, after which the automatic choice takes it.
constexpr int asf_max_declined_payloads = 256;

// The demuxer's format data.
struct AsfPrivate {
    uint8_t header_head[asf_header_head_size] = {};
    std::vector<uint8_t> packet;  // one data packet, packet_size bytes
    int spread_span = 1;
    int spread_chunks = 1;
    int spread_chunk_length = 1;
    uint32_t packet_size = 0;
    double packets_per_second = 0;
    double duration = 0;  // seconds: the header's in whole ones, or what the data holds
    double preroll = 0;   // seconds the payload times count and the duration does not
    // From the File Properties Object, for the open to weigh against the data.
    uint64_t header_length = 0;  // play duration less the preroll, 100-ns units
    uint64_t send_length = 0;    // send duration less the preroll, 100-ns units
    uint64_t preroll_ms = 0;
    // The first data packet's earliest payload time less its send time, in milliseconds, kept
    // when the reading passes it, so that a seek need not read that packet again.
    bool first_lead_known = false;
    bool first_lead_sought = false;  // a seek went back for the first packet (it does so once)
    int64_t first_lead_ms = 0;
    // Send times the reading has met, in milliseconds, so that a seek's search starts from them
    // instead of asking the stream again: the first data packet's (-1 until read) and that of the
    // packet read last (its index; -1 none).
    int64_t first_send_ms = -1;
    int64_t last_read_packet = -1;
    int64_t last_read_send_ms = -1;
    int recorded_tv = 0;  // a "DVR " video stream: times come from payload extensions
    uint64_t frame_counter = 0;
    int new_frame = 0;
    std::vector<int> video_ext_sizes;
    std::vector<int> audio_ext_sizes;
    uint64_t frame_duration = 0;  // 100-ns units
    uint64_t last_key_time = 0;
    uint64_t last_audio_time = 0;
    uint64_t last_audio_step = 0;
    int started = 0;
    int last_frame_object = -1;
    int video_timing_ext = -1;
    int audio_timing_ext = -1;
    int video_frame_ext = -1;
    int frame_rate_known = 0;
    int stream_byte_rate = 0;
    // Payloads of a stream no decoder takes that the automatic choice left for another of its kind
    // (sound, pictures); past asf_max_declined_payloads it takes them, for the other stream may
    // never come (an MMS server sends only the one of each kind it chose).
    int declined_payloads[2] = {};
    // The file's bytes from 0 up to the first data packet as the open read them; the first
    // fill hands them over as the header copy, so a stream that cannot go back needs no seek.
    std::vector<uint8_t> header_bytes;
    // During a seek, where reading stood before it: a stream that cannot move back (a server
    // that refused a range and is read again from its start) is read on up to there.
    int64_t seek_stood = -1;
    // During a seek, where its search began to read the data packets one after another, up to
    // its place: a look back from there needs no new request. -1 none.
    int64_t seek_scanned_from = -1;
    // During a seek, reading could not go back from its look for the sound and stands where the
    // stream does: the pictures go on from their next key frame, and the log is told after.
    bool seek_sound_stranded = false;
};

// Check slot: 6 for an ASF header (the format data is then attached), else 0.
int asf_check(Demuxer *demuxer);
// Reads the Header Object behind the 30-byte head; 1 on success, 0 on failure.
int asf_read_header(Demuxer *demuxer, AsfPrivate *asf);
// Reads the payload extension systems of the stream named by the flags word; 0 when the
// object runs past the buffer. kind: 0 audio, 1 video.
int asf_scan_ext_stream_props(const uint8_t *buffer, int length, int flags, AsfPrivate *asf, int video_kind);

// Data packets.
Demuxer *asf_open(Demuxer *demuxer);
int asf_fill(Demuxer *demuxer, DemuxStream *ds);
// Hands one payload to the selected stream it belongs to; 1 taken, 0 dropped.
int asf_add_fragment(Demuxer *demuxer, const uint8_t *data, int length, const uint8_t *packet,
                     int packet_size, int stream_number, int object_number, uint64_t timestamp, int duration,
                     int64_t offset, int key_frame);
// Whether a sound track is handed on as whole data packets: Windows Media Audio (format tags
// 0x160 to 0x163), whose decoder reads the data packets itself. Any other sound gets its own
// payloads, assembled into objects as the pictures are.
bool asf_sound_in_whole_packets(const AudioStreamHeader *header);
// The latest payload time in one data packet, in milliseconds as the payloads count them
// (with the preroll); -1 when no payload carries one.
int64_t asf_packet_latest_time(const uint8_t *packet, int packet_size);
// The earliest payload time in one data packet, as asf_packet_latest_time counts it.
int64_t asf_packet_earliest_time(const uint8_t *packet, int packet_size);
// The time, in milliseconds, of the first object of `stream_number` that starts in a data
// packet; -1 when none does.
int64_t asf_packet_first_object_time(const uint8_t *packet, int packet_size, int stream_number);
int asf_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
// The send time, in milliseconds, in the head of a data packet; -1 when the head is cut short.
int64_t asf_packet_send_time(const uint8_t *packet, int size);
// The first payload's time less the send time of a data packet, in milliseconds; false when the
// packet tells neither.
bool asf_packet_lead(const uint8_t *packet, int size, int64_t *lead_ms);
int asf_control(Demuxer *demuxer, int request, void *arg);
void asf_close(Demuxer *demuxer);

// The header bytes of the file opened last, for the WMA decoder: the whole Header Object and
// the Data Object's head. The next fill after an open replaces them.
extern std::vector<uint8_t> asf_header_copy;
extern int asf_header_copy_len;
extern int asf_header_copy_pending;
