#pragma once
// Decoder drivers for tests, "fakevd" and "fakead", and the one place that makes them reachable:
// FakeDecoders points the codec tables at test rows (made with codec_entry) and puts the fake
// drivers in front of the built-in driver lists, for its lifetime.
//
//   FakeDecoders fakes;                      // "fakevd" for FourCC FAKE, "fakead" for FAKA
//   fakevd_state().width = 176;
//   header->format = fourcc("FAKE");
//   vdec_init_best(header, nullptr, nullptr);
//
// "fakevd" configures the output from its init (or its first decode) and answers every frame
// with an export image whose planes it fills from the packet: Y with the packet's first byte,
// U with that + 1, V with that + 2 ("testfmt" payloads carry the packet's index there).
// "fakead" delivers a known byte sequence (byte i is fakead_byte(i)) of a set length, or the
// payloads of the track's packets.

#include <cstdint>
#include <map>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/codec_tables.h"
#include "decode/image_buffer.h"
#include "decode/video_decoder.h"

struct FakeVideoDecoder {
    // Settings.
    int init_result = 1;
    int failing_inits = 0;       // the first this many inits fail
    bool config_at_init = true;  // else at the first decode
    int width = 0;               // 0: the header's display size
    int height = 0;
    uint32_t preferred_format = fourcc("YV12");
    std::map<uint32_t, int> format_answers;  // answers to VDCTRL_QUERY_FORMAT; -1 for others
    int image_type = IMAGE_TYPE_EXPORT;
    bool no_image = false;   // decode answers null
    int decode_cost_us = 0;  // a decode that is not dropped sleeps this long on platform_clock()
    int held_at_end = 0;     // pictures still held when the track ends, handed out one per ask

    // Records.
    int inits = 0;
    std::vector<std::pair<int, int>> init_sizes;  // the header's display size at each init
    int uninits = 0;
    int decodes = 0;
    int resyncs = 0;
    int last_drop = -1;
    std::vector<int> requests;
    std::vector<uint32_t> queried_formats;
};

struct FakeAudioDecoder {
    // Settings.
    int preinit_result = 1;
    int init_result = 1;
    int input_min_size = 0;
    int output_min_size = 4096;
    int sample_rate = 44100;
    int channels = 2;
    int sample_size = 2;
    int sample_format = 9;
    int input_bps = 0;              // reported at init to a header that has no byte rate, as "aacd" does
    int64_t total_bytes = 1 << 20;  // what the track holds
    int chunk = 0;                  // a call delivers at least this much when the maximum allows
    int end_answer = 0;             // answer once everything was delivered
    // Deliver the payloads of the track's packets instead, read from the header's demux stream,
    // so that the track ends with its demux stream.
    bool from_packets = false;

    // Records.
    int preinits = 0;
    int inits = 0;
    int uninits = 0;
    int64_t delivered = 0;
    std::vector<int> requests;
    std::vector<std::pair<int, int>> decode_calls;  // minimum and maximum length
};

FakeVideoDecoder &fakevd_state();
FakeAudioDecoder &fakead_state();

// Byte i of what "fakead" delivers.
inline uint8_t fakead_byte(int64_t i) {
    return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
}

extern const VideoDecoderDriver fake_video_decoder;  // "fakevd"
extern const AudioDecoderDriver fake_audio_decoder;  // "fakead"

// A row of each table for the fakes.
CodecEntry fakevd_entry(const char *name = "fakevd", uint32_t format = fourcc("FAKE"));
CodecEntry fakead_entry(const char *name = "fakead", uint32_t format = fourcc("FAKA"));

class FakeDecoders {
  public:
    explicit FakeDecoders(std::vector<CodecEntry> video = {fakevd_entry()},
                          std::vector<CodecEntry> audio = {fakead_entry()});
    ~FakeDecoders();
    FakeDecoders(const FakeDecoders &) = delete;
    FakeDecoders &operator=(const FakeDecoders &) = delete;

    // The tables in use; rows may be changed while the object lives.
    std::vector<CodecEntry> video;
    std::vector<CodecEntry> audio;

  private:
    std::vector<const VideoDecoderDriver *> video_drivers_;
    std::vector<const AudioDecoderDriver *> audio_drivers_;
};
