#pragma once
// The "AAC parser" demuxer: raw AAC files of ADTS frames back to back, one frame per packet
// with its header, stamped with the running time at the frame's end.

#include <cstdint>

struct Demuxer;
struct DemuxStream;

// The demuxer's format data.
struct AacPrivate {
    uint8_t header[8] = {};   // the bytes read at a candidate frame start
    float time_position = 0;  // seconds of the frames passed so far
    int sample_rate = 0;      // of the frames, as their headers give it
};

// The frame length of the ADTS header in the 8 bytes, header included, or 0 when the header is
// not valid. The sample rate and the raw data block count are written when asked for.
int aac_adts_frame_length(const uint8_t *header, int *sample_rate, int *blocks);

// The sample rate and channel count the ADTS header in the 8 bytes gives (channels 0: the stream
// itself lays them out); false when the header is not valid.
bool aac_adts_format(const uint8_t *header, int *sample_rate, int *channels);

int aac_check(Demuxer *demuxer);
Demuxer *aac_open(Demuxer *demuxer);
int aac_fill(Demuxer *demuxer, DemuxStream *ds);
int aac_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
void aac_close(Demuxer *demuxer);
