/*
 * Implements a demuxer whose input is a text script of tracks and packets, so that demuxing can be
 * driven without real media. The check recognises the magic first line; opening then parses the
 * whole stream into a TextScript kept in the demuxer's format_data and creates a header for each
 * track. From then on the stream is not read: filling hands out the scripted packets one by one
 * with made-up payloads, and seeking only moves the index of the next one. Closing frees the
 * script, so the other callbacks that use it must run between open and close.
 */
#include "tools/tool_testfmt.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace {
constexpr int testfmt_type = 45;  // a number no product format uses

// One "track" line. Values the line leaves out stay zero.
struct TextTrack {
    char kind;
    int id;
    uint32_t format = 0;
    float fps = 0;
    int bps = 0;
};

// One "packet" line; pts is in seconds and size is the payload length in bytes.
struct TextPacket {
    char kind;
    int track;
    double pts;
    int size;
    int key;
};

struct TextScript {
    std::vector<TextTrack> tracks;
    std::vector<TextPacket> packets;
    // Index of the packet to hand out next; equal to packets.size() at the end.
    size_t next = 0;
    bool seekable = true;
    double length = 0;
};

TextScript *script_of(Demuxer *demuxer) {
    return static_cast<TextScript *>(demuxer->format_data);
}

// Strips both line-end characters, so scripts with CRLF endings parse the same. An empty line
// still returns true; false means there was no line to read.
bool read_line(ByteStream *s, std::string *line) {
    char buffer[512];
    if (!stream_get_line(s, buffer, sizeof buffer)) return false;
    *line = buffer;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

// Four characters pack with the first in the lowest byte: "I420" gives 0x30323449. Other text is
// read as a number, and the 0x test keeps "0x55" (also four long) a number, 85. A four-digit
// decimal counts as characters.
uint32_t parse_format(const std::string &text) {
    if (text.size() == 4 && text.compare(0, 2, "0x") != 0)
        return static_cast<uint8_t>(text[0]) | static_cast<uint8_t>(text[1]) << 8 |
               static_cast<uint8_t>(text[2]) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

bool valid_kind(const std::string &kind) {
    return kind == "v" || kind == "a" || kind == "s";
}

// False on a line that is not understood.
bool parse_line(const std::string &line, TextScript *script) {
    std::istringstream in(line);
    std::string word;
    // Blank lines and # comments are accepted without effect.
    if (!(in >> word) || word[0] == '#') return true;
    if (word == "track") {
        std::string kind;
        TextTrack track{};
        if (!(in >> kind >> track.id) || !valid_kind(kind)) return false;
        track.kind = kind[0];
        std::string key, value;
        // Optional name and value pairs, in any order, as in "track v 0 format I420 fps 25"; an
        // unknown name rejects the line.
        while (in >> key >> value) {
            if (key == "format")
                track.format = parse_format(value);
            else if (key == "fps")
                track.fps = std::strtof(value.c_str(), nullptr);
            else if (key == "bps")
                track.bps = std::atoi(value.c_str());
            else
                return false;
        }
        script->tracks.push_back(track);
        return true;
    }
    if (word == "packet") {
        std::string kind, pts;
        TextPacket packet{};
        // The time is read as a word because it may be "none", which is stored as 0.0 and so looks
        // the same as a packet at time zero.
        if (!(in >> kind >> packet.track >> pts >> packet.size >> packet.key) || !valid_kind(kind))
            return false;
        packet.kind = kind[0];
        packet.pts = pts == "none" ? 0.0 : std::strtod(pts.c_str(), nullptr);
        script->packets.push_back(packet);
        return true;
    }
    // A bool is extracted as 0 or 1; a word such as "yes" fails and rejects the line.
    if (word == "seekable") return static_cast<bool>(in >> script->seekable);
    if (word == "length") return static_cast<bool>(in >> script->length);
    return false;
}

int text_check(Demuxer *demuxer) {
    std::string line;
    if (!read_line(demuxer->stream, &line) || line != "TESTFMT") return 0;
    return testfmt_type;
}

Demuxer *text_open(Demuxer *demuxer) {
    auto *script = new TextScript;
    // Attached before parsing, so the script is reachable from the demuxer for text_close even
    // when a later step returns null.
    demuxer->format_data = script;
    std::string line;
    // The check has already consumed the first line, so reading restarts at the beginning of the
    // data.
    stream_move_to(demuxer->stream, demuxer->data_start);
    read_line(demuxer->stream, &line);  // the magic line
    while (read_line(demuxer->stream, &line))
        if (!parse_line(line, script)) return nullptr;
    for (const TextTrack &track : script->tracks) {
        DemuxStream *ds = track.kind == 'v'   ? demuxer->video
                          : track.kind == 'a' ? demuxer->audio
                                              : demuxer->sub;
        void *header = nullptr;
        if (track.kind == 'v') {
            VideoStreamHeader *video = demuxer_new_video_header(demuxer, track.id, track.id);
            if (!video) return nullptr;
            video->format = track.format;
            video->frame_rate = track.fps;
            // A rate of 25 gives 0.04 s; a track without a rate gets 0 instead of a division by
            // zero.
            video->frame_duration = track.fps > 0 ? 1.0f / track.fps : 0;
            video->input_bps = track.bps;
            video->ds = ds;
            header = video;
        } else if (track.kind == 'a') {
            AudioStreamHeader *audio = demuxer_new_audio_header(demuxer, track.id, track.id);
            if (!audio) return nullptr;
            audio->format = track.format;
            audio->input_bps = track.bps;
            audio->ds = ds;
            header = audio;
        } else {
            SubStreamHeader *sub = demuxer_new_sub_header(demuxer, track.id, track.id);
            if (!sub) return nullptr;
            sub->kind = 't';
            header = sub;
        }
        // -1 means no track is chosen yet, so the first of its kind claims the stream. With audio
        // tracks 1 and 2, track 1 is bound and 2 only gets a header; if the id was preset to 2,
        // only 2 is bound.
        if (ds->track_id == -1 || ds->track_id == track.id) {
            ds->track_id = track.id;
            ds->header = header;
        }
    }
    demuxer->seekable = script->seekable ? 1 : 0;
    return demuxer;
}

// Takes one packet per call in script order, whichever stream was asked for. Returns 0 only at the
// end of the script.
int text_fill(Demuxer *demuxer, DemuxStream *) {
    TextScript *script = script_of(demuxer);
    if (script->next >= script->packets.size()) return 0;
    const TextPacket &text = script->packets[script->next];
    DemuxPacket *packet = dpacket_new(text.size);
    // The payload repeats the low byte of the packet's index, so packet 258 is filled with 2 and a
    // reader can tell neighbours apart.
    if (packet->data) std::memset(packet->data, static_cast<int>(script->next & 0xFF), packet->length);
    packet->pts = text.pts;
    packet->flags = text.key;
    // The position is the index in the script, not a byte offset.
    packet->filepos = static_cast<int64_t>(script->next);
    script->next++;
    DemuxStream *ds = text.kind == 'v' ? demuxer->video : text.kind == 'a' ? demuxer->audio : demuxer->sub;
    // A packet of an unselected track is freed here, yet the call still returns 1 because the
    // script has moved on.
    if (ds->track_id == text.track)
        dstream_append_packet(ds, packet);
    else
        dpacket_free(packet);
    return 1;
}

void text_close(Demuxer *demuxer) {
    delete script_of(demuxer);
    demuxer->format_data = nullptr;
}

// Takes absolute times in seconds only; relative or fractional requests return 0 and leave the
// position alone. It picks the first packet in script order at or after the time, of any kind and
// whether or not it is a key: with times 0, 0.5 and 1.0, seeking to 0.7 lands on the third.
int text_seek(Demuxer *demuxer, float position, float, int flags) {
    TextScript *script = script_of(demuxer);
    if (!(flags & SEEK_ABSOLUTE) || (flags & SEEK_FACTOR)) return 0;
    // Stands when no packet is late enough, so the next fill reports the end.
    script->next = script->packets.size();
    for (size_t index = 0; index < script->packets.size(); index++) {
        if (script->packets[index].pts >= position) {
            script->next = index;
            break;
        }
    }
    return 1;
}

int text_control(Demuxer *demuxer, int request, void *arg) {
    TextScript *script = script_of(demuxer);
    if (request != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
    // Without a positive "length" line the length is unknown and arg is left untouched.
    if (script->length <= 0) return DEMUXER_CTRL_DONTKNOW;
    *static_cast<double *>(arg) = script->length;
    return DEMUXER_CTRL_OK;
}
}  // namespace

const DemuxerDesc tool_testfmt_desc = {
    "testfmt",    "testfmt", "testfmt",    "",        "scripted text container",
    testfmt_type, 0,         text_check,   text_fill, text_open,
    text_close,   text_seek, text_control,
};
