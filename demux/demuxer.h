#pragma once
// The demuxer framework: the records every container demuxer fills and the engine and the
// decoder drivers read, the per-track packet queues, and the probing, seeking and length
// questions that reach a container format through its descriptor. Everything here runs on
// the player thread.

#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sample_format.h"
#include "base/timestamp.h"

struct ByteStream;
struct CodecEntry;
struct AudioDecoderDriver;
struct AudioFilterChain;
struct VideoOutputDriver;
struct VideoFilter;
struct Demuxer;
struct DemuxStream;

// Format numbers. 4 and 5 are the AVI demuxer's own reading modes; 2, 11 and 16 reach the
// opener but no descriptor has them.
enum : int {
    DEMUXER_TYPE_MPEG_PS = 2,
    DEMUXER_TYPE_AVI = 3,
    DEMUXER_TYPE_AVI_NI = 4,
    DEMUXER_TYPE_AVI_NINI = 5,
    DEMUXER_TYPE_ASF = 6,
    DEMUXER_TYPE_MOV = 7,
    DEMUXER_TYPE_REAL = 11,
    DEMUXER_TYPE_MULTI_FILE = 16,
    DEMUXER_TYPE_AUDIO = 17,
    DEMUXER_TYPE_MATROSKA = 31,
    DEMUXER_TYPE_LAVF = 35,
    DEMUXER_TYPE_AAC = 39,
    DEMUXER_TYPE_LAVF_PREFERRED = 44,
    DEMUXER_TYPE_MAX_FORCED = 46,  // the highest number a name hint may give
    DEMUXER_TYPE_COMBINED = 0x10000,
    DEMUXER_TYPE_PLAYLIST = 0x20000,
};

// Control requests and their answers.
enum : int {
    DEMUXER_CTRL_GET_TIME_LENGTH = 10,  // double seconds
    DEMUXER_CTRL_GET_PERCENT_POS = 11,  // int
    DEMUXER_CTRL_SWITCH_AUDIO = 12,     // int track number, negative for the next one
    DEMUXER_CTRL_SWITCH_VIDEO = 14,
};
enum : int {
    DEMUXER_CTRL_NOTIMPL = -1,
    DEMUXER_CTRL_DONTKNOW = 0,
    DEMUXER_CTRL_OK = 1,
    DEMUXER_CTRL_GUESSED = 2,
};

// Seek flags; without SEEK_ABSOLUTE the seek is refused (demuxer_seek takes absolute positions
// only), without SEEK_FACTOR the position is in seconds.
enum : int {
    SEEK_ABSOLUTE = 1,
    SEEK_FACTOR = 2,
};

// The queues end a stream once the audio or the video stream holds more than this, so that
// a track that is demuxed but never read cannot take all memory.
constexpr int demux_max_queued_packets = 4095;
constexpr int demux_max_queued_bytes = 0x7FFFFF;
// A queue whose stamped packets span less than this many seconds may hold more than
// demux_max_queued_bytes, up to demux_max_short_queue_bytes: at a high bit rate the sound read
// ahead of the pictures (what the sound's decoder and output hold, about half a second, and as
// much again where the writer stored the sound up to a second behind the pictures of its time)
// lies beyond that many bytes of pictures, and a queue bounded by bytes alone makes the reading
// jump between the two places. A track that is not read still ends the others within two
// seconds.
constexpr double demux_short_queue_seconds = 2.0;
constexpr int demux_max_short_queue_bytes = 0x3FFFFFF;

// One container format. Slots from check on may be empty.
struct DemuxerDesc {
    const char *info;
    const char *name;  // forced by this name; may be empty
    const char *short_desc;
    const char *author;
    const char *comment;
    int type;
    int safe_check;  // 1: probed in the first pass
    // 0 not this format, the own type accepted, another type "the input is of that type",
    // DEMUXER_TYPE_PLAYLIST "the input is a playlist".
    int (*check)(Demuxer *demuxer);
    // Appends packets to any of the demuxer's streams; 0 when no more data can be had.
    int (*fill)(Demuxer *demuxer, DemuxStream *ds);
    // Finishes opening after an accepted check: the demuxer to use, or null.
    Demuxer *(*open)(Demuxer *demuxer);
    void (*close)(Demuxer *demuxer);
    // 1 when the reading moved, 0 when the seek was refused with nothing changed (the stream
    // cannot go there, or no place the seek may take exists).
    int (*seek)(Demuxer *demuxer, float position, float audio_delay, int flags);
    int (*control)(Demuxer *demuxer, int request, void *arg);
};

// A packet flag: the packet starts a frame that decodes without those before it (a key frame).
constexpr int DEMUX_PACKET_KEY = 1;
// A packet flag: the picture is decoded only so that later ones can be, and is not shown (it
// lies before the start of an edit).
constexpr int DEMUX_PACKET_DECODE_ONLY = 0x10000;

struct DemuxPacket {
    int length = 0;
    double pts = 0.0;  // 0.0: no time stamp
    double end_pts = no_pts_value;
    // Where the container stamps decode times and gives each picture's presentation time beside
    // them (MP4's composition offsets): that time; no_pts_value otherwise.
    double shown_pts = no_pts_value;
    int64_t filepos = 0;
    uint8_t *data = nullptr;  // length + 8 bytes, the last 8 zero; null when length is 0
    int flags = 0;            // DEMUX_PACKET_ flags
    int refcount = 1;
    DemuxPacket *master = nullptr;  // shares this packet's buffer
    DemuxPacket *next = nullptr;
};

// Where a packet with a time stamp began among a stream's bytes taken, its time, and its number
// among the packets taken.
struct DemuxPacketStart {
    int64_t offset = 0;
    double pts = 0.0;
    int packet = 0;
};
constexpr size_t demux_kept_packet_starts = 64;

struct DemuxStream {
    int read_pos = 0;  // next unread byte of the current packet
    int current_length = 0;
    uint8_t *current_data = nullptr;
    double pts = 0.0;  // of the last packet taken that carried one
    // Payload bytes taken since that time stamp, its own packet included. 64-bit so that a
    // long stream without time stamps cannot overflow it.
    int64_t bytes_since_pts = 0;
    int eof = 0;
    int64_t pos = 0;  // file position of the current packet
    int64_t bytes_taken = 0;
    int packets_taken = 0;
    // The last packets taken that carried a time stamp (at most demux_kept_packet_starts): a
    // reader that holds bytes back finds the time of the bytes it decodes next.
    std::deque<DemuxPacketStart> packet_starts;
    int flags = 0;                    // of the current packet
    double shown_pts = no_pts_value;  // of the current packet
    int queued_packets = 0;
    int queued_bytes = 0;
    DemuxPacket *first = nullptr;
    DemuxPacket *last = nullptr;
    DemuxPacket *current = nullptr;
    int track_id = -1;  // -1 the first suitable track (the demuxer writes it here), -2 none
    Demuxer *demuxer = nullptr;
    DemuxPacket *assembly = nullptr;  // packet built from fragments
    int assembly_number = -1;
    // AudioStreamHeader, VideoStreamHeader or SubStreamHeader by the stream's role; null when
    // nothing is played.
    void *header = nullptr;
};

// The AVI "strh" chunk, field for field.
struct AviStreamHeader {
    uint32_t fcc_type;
    uint32_t fcc_handler;
    uint32_t flags;
    uint16_t priority;
    uint16_t language;
    uint32_t initial_frames;
    uint32_t scale;
    uint32_t rate;
    uint32_t start;
    uint32_t length;
    uint32_t suggested_buffer_size;
    uint32_t quality;
    uint32_t sample_size;
    int16_t frame_left, frame_top, frame_right, frame_bottom;
};
static_assert(sizeof(AviStreamHeader) == 56, "the chunk is copied as it stands");

// A part of a track's decoded sound: seconds from where its listing starts.
struct SoundSpan {
    double from = 0;
    double to = 0;
};

// The sizes of a WAVEFORMATEX up to its extra bytes, and of a BITMAPINFOHEADER.
constexpr size_t wave_format_size = 18;
constexpr size_t bitmap_header_size = 40;

struct AudioStreamHeader {
    int stream_id = 0;
    DemuxStream *ds = nullptr;
    const CodecEntry *codec = nullptr;
    uint32_t format = 0;  // format tag or FourCC (first character in the lowest byte)
    // The container's own name for a codec no format tag stands for (a Matroska codec ID no
    // table knows), printable and bounded; no decoder is tried for it. Empty otherwise.
    std::string codec_name;
    // What is wrong with the file that leaves the track unplayable ("the sound's sample tables
    // cannot be read"), said in place of a decoder's refusal; no decoder is tried for it.
    std::string damage;
    int initialised = 0;
    float start_delay = 0;
    int sample_format = AF_FORMAT_S16_LE;
    int sample_rate = 0;
    int sample_size = 2;
    int channels = 0;
    int output_bps = 0;
    int input_bps = 0;
    int input_min_size = 0;
    uint8_t *input_buffer = nullptr;
    int input_buffer_fill = 0;
    int input_buffer_size = 0;
    int output_min_size = 8192;
    uint8_t *decode_buffer = nullptr;
    int decode_buffer_fill = 0;
    int decode_buffer_size = 0;
    uint8_t *output_buffer = nullptr;
    int output_buffer_fill = 0;
    int output_buffer_size = 0;
    AudioFilterChain *filter_chain = nullptr;
    const AudioDecoderDriver *driver = nullptr;
    AviStreamHeader avi_header{};
    // Little-endian WAVEFORMATEX: tag, channels, rate, bytes per second, block align, bits,
    // extra size, extra bytes. Empty when the container gives none.
    std::vector<uint8_t> wave_format;
    void *driver_context = nullptr;
    std::vector<uint8_t> codec_data;  // e.g. an AAC AudioSpecificConfig
    double pts = no_pts_value;
    // Decoded bytes since pts; below 0, the bytes still to come before the sound of pts's packet
    // (the end of the packets before it, which a decoder's own delay gives first).
    int pts_bytes = 0;
    // Seconds of decoded sound at the start of the next packets that are not played: they only
    // prime the decoder (sound before an edit's start, or before a seek's target inside a
    // packet). Set by the demuxer at open and at seeks; the engine takes it over.
    double discard_seconds = 0;
    // Seconds of silence to play before the next packets' sound, which starts that much after
    // the pictures (a sound track that starts late). Set by the engine at the start and by the
    // demuxer at seeks; the engine takes it over.
    double silence_seconds = 0;
    // A track that plays only parts of its decoded sound (its edits): the parts played, in
    // seconds of decoded sound from the end of the discard, in order; the last may end at
    // infinity. Once any is listed, the sound outside them is not played. The demuxer lists each
    // part as it queues the packets that hold it and clears the list at a seek; the engine drops
    // the parts it has passed, the last one excepted.
    std::deque<SoundSpan> played_spans;
    // Seconds by which the sound decoded from each packet begins before that packet's time: a
    // delay of the decoder's own that it stopped giving at its start. Set by a decoder that reads
    // its packets as one stream of bytes; the engine places the packets' sound by it.
    double sound_ahead_seconds = 0;
};

struct VideoStreamHeader {
    int stream_id = 0;
    DemuxStream *ds = nullptr;
    const CodecEntry *codec = nullptr;
    uint32_t format = 0;     // FourCC
    std::string codec_name;  // as for the sound
    std::string damage;      // as for the sound
    int initialised = 0;
    float clock = 0;
    float start_delay = 0;
    float frames_read = 0;
    int frame_count = 0;
    double pts = 0.0;
    float next_frame_duration = 0;
    double last_timestamp = 0.0;
    double buffered_pts[20] = {};
    int buffered_pts_count = 0;
    float frame_rate = 0;
    float frame_duration = 0;
    float aspect = 0;
    float stream_aspect = 0;
    int input_bps = 0;
    int display_width = 0;
    int display_height = 0;
    int output_format_index = 0;
    const VideoOutputDriver *video_output = nullptr;
    VideoFilter *first_filter = nullptr;
    int filter_state = 0;  // 0 not configured, 1 configured, -1 failed
    uint32_t stream_codec_tag = 0;
    AviStreamHeader avi_header{};
    // Little-endian BITMAPINFOHEADER (40 bytes) and the codec's extra bytes; empty when none.
    std::vector<uint8_t> bitmap_header;
    // Codec data behind a 32-bit length that counts itself.
    std::vector<uint8_t> image_description;
    void *driver_context = nullptr;
};

struct SubStreamHeader {
    int stream_id = 0;
    char kind = 0;  // 't' text, 'v' images, 'a' styled text
    int has_palette = 0;
    uint32_t palette[16] = {};
    int frame_width = 0;
    int frame_height = 0;
    int custom_colour_count = 0;
    uint32_t custom_colours[4] = {};
    int forced_only = 0;
};

struct DemuxChapter {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    std::string name;
};

constexpr int demux_max_audio_headers = 256;
constexpr int demux_max_video_headers = 256;
constexpr int demux_max_sub_headers = 32;

// What a seek leaves for the reading after it: the packets before where it lands are not queued.
// Seconds on the container's packet timeline; -infinity when nothing is left out.
struct DemuxSeekState {
    double drop_pictures_before = -HUGE_VAL;
    double drop_sound_before = -HUGE_VAL;
    // Where the sound output after the seek starts on the sound's times, before any silence the
    // container asks for, where the container placed the sound itself; negative where the engine
    // places it from the landing.
    double sound_placed = -1;
};

struct Demuxer {
    const DemuxerDesc *desc = nullptr;
    int64_t filepos = 0;     // read up to here; kept by the fill slots
    int64_t data_start = 0;  // byte range of the media data; data_end 0 when unknown
    int64_t data_end = 0;
    ByteStream *stream = nullptr;  // not owned
    std::string filename;          // empty when none
    int type = 0;
    int detected_type = 0;
    int seekable = 1;
    // Where the picture on screen lies on the movie's timeline (seek positions), set by the player
    // before a seek; negative when no picture shows. No seek moves against its direction from it.
    double shown_time = -1;
    // Where the sound being heard lies on the same timeline, set by the player before a seek;
    // negative when none plays. Once the pictures have ended it tells the seek's direction.
    double heard_time = -1;
    // The time on the container's packet timeline that the movie's start stands for (an ASF
    // preroll, an FLV start time): positions shown and seek positions count from it.
    double position_origin = 0;
    // Without a picture on screen, whether the seek asked goes forward (set by demuxer_seek).
    bool seek_forward = false;
    // What the seek asked last leaves for the reading after it; every seek starts it afresh.
    DemuxSeekState seek_state;
    // The times of the first picture and the first sound packet read from the start (seconds on
    // the container's packet timeline; negative until read), which the start plays together.
    double first_picture_time = -1;
    double first_sound_time = -1;
    DemuxStream *audio = nullptr;
    DemuxStream *video = nullptr;
    DemuxStream *sub = nullptr;
    AudioStreamHeader *audio_headers[demux_max_audio_headers] = {};
    VideoStreamHeader *video_headers[demux_max_video_headers] = {};
    SubStreamHeader *sub_headers[demux_max_sub_headers] = {};
    std::vector<DemuxChapter> chapters;
    // A sound that starts after the pictures, as the container found it on its packets' own
    // times when it opened (seconds; 0 when the sound does not start later): the engine plays
    // silence up to it at the start and after a seek that lands before it. Not found means the
    // container's bounded read ended first: the sound starts no earlier than that time.
    double late_sound_start = 0;
    bool late_sound_found = true;
    // Pictures whose first packet that read did not reach start no earlier than this time (on
    // the packets' timeline), which their start delay counts from until the first picture is
    // read (demuxer_settle_picture_start).
    double late_pictures_start = 0;
    bool late_pictures_found = true;
    // The track of each kind that the container's own choice came to first and passed over, for
    // no decoder takes it while one takes another of its kind (its header's slot; -1 none).
    int audio_passed_over = -1;
    int video_passed_over = -1;
    void *format_data = nullptr;                            // the format's own state, freed by its close slot
    std::vector<std::pair<std::string, std::string>> info;  // name, value
};

// Subtitle track the demuxer selects (-2 none); the play-file step sets it for each file.
extern int subtitle_track_id;

// Forced format for the next opening: a descriptor name, optionally after "+" to skip the
// check's verdict, or a format number. Cleared by the engine before each file. A stream whose
// driver names a demuxer (ByteStream::demuxer_hint) overrides it.
extern std::string demuxer_name_hint;

// What a demuxer asks of the decoders and the screen, installed by the layers above (the
// player at start); a hook left null does nothing.
struct DemuxHooks {
    // The track's audio decoder starts afresh after a seek; the header's input is already empty.
    void (*audio_resync)(AudioStreamHeader *header);
    // The track's audio decoder drops one frame, reading on from its stream.
    void (*audio_skip_frame)(AudioStreamHeader *header);
    // Whether a decoder of the device model takes the track (a hook left null: every track).
    bool (*audio_decodable)(const AudioStreamHeader *header);
    bool (*video_decodable)(const VideoStreamHeader *header);
    // The subtitle on screen is taken down: its track has nothing at the time reached.
    void (*clear_subtitle)();
};
extern DemuxHooks demux_hooks;

// Records.
Demuxer *demuxer_new(ByteStream *stream, int type, int audio_id, int video_id, int sub_id,
                     const char *filename);
void demuxer_free(Demuxer *demuxer);
AudioStreamHeader *demuxer_new_audio_header(Demuxer *demuxer, int index, int stream_id);
VideoStreamHeader *demuxer_new_video_header(Demuxer *demuxer, int index, int stream_id);
SubStreamHeader *demuxer_new_sub_header(Demuxer *demuxer, int index, int stream_id);
void demuxer_drop_audio_header(Demuxer *demuxer, int index);
int demuxer_info_add(Demuxer *demuxer, const char *name, const char *value);
void demuxer_add_chapter(Demuxer *demuxer, const char *name, int64_t start_ms, int64_t end_ms);

// Whether a container's automatic choice of a track (not one asked for by number) may take the
// track in header slot `index` of the kind: one a decoder takes, or any when no track of that kind
// in the file is one (the refusal then names the container's own choice). A track declined is
// recorded as passed over, the first one only.
bool demuxer_choice_takes(Demuxer *demuxer, bool audio, int index);
// The same for a container whose own choice is the first track of the kind in the file (AVI, ASF)
// and that chooses at the first packet met: a first track no decoder takes counts as passed over
// also when another track's packet came before any of its own.
bool demuxer_first_choice_takes(Demuxer *demuxer, bool audio, int index);

// Packets. dpacket_new gives pts 0.0, the padding zeroed, and length 0 without data when the
// length is not positive or cannot be allocated (a size from a file never exceeds the cap of
// base/checked.h).
DemuxPacket *dpacket_new(int length);
void dpacket_free(DemuxPacket *packet);

// Queue, demuxer side.
void dstream_append_packet(DemuxStream *ds, DemuxPacket *packet);
// Whether a packet of `length` bytes stamped `pts` joins the stream's queue without taking it
// past the limits above, which would end the streams read.
bool dstream_has_room(const DemuxStream *ds, int64_t length, double pts);
// A packet of `length` bytes read from `stream`; one whose bytes end early keeps them only where
// dstream_keeps_cut_short says so, else it goes empty (its time kept, no data).
void dstream_read_packet(DemuxStream *ds, ByteStream *stream, int length, double pts, int64_t filepos,
                         int flags);
// Whether the stream's packets whose bytes end early (a file or a reply cut short) keep what came.
bool dstream_keeps_cut_short(const DemuxStream *ds);
int demuxer_fill(Demuxer *demuxer, DemuxStream *ds);

// Queue, reader side.
int dstream_next_packet(DemuxStream *ds);
double dstream_peek_next_pts(DemuxStream *ds);
int dstream_get_packet(DemuxStream *ds, uint8_t **data);
int dstream_get_packet_pts(DemuxStream *ds, uint8_t **data, double *pts);
int dstream_get_sub_packet(DemuxStream *ds, uint8_t **data);
int dstream_read(DemuxStream *ds, uint8_t *destination, int length);
// Reads on until one more packet joins the stream's queue; false where the limits or the input
// end it first.
bool dstream_queue_one_more(DemuxStream *ds);
// The queues hold as much as their limits allow: no more is read for now.
bool dstream_queues_full(const DemuxStream *ds);
void dstream_flush(DemuxStream *ds);

// A byte stream over the packets of a demux stream.
ByteStream *stream_from_demux_stream(DemuxStream *ds);

// Probing and opening.
Demuxer *demuxer_open(ByteStream *stream, int file_format, int audio_id, int video_id, int sub_id,
                      const char *filename);
Demuxer *demuxer_open_stream(ByteStream *stream, int type, int force, int audio_id, int video_id, int sub_id,
                             const char *filename);
int demuxer_type_from_extension(const char *filename);
// Why the demuxer last opened on this thread cannot give what the file holds: set by a format
// that recognised the file and then refused it at its open ("movie fragments are not read"), or
// stopped giving packets ("the stream cannot go to the media data ..."), with demuxer_refuse.
// Empty otherwise; each demuxer_open starts it afresh.
const std::string &demuxer_refusal();
// `file_ends`: the reading stops there, short of the file's end (its data cannot be read on);
// false for damage read past, or a stream that cannot take the reader where a seek sent it and
// reads on from where it stands.
void demuxer_refuse(const char *why, bool file_ends = true);
// Whether the last refusal ended the file short of its end.
bool demuxer_refusal_ended_reading();
// The file's bytes end at `at`, before its data does (a copy cut short): logged under `format`
// ("AVI") and refused, ending the file.
void demuxer_note_cut(const char *format, int64_t at);
// The format number a name hint asks for (0 for none) and its force flag.
int demuxer_type_from_hint(const std::string &hint, int *force);

// Seeking and the length question. Positions are absolute (SEEK_ABSOLUTE): seconds from the
// movie's start, or with SEEK_FACTOR a share of its length; a relative one is refused (the player
// counts a step from the picture on screen or the sound being heard).
int demuxer_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
// The rule every container's seek follows. A container finds the key frames around its target
// and where its sound lies; which key frame is taken, which packets are left out and how the
// sound stands against the pictures are decided here.
//
// The key frame a seek takes, of the two around its target that the container found (times on
// one scale, negative for none): `before` the last one before the target, `after` the first at
// or after it. `shown` is the picture on screen on that scale (negative: none). A seek past it
// never lands at or before it (then the one after, or none: the seek does not move); a seek to
// before it never lands after it (then the one at or before the target). Otherwise `choice`:
enum SeekChoice {
    SEEK_CHOICE_BY_DIRECTION,  // forward the one after the target, back the one at or before it
    SEEK_CHOICE_AFTER,         // the one after the target either way
    SEEK_CHOICE_NEAREST,       // the nearer one
};
enum SeekKey { SEEK_KEY_NONE, SEEK_KEY_BEFORE, SEEK_KEY_AFTER };
SeekKey demuxer_seek_key(const Demuxer *demuxer, double target, double shown, double before, double after,
                         SeekChoice choice);
// Whether a seek to `target` goes forward: past the picture `shown` (same scale), or without
// one past the sound being heard.
inline bool demuxer_seek_goes_forward(const Demuxer *demuxer, double target, double shown) {
    return shown >= 0 ? target > shown : demuxer->seek_forward;
}
// For a container's fill: keeps the first picture's and sound's times (seconds) for the seek,
// and answers whether the packet is left out because a seek lands after it.
bool demuxer_seek_drops(Demuxer *demuxer, const DemuxStream *ds, double pts);
// How far before its time the sound is read after a seek: its decoder starts afresh and may need
// a frame or more before the one that holds the time.
constexpr double demuxer_sound_preroll = 0.2;
// How far past its time a seek reads ahead for the first sound.
constexpr double demuxer_sound_reach = 1.0;
// How much further back than the preroll a seek reads the sound, so that a preroll that a hole in
// its times leaves short finds its packets before the hole.
constexpr double demuxer_sound_lead_reach = 1.0;
// Whether the sound queued after a seek for `sound_time` holds its preroll: a packet stamped at or
// after that time has come (the reading for it may end).
bool demuxer_sound_lead_read(const DemuxStream *audio, double sound_time);
// Leaves out of the sound queued after a seek for `sound_time`, read from up to the lead reach
// before its preroll, the packets its decoder does not need: those before the preroll. Where a
// hole in the times leaves the preroll short of its packets, the packets before the hole make
// them up (a frame of MP3 takes part of its data from the frames before it).
void demuxer_trim_sound_lead(DemuxStream *audio, double sound_time);
// The time of the sound that plays with the picture at `landing` (the container's timeline), so
// that the two stand as at the start, which plays the first picture and the first sound
// together. Up to a tenth of a second their distance is the sound coder's delay, which the
// writer put into the times; a larger one is a track that really starts apart, and the sound
// then lands where the pictures do. Pictures given a start delay at open keep it instead.
double demuxer_sound_time(const Demuxer *demuxer, double landing);
// The container stamps no time on its sound: each packet's is counted from the bytes or blocks
// before it (AVI), by the header's rate, which may be wrong. Such times are estimates.
bool demuxer_sound_times_counted(const Demuxer *demuxer);
// The sound read first after a seek starts at `sound_start`: what it holds before `sound_time`
// is decoded and not played; when it starts after it, silence comes first.
void demuxer_place_sound(Demuxer *demuxer, double sound_time, double sound_start);
// Whether a picture (a key frame with `key`) at or after `target` comes when reading on through
// the container's fill from where it stands, short of the end of the data. What is read is
// thrown away; the container moves back itself.
bool demuxer_pictures_reach(Demuxer *demuxer, double target, bool key = false);
double demuxer_time_length(Demuxer *demuxer);
// A seek that read ahead to choose where it lands and then could not go back to the byte `place`
// (where reading stood, or where it was to land) on a stream that refuses (a server that gets byte
// ranges wrong): it has moved to where the stream now stands, which the message log is told. At the
// end of the data the file ends there, with the reason for whoever asks why (demuxer_refusal).
// `format` names the container in the log.
void demuxer_seek_stranded(Demuxer *demuxer, const char *format, int64_t place);

// How far a container reads at its open for where its tracks begin, in bytes: enough for the
// first picture and the first sound of an interleaved file, little enough over a slow link.
constexpr int64_t demuxer_start_read_max = 128 * 1024;
// The start delay of the track that begins later, from the first picture's and the first sound's
// times on the container's own timeline (seconds; none when the bounded read did not reach it),
// `reached` the last time that read came to. A track it did not reach starts after that time.
void demuxer_set_start_distance(Demuxer *demuxer, std::optional<double> first_picture,
                                std::optional<double> first_sound, double reached);
// The first picture's time, once read, where the open's read did not reach it: the pictures'
// start delay grows by how much later than that read's end they start, or shrinks by how much
// earlier (down to the sound's start) where they were stored after later sound. Answers that
// change (seconds; 0 when nothing changes), which the player adds to the delay it shows them with.
double demuxer_settle_picture_start(Demuxer *demuxer, double first_picture);

// A late sound whose first packet the open did not reach: the player has put `seconds` more
// silence before it, so it starts no earlier than that much later.
void demuxer_late_sound_wait(Demuxer *demuxer, double seconds);
// The late sound's first packet has come, at `first` (seconds; no_pts_value when it has no time):
// its start is known. Answers how far it lies past the silence put so far (negative: before its
// end; 0 without a time).
double demuxer_late_sound_settle(Demuxer *demuxer, double first);

// The combining demuxer: the video and audio streams of one demuxer and the subtitle stream of
// another (or the same) as one.
Demuxer *multidemux_new(Demuxer *video_part, Demuxer *sub_part);
int multidemux_fill(Demuxer *demuxer, DemuxStream *ds);
int multidemux_seek(Demuxer *demuxer, float position, float audio_delay, int flags);
int multidemux_control(Demuxer *demuxer, int request, void *arg);
void multidemux_close(Demuxer *demuxer);
