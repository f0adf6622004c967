// The AVI demuxer's descriptors, check, open, close and control, and the reading of one chunk
// into a packet.

#include "demux/avi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/checked.h"
#include "base/log.h"
#include "demux/demuxer_list.h"
#include "demux/wave_format.h"
#include "stream/stream.h"

// The two further descriptors differ only in their fill; the demuxer installs them itself when
// a file turns out not to be interleaved.
namespace {
constexpr DemuxerDesc avi_desc(const char *name, int (*fill)(Demuxer *, DemuxStream *)) {
    return {
        .info = "AVI parser",
        .name = name,
        .short_desc = "AVI",
        .author = "",
        .comment = "",
        .type = DEMUXER_TYPE_AVI,
        .safe_check = 1,
        .check = avi_check,
        .fill = fill,
        .open = avi_open,
        .close = avi_close,
        .seek = avi_seek,
        .control = avi_control,
    };
}
}  // namespace
const DemuxerDesc demux_desc_avi = avi_desc("avi", avi_fill);
const DemuxerDesc demux_desc_avi_ni = avi_desc("", avi_fill_ni);
const DemuxerDesc demux_desc_avi_nini = avi_desc("", avi_fill_nini);

namespace {
constexpr uint32_t id_on2 = fourcc("ON2 ");
constexpr int max_stream_number = 99;  // chunk ids carry two decimal digits
// Two first chunks further apart than this mean the streams are stored one after the other.
constexpr int64_t interleave_distance = 0x100000;
// Two measures of the sound's byte rate further apart than this factor disagree; the bytes a
// second of the pictures side with one within the nearer factor (a track a little shorter or
// longer than the pictures).
constexpr double rates_apart_max = 4.0;
constexpr double rates_near_max = 2.0;

bool is_digit(uint32_t c) {
    return c >= '0' && c <= '9';
}

bool rates_agree(double a, double b, double factor) {
    return a > 0 && b > 0 && a <= b * factor && b <= a * factor;
}

int clamp_to_int(double value) {
    return saturate_cast<int>(value);
}

// Block size of the audio stream's chunks, from its header's format.
int audio_block_size(const AudioStreamHeader *header) {
    if (header->wave_format.empty()) return static_cast<int>(header->avi_header.sample_size);
    const WaveFormatFields wave = wave_format_fields(header->wave_format);
    uint16_t block_align = wave.block_align;
    int size = block_align;
    if (block_align == 0) size = wave.tag == 1 ? wave.bits / 8 * wave.channels : 1;
    // Constant-bit-rate MPEG audio stored as bytes.
    if ((block_align == 576 || block_align == 1152) && header->avi_header.sample_size == 1 &&
        header->avi_header.scale == 1)
        size = 1;
    return size;
}

// Byte rates and the frame total from the index.
void estimate_from_index(Demuxer *demuxer, AviPrivate *priv) {
    auto *video = static_cast<VideoStreamHeader *>(demuxer->video->header);
    auto *audio = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    double video_bytes = 0, audio_bytes = 0, audio_blocks = 0;
    uint32_t video_total = 0;
    for (int i = 0; i < priv->index_count; i++) {
        const AviIndexEntry &entry = priv->index[i];
        int n = avi_stream_number(entry.chunk_id);
        if (n == demuxer->audio->track_id) {
            if (!audio) continue;
            audio_bytes += entry.length;
            audio_blocks += static_cast<double>(avi_audio_blocks(priv, entry.length));
        } else if (n == demuxer->video->track_id) {
            video_total++;
            video_bytes += entry.length;
        }
    }
    priv->video_frame_total = video_total;
    if (video && video_total > 0 && video->avi_header.scale != 0)
        video->input_bps =
            clamp_to_int(video_bytes / video_total * video->avi_header.rate / video->avi_header.scale);
    if (audio && audio_blocks > 0 && audio->avi_header.scale != 0) {
        double rate = audio_bytes / audio_blocks * audio->avi_header.rate / audio->avi_header.scale;
        // Blocks of the wrong size (a wave format's block size of 1 beside chunks of whole frames
        // of hundreds of bytes) put the rate hundreds of times off the wave format's byte rate:
        // the bytes a second of the pictures the sound lies beside say which of the two holds.
        const double header_rate = wave_format_fields(audio->wave_format).bytes_per_second;
        const double pictures_seconds =
            video && video->avi_header.rate != 0
                ? static_cast<double>(video_total) * video->avi_header.scale / video->avi_header.rate
                : 0;
        if (header_rate > 0 && pictures_seconds > 0 && !rates_agree(rate, header_rate, rates_apart_max) &&
            rates_agree(header_rate, audio_bytes / pictures_seconds, rates_near_max))
            rate = header_rate;
        audio->input_bps = clamp_to_int(rate);
    }
    // The blocks are timed as the chunk reader stamps them.
    if (audio && audio->avi_header.rate != 0)
        priv->audio_seconds = audio_blocks * audio->avi_header.scale / audio->avi_header.rate;
}

// Byte rates and the frame total from the stream headers, for a file without index.
void estimate_from_headers(Demuxer *demuxer, AviPrivate *priv) {
    auto *video = static_cast<VideoStreamHeader *>(demuxer->video->header);
    auto *audio = static_cast<AudioStreamHeader *>(demuxer->audio->header);
    if (!video) return;
    const AviStreamHeader &vh = video->avi_header;
    double total = vh.length;
    if (vh.length < 2) {
        total = 0;
        if (audio && wave_format_fields(audio->wave_format).bytes_per_second != 0 &&
            audio->avi_header.rate != 0) {
            const AviStreamHeader &ah = audio->avi_header;
            double frames =
                std::trunc(static_cast<double>(ah.length) * video->frame_rate / ah.rate * ah.scale);
            if (frames >= 2 && frames <= UINT32_MAX) total = frames;
        }
    }
    priv->video_frame_total = static_cast<uint32_t>(total);
    double duration = priv->video_frame_total * static_cast<double>(video->frame_duration);

    int64_t audio_size = 0;
    if (audio) {
        const AviStreamHeader &ah = audio->avi_header;
        if (ah.rate != 0) priv->audio_seconds = static_cast<double>(ah.length) * ah.scale / ah.rate;
        uint32_t average = wave_format_fields(audio->wave_format).bytes_per_second;
        if (average == 0 || ah.sample_size == 1) {
            audio_size = ah.length;
            if (duration != 0) audio->input_bps = clamp_to_int(ah.length / duration);
        } else if (ah.rate != 0) {
            audio_size = avi_truncate(static_cast<double>(ah.length) * average * ah.scale / ah.rate);
        }
    }
    if (duration != 0) {
        double bytes = static_cast<double>(demuxer->data_end) - static_cast<double>(demuxer->data_start) -
                       static_cast<double>(audio_size) - 8.0 * priv->video_frame_total;
        video->input_bps = clamp_to_int(bytes / duration);
    }
}

void attach_track(Demuxer *demuxer, DemuxStream *ds, int id) {
    ds->header = nullptr;
    bool exists = id >= 0 && id <= max_stream_number &&
                  (ds == demuxer->audio ? demuxer->audio_headers[id] != nullptr
                                        : demuxer->video_headers[id] != nullptr);
    if (!exists) {
        ds->track_id = -1;
        return;
    }
    ds->track_id = id;
    uint32_t chunk_id = static_cast<uint32_t>('0' + id / 10) | static_cast<uint32_t>('0' + id % 10) << 8 |
                        (ds == demuxer->audio ? fourcc("\0\0wb") : fourcc("\0\0dc"));
    avi_stream_for_chunk(demuxer, chunk_id);
    if (ds == demuxer->audio && ds->header) static_cast<AudioStreamHeader *>(ds->header)->ds = ds;
    if (ds == demuxer->video && ds->header) static_cast<VideoStreamHeader *>(ds->header)->ds = ds;
}

int switch_track(Demuxer *demuxer, DemuxStream *ds, int *arg) {
    if (!arg || ds->track_id < -1) return DEMUXER_CTRL_NOTIMPL;
    int id = *arg;
    if (id < 0) {
        bool audio = ds == demuxer->audio;
        int current = ds->track_id;
        for (int tries = 0; tries < 100; tries++) {
            current = current >= max_stream_number ? 0 : current + 1;
            bool found = audio ? demuxer->audio_headers[current] != nullptr
                               : demuxer->video_headers[current] != nullptr;
            if (found) break;
        }
        id = current;
    }
    attach_track(demuxer, ds, id);
    *arg = ds->track_id;
    return DEMUXER_CTRL_OK;
}
}  // namespace

int avi_stream_number(uint32_t chunk_id) {
    uint32_t first = chunk_id & 0xFF, second = (chunk_id >> 8) & 0xFF;
    if (!is_digit(first) || !is_digit(second)) return 100;
    return static_cast<int>(10 * (first - '0') + (second - '0'));
}

bool avi_chunk_id_valid(uint32_t chunk_id) {
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    for (int shift = 0; shift < 32; shift += 8) {
        char c = static_cast<char>((chunk_id >> shift) & 0xFF);
        if (c == 0 || !std::strchr(alphabet, c)) return false;
    }
    return true;
}

int64_t avi_chunk_position(const AviPrivate *priv, const AviIndexEntry &entry) {
    return static_cast<int64_t>(avi_entry_position(entry)) + priv->index_offset;
}

int64_t avi_audio_blocks(const AviPrivate *priv, uint32_t length) {
    int64_t size = priv->audio_block_size;
    if (size == 0) return 1;
    return (static_cast<int64_t>(length) + size - 1) / size;
}

DemuxStream *avi_stream_for_chunk(Demuxer *demuxer, uint32_t chunk_id) {
    int n = avi_stream_number(chunk_id);
    DemuxStream *video = demuxer->video, *audio = demuxer->audio;
    if (video->track_id == -1 && demuxer->video_headers[n] && demuxer_first_choice_takes(demuxer, false, n))
        video->track_id = n;
    if (audio->track_id == -1 && demuxer->audio_headers[n] && demuxer_first_choice_takes(demuxer, true, n))
        audio->track_id = n;
    if (n == audio->track_id) {
        if (!audio->header && demuxer->audio_headers[n]) {
            auto *header = demuxer->audio_headers[n];
            audio->header = header;
            avi_private(demuxer)->audio_block_size = audio_block_size(header);
        }
        return audio;
    }
    if (n == video->track_id) {
        if (!video->header) video->header = demuxer->video_headers[n];
        return video;
    }
    return nullptr;
}

double avi_next_chunk_pts(Demuxer *demuxer, const DemuxStream *ds) {
    const AviPrivate *priv = avi_private(demuxer);
    if (ds && ds == demuxer->audio) {
        if (auto *header = static_cast<const AudioStreamHeader *>(ds->header);
            header && header->avi_header.rate != 0)
            return static_cast<double>(header->avi_header.scale) * priv->audio_block_counter /
                   header->avi_header.rate;
    } else if (ds && ds == demuxer->video) {
        if (auto *header = static_cast<const VideoStreamHeader *>(ds->header);
            header && header->avi_header.rate != 0)
            return static_cast<double>(header->avi_header.scale) * priv->video_frame_counter /
                   header->avi_header.rate;
    }
    return 0;
}

int avi_read_chunk(Demuxer *demuxer, DemuxStream *ds, uint32_t chunk_id, uint32_t length, int64_t filepos,
                   int key_frame) {
    (void)chunk_id;
    AviPrivate *priv = avi_private(demuxer);
    ByteStream *s = demuxer->stream;
    int64_t data_at = stream_position(s);
    const double pts = avi_next_chunk_pts(demuxer, ds);
    bool dropped = false;
    if (ds && ds == demuxer->audio) {
        priv->audio_block_counter += avi_audio_blocks(priv, length);
    } else if (ds && ds == demuxer->video) {
        priv->video_pts = static_cast<float>(pts);
        priv->video_frame_counter++;
    }
    // Pictures a seek read past to reach the sound before its key frame are left out.
    if (ds && demuxer_seek_drops(demuxer, ds, pts)) dropped = true;
    bool made = !dropped && ds && length <= max_untrusted_alloc;
    if (made) dstream_read_packet(ds, s, static_cast<int>(length), pts, filepos, key_frame);
    // Past the padded chunk, however much of it the packet took.
    int64_t chunk_end = data_at + ((static_cast<int64_t>(length) + 1) & ~int64_t{1});
    // A picture cut short by the file's end is not held to the bytes there: its end is the file's.
    if (s->end_pos > 0) chunk_end = std::min(chunk_end, std::max(s->end_pos, data_at));
    stream_skip_bytes(s, chunk_end - stream_position(s));
    // The data ends inside the chunk, short of where the source says it ends or of a source of
    // no known length.
    if (stream_at_end(s) && (s->end_pos <= 0 || chunk_end < s->end_pos))
        avi_note_cut(data_at - avi_chunk_header_size);
    return made ? 1 : 0;
}

void avi_note_cut(int64_t at) {
    demuxer_note_cut("AVI", at);
}

int avi_check(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    uint32_t id = stream_get_le32(s);
    if (id != avi_id_riff && id != id_on2) return 0;
    stream_get_le32(s);
    uint32_t form = stream_get_le32(s);
    if (stream_at_end(s)) return 0;
    if (form == fourcc("AVI ") || form == fourcc("AVI\x19") || form == fourcc("ON2f"))
        return DEMUXER_TYPE_AVI;
    return 0;
}

namespace {
// The player takes an AVI for a film: one of sound alone is refused, and said so, unless its data
// were found cut before any picture, which is said instead.
Demuxer *refuse_without_pictures() {
    if (demuxer_refusal().empty()) demuxer_refuse("an AVI without pictures is not played");
    return nullptr;
}

// A track asked for whose header the file lacks is none.
void forget_tracks_without_headers(Demuxer *demuxer) {
    DemuxStream *audio = demuxer->audio, *video = demuxer->video;
    if (audio->track_id >= 0 &&
        (audio->track_id >= demux_max_audio_headers || !demuxer->audio_headers[audio->track_id]))
        audio->track_id = -2;
    if (video->track_id >= 0 &&
        (video->track_id >= demux_max_video_headers || !demuxer->video_headers[video->track_id]))
        video->track_id = -1;
}

void find_index_offset(Demuxer *demuxer, AviPrivate *priv) {
    if (priv->index_count < 1 || priv->odml) return;
    // Offsets from the "movi" list rather than from the file start: the first chunk of the list
    // sits at 4. A single entry decides alone.
    bool relative = static_cast<int64_t>(avi_entry_position(priv->index[0])) < demuxer->data_start;
    if (priv->index_count > 1)
        relative = relative || static_cast<int64_t>(avi_entry_position(priv->index[1])) < demuxer->data_start;
    priv->index_offset = relative ? demuxer->data_start - 4 : 0;
}

// The first chunks of the sound and the pictures in the index: false when it has no picture.
// Sound far from its pictures makes the file one read as not interleaved.
bool place_tracks_by_index(Demuxer *demuxer, AviPrivate *priv) {
    DemuxStream *audio = demuxer->audio, *video = demuxer->video;
    int64_t audio_at = -1, video_at = -1;
    for (int i = 0; i < priv->index_count && (audio_at < 0 || video_at < 0); i++) {
        DemuxStream *ds = avi_stream_for_chunk(demuxer, priv->index[i].chunk_id);
        int64_t position = avi_chunk_position(priv, priv->index[i]);
        if (ds == audio && audio_at < 0) audio_at = position;
        if (ds == video && video_at < 0) video_at = position;
    }
    if (video_at < 0) return false;
    if (audio_at < 0) {
        audio->header = nullptr;
    } else {
        int32_t apart =
            static_cast<int32_t>(static_cast<uint32_t>(audio_at) - static_cast<uint32_t>(video_at));
        if (std::llabs(apart) > interleave_distance) {
            demuxer->type = DEMUXER_TYPE_AVI_NI;
            demuxer->desc = &demux_desc_avi_ni;
        }
    }
    return true;
}
}  // namespace

Demuxer *avi_open(Demuxer *demuxer) {
    ByteStream *s = demuxer->stream;
    auto *priv = new AviPrivate;
    demuxer->format_data = priv;
    // The header walk starts at the file's first chunk, which the check has read past.
    stream_move_to(s, s->start_pos);
    avi_read_header(demuxer, (s->flags & STREAM_SEEK_BACKWARD) ? demux_index_mode : AVI_INDEX_MODE_NO_SEEK);
    forget_tracks_without_headers(demuxer);

    stream_reset_eof(s);
    stream_move_to(s, demuxer->data_start);
    priv->index_read_pos = priv->audio_index_pos = priv->video_index_pos = 0;
    find_index_offset(demuxer, priv);

    if (priv->index_count > 0) {
        if (!place_tracks_by_index(demuxer, priv)) return refuse_without_pictures();
    } else {
        demuxer->seekable = 0;
    }

    DemuxStream *audio = demuxer->audio, *video = demuxer->video;
    if (!dstream_next_packet(video) || !video->header) return refuse_without_pictures();
    static_cast<VideoStreamHeader *>(video->header)->ds = video;

    if (audio->track_id != -2) {
        if (priv->audio_stream_count == 0 || !dstream_next_packet(audio) || !audio->header)
            audio->header = nullptr;
        else
            static_cast<AudioStreamHeader *>(audio->header)->ds = audio;
    }

    if (priv->index_count > 0)
        estimate_from_index(demuxer, priv);
    else
        estimate_from_headers(demuxer, priv);
    return demuxer;
}

void avi_close(Demuxer *demuxer) {
    delete avi_private(demuxer);
    demuxer->format_data = nullptr;
}

int avi_control(Demuxer *demuxer, int request, void *arg) {
    AviPrivate *priv = avi_private(demuxer);
    auto *video = static_cast<VideoStreamHeader *>(demuxer->video->header);
    switch (request) {
        case DEMUXER_CTRL_GET_TIME_LENGTH:
        case DEMUXER_CTRL_GET_PERCENT_POS: {
            // Sound without pictures (none in the file, or none a decoder takes) lasts as long as
            // its blocks: a length from the data's bytes would count the refused pictures' bytes
            // at the sound's rate.
            if (!video && request == DEMUXER_CTRL_GET_TIME_LENGTH && arg && demuxer->audio->header &&
                priv->audio_seconds > 0) {
                *static_cast<double *>(arg) = priv->audio_seconds;
                return DEMUXER_CTRL_GUESSED;
            }
            if (!video || priv->video_frame_total == 0 || !arg) return DEMUXER_CTRL_DONTKNOW;
            if (request == DEMUXER_CTRL_GET_TIME_LENGTH) {
                if (video->frame_rate == 0) return DEMUXER_CTRL_DONTKNOW;
                // Sound that goes on after the last picture is played: the longer track decides.
                double audio_seconds = demuxer->audio->header ? priv->audio_seconds : 0;
                *static_cast<double *>(arg) =
                    std::max(priv->video_frame_total / static_cast<double>(video->frame_rate), audio_seconds);
            } else {
                *static_cast<int *>(arg) = static_cast<int>(static_cast<int64_t>(priv->video_frame_counter) *
                                                            100 / priv->video_frame_total);
            }
            return video->avi_header.length > 1 ? DEMUXER_CTRL_OK : DEMUXER_CTRL_GUESSED;
        }
        case DEMUXER_CTRL_SWITCH_AUDIO:
            return switch_track(demuxer, demuxer->audio, static_cast<int *>(arg));
        case DEMUXER_CTRL_SWITCH_VIDEO:
            return switch_track(demuxer, demuxer->video, static_cast<int *>(arg));
        default:
            return DEMUXER_CTRL_NOTIMPL;
    }
}
