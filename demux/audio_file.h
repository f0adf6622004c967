#pragma once
// The "Audio parser" demuxer: MP3 (MPEG audio layers I to III), RIFF WAVE and FLAC files. Its
// check recognises the kind and opens the demuxer in the same go; the fill hands out one MPEG
// frame, one second of WAV data or 65,535 bytes of FLAC per packet.

#include <cstdint>
#include <vector>

#include "base/audio_formats.h"
#include "demux/mp3_vbr_header.h"

struct Demuxer;
struct DemuxStream;
struct ByteStream;
struct AudioStreamHeader;

enum : int {
    AUDIO_KIND_MPEG = 1,
    AUDIO_KIND_WAV = 2,
    AUDIO_KIND_FLAC = 3,
};

// MPEG audio: one frame in this many has its start kept, so that a seek walks few frames.
constexpr int mpeg_mark_every = 64;

// The demuxer's format data.
struct AudioFileState {
    int kind = 0;
    double running_time = 0;  // start time of the next packet, seconds
    Mp3VbrInfo vbr;           // what a variable-rate MP3 file says of itself
    // MPEG audio: the bytes a second that the length is measured at and that place a time where
    // no table does: the header's own counts, else the first frames of sound.
    double mpeg_byte_rate = 0;
    // MPEG audio: where every `mpeg_mark_every`-th frame starts, frame 0 at the data start, as
    // far as the frames have been read one after another; and the number of the frame read
    // next, -1 when a seek by an estimate left it unknown.
    std::vector<int64_t> frame_marks;
    int64_t next_frame = 0;
    // MPEG audio at a constant rate (an Info header, or frames that recognised the stream all of
    // one rate behind the first): frame n from 1 on starts about `constant_frame_bytes` * (n - 1)
    // bytes behind `constant_start`, at `constant_kbps`. 0 bytes when the rate is not known to be
    // constant.
    int64_t constant_start = 0;
    double constant_frame_bytes = 0;
    int constant_kbps = 0;
    // MPEG audio: where the frame behind the last one read starts, and the sample rate and layer
    // it shares with it. A frame found anywhere else is taken only where the frames behind it go on
    // as a chain. -1 before the first frame.
    int64_t chain_next = -1;
    int chain_rate = 0;
    int chain_layer = 0;
    // MPEG audio: where a frame starts that the data end inside of (its bytes, or a tag's start,
    // end before it does), as reading met it; -1 while reading met no such end.
    int64_t cut_frame = -1;
    // MPEG audio: the data ended short of the length the header gives, and that was said; or the
    // end met after a seek was looked at and found whole.
    bool cut_noted = false;
};

// "fLaC" read as a little-endian 32-bit value.
constexpr uint32_t audio_format_flac = 0x43614C66;

// The bytes per second of WAV data from its wave format: the average the file gives or, when it
// gives none, one from the sample layout, so that reading always advances. At most INT_MAX.
int audio_wav_byte_rate(const AudioStreamHeader *header);

// Slots of the descriptor.
int audio_check(Demuxer *demuxer);
int audio_fill(Demuxer *demuxer, DemuxStream *ds);
int audio_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
int audio_control(Demuxer *demuxer, int request, void *arg);
void audio_close(Demuxer *demuxer);

// Tags into the demuxer's info entries. The ID3v1 reader expects the 128 bytes of the tag, "TAG"
// included; the FLAC walk starts at the metadata blocks behind the marker at the data start.
void audio_add_id3v1_tag(Demuxer *demuxer, const uint8_t *tag);
// The length of the ID3v2 tag whose 10-byte header is `header`, header and footer included; 0
// when the bytes are no ID3v2 header (version 2 to 4, a size of 7-bit bytes).
int64_t id3v2_tag_length(const uint8_t *header);
bool id3v2_has_footer(const uint8_t *header);
// Whether the frames of the tag whose header is `header` follow right behind it, each with the
// size of the bytes stored, so that a walk over them finds where the tag's contents end.
bool id3v2_frames_walkable(const uint8_t *header);
// The length, its header included, of the frame of an ID3v2 tag of `version` (2 to 4) whose
// header begins `frame` (10 bytes are read); 0 where they are no frame header: the padding of
// zeros behind the frames, or other data.
int64_t id3v2_frame_length(const uint8_t *frame, int version);
// Where the tags appended behind the sound and ending at `end` begin (APE tags, and ID3v2 tags
// with their footer), so that the data leave them out; `end` when there are none. An APE size
// that reaches back before the data start leaves out its footer alone.
int64_t audio_appended_tags_start(ByteStream *stream, int64_t data_start, int64_t end);
void audio_read_flac_comments(Demuxer *demuxer);
// The comments of one VORBIS_COMMENT block; entries that run past the block end the walk.
void audio_add_vorbis_comments(Demuxer *demuxer, const uint8_t *block, uint32_t length);
