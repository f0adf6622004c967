#pragma once
// FLV files demuxed by FFmpeg's libavformat, over our byte stream. Two descriptors share the
// slots: the preferred one probed first among the safe checks, and the generic one probed
// last. The library has every format built in, so both take only the formats listed here.

#include <cstdint>
#include <deque>
#include <vector>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct AudioStreamHeader;
struct Demuxer;
struct DemuxStream;
struct VideoStreamHeader;

// A key frame of the pictures: its time (microseconds) and where its tag starts. One the file's
// own index gives has the time written there (a decoding time, maybe counted from elsewhere) until
// its packet is read.
struct FlvKeyFrame {
    int64_t pts;
    int64_t pos;
    bool exact = true;
};

// The demuxer's format data.
struct FlvPrivate {
    const AVInputFormat *input_format = nullptr;  // found by the probe
    AVFormatContext *context = nullptr;           // owned
    AVIOContext *io = nullptr;                    // owned
    int audio_streams = 0;
    int video_streams = 0;
    int64_t last_pts = 0;  // microseconds: of the last packet with a pts, or the last seek target
    int64_t drop_video_before_pos = INT64_MIN;  // tag position of the key frame a seek lands on
    int64_t drop_through_pos = INT64_MIN;       // tags already played, met again after a way back
    // The key frames of every tag read and of the file's index, in file order: the library's
    // own index holds the decoding times only, and places that are not key frames.
    std::vector<FlvKeyFrame> keys;
    // Places of the sound read, about a second apart and at every break in its times, in file
    // order: where a seek of the sound alone starts to read.
    std::vector<FlvKeyFrame> sound_places;
    int64_t pictures_end = INT64_MIN;    // microseconds: the latest picture read
    int64_t taken_pos = -1;              // tag position of the last packet taken from the library
    bool read_to_end = false;            // the library gave its end: `keys` holds every key frame
    int64_t library_pos = -1;            // tag position of the furthest packet the library gave
    int64_t first_pos = -1;              // tag position of the first packet the library gave
    bool cut_noted = false;              // the file was found to end inside a tag
    bool pictures_wait_for_key = false;  // a seek stranded mid-stream: pictures from a key frame on
    // Packets a seek read ahead and gives to the reading before the library's next ones.
    std::deque<AVPacket *> pending;
    // How many bytes a seek that reads ahead holds at most (the packets' records counted), to
    // give back when it does not move or to land in; beyond, it goes back through the stream.
    // The most it held, for whoever asks.
    int64_t read_ahead_max = int64_t{32} << 20;
    int64_t read_ahead_peak = 0;
};

// The library's name for the format it found ("flv"); empty before the check found one.
const char *flv_format_name(const Demuxer *demuxer);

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
