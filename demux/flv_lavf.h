#pragma once
// FLV files demuxed by FFmpeg's libavformat, over our byte stream. Two descriptors share the
// slots: the preferred one probed first among the safe checks, and the generic one probed
// last. The library has every format built in, so both take only the formats listed here.

#include <cstdint>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct AudioStreamHeader;
struct Demuxer;
struct DemuxStream;
struct VideoStreamHeader;

// The demuxer's format data.
struct FlvPrivate {
    const AVInputFormat *input_format = nullptr;  // found by the probe
    AVFormatContext *context = nullptr;           // owned
    AVIOContext *io = nullptr;                    // owned
    AVPacket *packet = nullptr;                   // reused by every read
    int audio_streams = 0;
    int video_streams = 0;
    int64_t last_pts = 0;  // microseconds: of the last packet with a pts, or the last seek target
    int64_t drop_pictures_before = INT64_MIN;  // microseconds; set by a seek
    int64_t drop_sound_before = INT64_MIN;     // microseconds; set while a seek reads ahead
};

int flv_check(Demuxer *demuxer);
int flv_check_preferred(Demuxer *demuxer);
Demuxer *flv_open(Demuxer *demuxer);
int flv_fill(Demuxer *demuxer, DemuxStream *ds);
int flv_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
int flv_control(Demuxer *demuxer, int request, void *arg);
void flv_close(Demuxer *demuxer);

// Track headers from the library's streams.
void flv_set_up_audio_header(AudioStreamHeader *header, const AVStream *stream, DemuxStream *ds);
void flv_set_up_video_header(VideoStreamHeader *header, const AVStream *stream, DemuxStream *ds);
