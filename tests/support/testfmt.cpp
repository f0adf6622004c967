/*
 * Implements a demuxer whose behaviour comes from a TestFmt object instead of from input bytes.
 * Each TestFmt registers itself in live_formats, and the callbacks, which get only a Demuxer, find
 * it there through the descriptor. TestFmtList makes the descriptors available for probing; after
 * that check, open, fill, seek and close run against the script and count their calls. The
 * position in the script belongs to each demuxer, while the counters belong to the format and add
 * up over all its demuxers.
 */
#include "tests/support/testfmt.h"

#include <algorithm>
#include <cstring>

#include "demux/demuxer_list.h"
#include "stream/stream.h"

namespace {
std::vector<TestFmt *> &live_formats() {
    static std::vector<TestFmt *> formats;
    return formats;
}

TestFmt *format_of(const Demuxer *demuxer) {
    // Matches by the address of the descriptor, not by name or type, so two formats of the same
    // type stay apart.
    for (TestFmt *format : live_formats())
        if (&format->desc == demuxer->desc) return format;
    return nullptr;
}

// Per demuxer: where reading stands in the script.
struct TestFmtState {
    size_t next = 0;
};

TestFmtState *state_of(Demuxer *demuxer) {
    return static_cast<TestFmtState *>(demuxer->format_data);
}

int testfmt_check(Demuxer *demuxer) {
    TestFmt *format = format_of(demuxer);
    testfmt_check_log().push_back(demuxer->type);
    format->checks++;
    // The check may run before the open on the same demuxer, so whichever comes first creates the
    // state and the other keeps it.
    if (!demuxer->format_data) demuxer->format_data = new TestFmtState;
    if (format->check_answer == DEMUXER_TYPE_PLAYLIST) demuxer->type = DEMUXER_TYPE_PLAYLIST;
    return format->check_answer;
}

// Selects a track for a stream the way the containers do: the first one, or the asked one.
void select_track(DemuxStream *ds, int id, void *header) {
    // A track id of -1 takes the first track offered and is then replaced by its id, so later
    // tracks are turned away. With tracks 1 and 2, -1 selects 1, and asking for 2 skips 1.
    if (ds->track_id != -1 && ds->track_id != id) return;
    ds->track_id = id;
    ds->header = header;
}

void add_audio_track(Demuxer *demuxer, const TestFmtTrack &track) {
    AudioStreamHeader *header = demuxer_new_audio_header(demuxer, track.id, track.id);
    header->format = track.format;
    header->input_bps = track.input_bps;
    header->ds = demuxer->audio;
    select_track(demuxer->audio, track.id, header);
}

Demuxer *testfmt_open(Demuxer *demuxer) {
    TestFmt *format = format_of(demuxer);
    format->opens++;
    if (format->open_fails) return nullptr;
    if (!demuxer->format_data) demuxer->format_data = new TestFmtState;
    for (const TestFmtTrack &track : format->tracks) {
        if (track.kind == 'v') {
            VideoStreamHeader *header = demuxer_new_video_header(demuxer, track.id, track.id);
            header->format = track.format;
            header->frame_rate = track.frame_rate;
            // A rate of 25 gives 0.04 seconds; a rate of 0 gives 0 and avoids the division.
            header->frame_duration = track.frame_rate > 0 ? 1.0f / track.frame_rate : 0;
            header->input_bps = track.input_bps;
            header->bitmap_header = track.bitmap_header;
            header->ds = demuxer->video;
            select_track(demuxer->video, track.id, header);
        } else if (track.kind == 'a') {
            if (!format->audio_found_late) add_audio_track(demuxer, track);
        } else {
            SubStreamHeader *header = demuxer_new_sub_header(demuxer, track.id, track.id);
            header->kind = 't';
            select_track(demuxer->sub, track.id, header);
        }
    }
    demuxer->seekable = format->seekable ? 1 : 0;
    return demuxer;
}

int testfmt_fill(Demuxer *demuxer, DemuxStream *) {
    TestFmt *format = format_of(demuxer);
    TestFmtState *state = state_of(demuxer);
    format->fills++;
    // The missing header marks the audio as not yet found, so once a track has been selected this
    // step is passed over. It comes before the packets because they are matched against the
    // selected track id.
    if (format->audio_found_late && !demuxer->audio->header)
        for (const TestFmtTrack &track : format->tracks)
            if (track.kind == 'a') add_audio_track(demuxer, track);
    if (state->next >= format->packets.size()) return 0;
    for (int n = 0; n < format->packets_per_fill && state->next < format->packets.size(); n++) {
        size_t index = state->next++;
        const TestFmtPacket &script = format->packets[index];
        DemuxStream *ds = script.kind == 'v'   ? demuxer->video
                          : script.kind == 'a' ? demuxer->audio
                                               : demuxer->sub;
        // A packet of an unselected track is dropped, yet it has moved the script on and counts
        // towards packets_per_fill. A fill can therefore return 1 without having queued anything.
        if (ds->track_id != script.track) continue;
        DemuxPacket *packet = dpacket_new(script.size);
        if (packet->data) std::memset(packet->data, static_cast<int>(index & 0xFF), packet->length);
        packet->pts = script.pts;
        packet->flags = script.flags;
        // Payload bytes repeat after 256 packets, but filepos keeps the full index: packet 300 is
        // filled with 44 and has filepos 300.
        packet->filepos = static_cast<int64_t>(index);
        dstream_append_packet(ds, packet);
    }
    return 1;
}

void testfmt_close(Demuxer *demuxer) {
    // The format is looked up again because it may already have left live_formats; the state is
    // freed either way.
    if (TestFmt *format = format_of(demuxer)) format->closes++;
    delete state_of(demuxer);
    demuxer->format_data = nullptr;
}

// Absolute seeks land on the first packet at or after the position; fractions of the whole
// on that share of the packets.
int testfmt_seek(Demuxer *demuxer, float position, float, int flags) {
    TestFmt *format = format_of(demuxer);
    TestFmtState *state = state_of(demuxer);
    format->seeks++;
    format->last_seek_position = position;
    format->last_seek_flags = flags;
    if (format->seek_refused) return 0;
    size_t count = format->packets.size();
    if (flags & SEEK_FACTOR) {
        // With 10 packets, 0.5 continues at packet 5. Negative fractions count as 0 and those
        // above 1 stop at the end.
        state->next = std::min(count, static_cast<size_t>(std::max(0.0f, position) * count));
        return 1;
    }
    // A relative seek is recorded and reported as done, but the place in the script stays where it
    // was.
    if (!(flags & SEEK_ABSOLUTE)) return 1;
    // Stands when no packet is late enough, so the next fill reports the end. With times 0.0, 0.04
    // and 0.08, a seek to 0.05 lands on index 2. The search follows script order, so the first
    // match wins even if times are not sorted.
    state->next = count;
    for (size_t index = 0; index < count; index++) {
        if (format->packets[index].pts >= position) {
            state->next = index;
            break;
        }
    }
    return 1;
}

int testfmt_control(Demuxer *demuxer, int request, void *arg) {
    TestFmt *format = format_of(demuxer);
    if (request != DEMUXER_CTRL_GET_TIME_LENGTH) return DEMUXER_CTRL_NOTIMPL;
    // The length is written only with a positive answer; otherwise the caller's variable is left
    // alone.
    if (format->length_answer > 0) *static_cast<double *>(arg) = format->length;
    return format->length_answer;
}
}  // namespace

TestFmt::TestFmt(const char *name, int type, bool safe)
    : desc{"testfmt",     name,         "testfmt",      "",           "",
           type,          safe ? 1 : 0, testfmt_check,  testfmt_fill, testfmt_open,
           testfmt_close, testfmt_seek, testfmt_control},
      check_answer(type) {
    // The registry and the probe list hold plain addresses, so a TestFmt must stay in place and
    // outlive the demuxers that use it.
    live_formats().push_back(this);
}

TestFmt::~TestFmt() {
    std::erase(live_formats(), this);
}

TestFmtList::TestFmtList(std::initializer_list<TestFmt *> formats) {
    for (TestFmt *format : formats) list_.push_back(&format->desc);
    // The null entry marks the end of the list.
    list_.push_back(nullptr);
    // The framework is given the vector's own storage, so list_ must not change or go away while
    // it is installed. The log is cleared so that it starts with this list's checks.
    demuxer_set_probe_list(list_.data());
    testfmt_check_log().clear();
}

TestFmtList::~TestFmtList() {
    // Withdraws the pointer before list_ is destroyed.
    demuxer_set_probe_list(nullptr);
}

std::vector<int> &testfmt_check_log() {
    static std::vector<int> log;
    return log;
}

ByteStream *testfmt_stream(int size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    return stream_from_memory(bytes.data(), size);
}

Demuxer *testfmt_open(TestFmt &format, ByteStream *stream, int audio_id, int video_id, int sub_id) {
    return demuxer_open_stream(stream, format.desc.type, 0, audio_id, video_id, sub_id, nullptr);
}
