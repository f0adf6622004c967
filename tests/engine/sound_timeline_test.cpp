// The sound's place against its packets' times, on series of packet times without a player: a
// model of the playback's use of the timeline (sound held back while judged, silence put before
// it, its start dropped, the pictures' clock moved from its start) says where each packet's sound
// is heard on the pictures' clock.

#include "engine/sound_timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/timestamp.h"

namespace {
struct Packet {
    double time;     // as stamped; no_pts_value for none
    double line;     // where its sound belongs on the track's times
    double seconds;  // the sound it holds
};

// `count` packets of `seconds` each from `start`, stamped where they belong.
std::vector<Packet> steady(int count, double seconds, double start = 0) {
    std::vector<Packet> packets;
    for (int i = 0; i < count; i++) {
        const double at = start + i * seconds;
        packets.push_back({at, at, seconds});
    }
    return packets;
}

// From packet `from` on, the times (and the places) step by `by`: a gap of lost packets, an
// overlap, a splice.
std::vector<Packet> stepped(std::vector<Packet> packets, size_t from, double by) {
    for (size_t i = from; i < packets.size(); i++) {
        packets[i].time += by;
        packets[i].line += by;
    }
    return packets;
}

// The stamps off their place by `off(n)` for the n-th packet; their sound stays where it was.
std::vector<Packet> wobbled(std::vector<Packet> packets, const std::function<double(int)> &off) {
    for (size_t i = 0; i < packets.size(); i++) packets[i].time += off(static_cast<int>(i));
    return packets;
}

// Stamped as FLV keeps them, in milliseconds.
std::vector<Packet> in_milliseconds(std::vector<Packet> packets) {
    for (Packet &packet : packets) packet.time = std::round(packet.time * 1000) / 1000;
    return packets;
}

// A recorder's clock running `factor` fast: the times say the sound lasts that much longer.
std::vector<Packet> drifting(std::vector<Packet> packets, double factor) {
    for (Packet &packet : packets) packet.line = packet.time = packet.time * factor;
    return packets;
}

// The times of the packets whose place lies `from` to `from` + `over` seconds fall behind it by
// `share` of the sound since `from`, then are back on it at once: a capture that fell behind and
// caught up. The sound is whole; the pictures follow its times.
std::vector<Packet> fell_behind(std::vector<Packet> packets, double from, double over, double share) {
    for (Packet &packet : packets) {
        const double into = packet.line - from;
        if (into >= 0 && into < over) packet.line = packet.time = packet.line - share * into;
    }
    return packets;
}

// The stamps of the packets from `from` on, `count` of them, all `late` after the first one's
// place: a recorder that stalled got them at once. Their sound, and the times after, stay on the
// count.
std::vector<Packet> stalled(std::vector<Packet> packets, size_t from, size_t count, double late) {
    for (size_t i = from; i < from + count; i++) packets[i].time = packets[from].line + late;
    return packets;
}

// Restamped as the millisecond times `stamp(ms)` say; the sound stays where it was.
std::vector<Packet> restamped(std::vector<Packet> packets, const std::function<long(long)> &stamp) {
    for (Packet &packet : packets)
        packet.time = static_cast<double>(stamp(std::lround(packet.time * 1000))) / 1000;
    return packets;
}

// Every 5 s a stall: the stamps of [4.500, 4.600) s stand at 4.645 s, those of [4.600, 4.712) s at
// 4.712 s, and the times are back on the count after (as setts with mod(PTS, 5000) moves them).
long stalled_every_5s(long ms) {
    const long into = ms % 5000;
    if (into >= 4500 && into < 4600) return ms - into + 4645;
    if (into >= 4600 && into < 4712) return ms - into + 4712;
    return ms;
}

// The stamps a live recorder gave AAC at 48 kHz over a stall, in milliseconds after the place of
// the first packet stamped late: two by two, then six by six, as its packets came in bunches,
// then back on the count.
std::vector<Packet> recorded_stall(std::vector<Packet> packets, size_t from) {
    const int late[] = {256, 256, 296, 296, 336, 336, 336, 336, 336,
                        336, 376, 376, 376, 376, 376, 376, 416, 416};
    for (size_t i = 0; i < std::size(late); i++)
        packets[from + i].time = packets[from].line + late[i] / 1000.0;
    return packets;
}

// The stamps of the packets from `from` on replaced by the times of `row`: a live recorder's MP3
// stamped on the pictures' 33 ms grid for a while, a time given twice now and then, up to 35 ms
// ahead of the count, then at its own pace again.
std::vector<Packet> restamped_from(std::vector<Packet> packets, size_t from, const std::vector<double> &row) {
    for (size_t i = 0; i < row.size(); i++) packets[from + i].time = row[i];
    return packets;
}
const std::vector<double> grid_row = {5.486, 5.512, 5.538, 5.595, 5.628, 5.662, 5.662, 5.695, 5.728, 5.728,
                                      5.762, 5.795, 5.828, 5.862, 5.895, 5.895, 5.904, 5.930, 5.956};

// A source stamping its own buffers in runs, from packet 10 on one in every 40: times given twice
// and late (by 37, 11, 18, 0, 32, 6, 47, 21 ms), each back on the count within 0.2 s (an MP3 row
// from a live FLV). The sound is whole.
const double own_run_late[] = {0.037, 0.011, 0.018, 0, 0.032, 0.006, 0.047, 0.021, 0};
std::vector<Packet> own_runs(std::vector<Packet> packets) {
    return wobbled(std::move(packets),
                   [&](int n) { return (n + 30) % 40 < 9 ? own_run_late[(n + 30) % 40] : 0.0; });
}

// The same run as the sound's first packets (from 5.303 s: 5.340, 5.340, 5.373, 5.381, 5.440,
// 5.440, 5.507, 5.507, 5.512 s), then on the count: a live capture's first times, 37 ms late.
std::vector<Packet> own_run_first(std::vector<Packet> packets) {
    return wobbled(std::move(packets), [&](int n) { return n < 9 ? own_run_late[n] : 0.0; });
}

// The sound's first four packets 77 ms late, the next three stamped at the fourth's time, then
// on the count: a capture's first buffers, stamped as they came in a bunch.
std::vector<Packet> bunch_first(std::vector<Packet> packets) {
    const double step = packets[1].line - packets[0].line;
    return stalled(wobbled(std::move(packets), [](int n) { return n < 4 ? 0.077 : 0.0; }), 4, 3,
                   0.077 - step);
}

// The row `by` later, in milliseconds.
std::vector<double> shifted(std::vector<double> row, double by) {
    for (double &time : row) time = std::round((time + by) * 1000) / 1000;
    return row;
}

// The grid's row (its first `count` times) from packet `at`, where the packets' times stand on
// the count.
std::vector<Packet> grid_row_at(std::vector<Packet> packets, size_t at, size_t count = grid_row.size()) {
    std::vector<double> row = shifted(grid_row, packets[at].time - grid_row.front());
    row.resize(count);
    return restamped_from(std::move(packets), at, row);
}

// From `at` on, the stamps `jump` ahead, coming back to the count evenly over `over` seconds of
// sound: a capture stamped by a busy machine's clock. The sound is whole.
std::vector<Packet> jumped_and_back(std::vector<Packet> packets, double at, double jump, double over) {
    for (Packet &packet : packets) {
        const double into = packet.line - at;
        if (into >= 0 && into < over) packet.time += jump * (1 - into / over);
    }
    return packets;
}

// From `at` on, the stamps `jump` ahead, then a millisecond apart until they meet the count again:
// a capture that stalled, whose packets held meanwhile came in a bunch. The sound is whole.
std::vector<Packet> caught_by_bunch(std::vector<Packet> packets, double at, double jump) {
    int bunched = 0;
    for (Packet &packet : packets)
        if (packet.line >= at) packet.time = std::max(packet.time, at + jump + 0.001 * bunched++);
    return packets;
}

// Each packet given out in `parts` pieces, each with its own time, as a decoder that keeps the
// time of what it gives out tells it piece by piece.
std::vector<Packet> in_pieces(const std::vector<Packet> &packets, int parts) {
    std::vector<Packet> pieces;
    for (const Packet &packet : packets) {
        const double seconds = packet.seconds / parts;
        for (int k = 0; k < parts; k++)
            pieces.push_back({packet.time == no_pts_value ? no_pts_value : packet.time + k * seconds,
                              packet.line + k * seconds, seconds});
    }
    return pieces;
}

// One packet in `every` stamped; the others without a time.
std::vector<Packet> sparse(std::vector<Packet> packets, int every) {
    for (size_t i = 0; i < packets.size(); i++)
        if (i % static_cast<size_t>(every) != 0) packets[i].time = no_pts_value;
    return packets;
}

// The stamps of the packets whose place lies `from` to `from` + `span` seconds moved by
// `off(seconds into the span)`, then (`grid` > 0) put on the next point of that grid, never before
// the stamp given last, in milliseconds: a source stamping its own buffers, a muxer stamping sound
// on the pictures' grid. The sound stays where it was.
std::vector<Packet> shaped(std::vector<Packet> packets, double from, double span,
                           const std::function<double(double)> &off, double grid) {
    double last = -1;
    for (Packet &packet : packets) {
        const double into = packet.line - from;
        if (into < -1e-9 || into >= span) continue;
        double time = packet.line + off(into);
        if (grid > 0) time = std::ceil(time / grid - 1e-9) * grid;
        packet.time = std::max(std::round(time * 1000) / 1000, last);
        last = packet.time;
    }
    return packets;
}
constexpr double picture_grid = 1.0 / 30;

constexpr double aac48_seconds = 1024.0 / 48000;

// A source stamping its own buffers: after two packets on the count, 63 then 137 ms ahead, easing
// back to the count over 1.4 s, on the pictures' grid (a time given twice now and then).
std::vector<Packet> own_stamps(std::vector<Packet> packets, double from) {
    return shaped(
        std::move(packets), from, 1.5,
        [](double into) { return into < 0.05    ? 0
                                 : into < 0.075 ? 0.063
                                                : 0.137 * (1.5 - into) / 1.42; },
        picture_grid);
}

// A capture stamping packets as they come, 28 or 40 ms late: a stall of 0.3 s from `from`, then
// packets 8 ms apart until the stamps meet the count again, from where they are 0 or 6 ms late:
// the lateness eased, by less than it wobbled.
std::vector<Packet> caught_up(std::vector<Packet> packets, double from) {
    for (size_t i = 0; i < packets.size(); i++) {
        Packet &packet = packets[i];
        const bool before = packet.line < from;
        const double late = before ? (i % 2 ? 0.028 : 0.04) : (i % 2 ? 0 : 0.006);
        packet.time = std::round((packet.line + late) * 1000) / 1000;
        if (before) continue;
        const double stalled =
            std::round((from + 0.3 + 0.008 * std::round((packet.line - from) / aac48_seconds)) * 1000) / 1000;
        packet.time = std::max(packet.time, stalled);
    }
    return packets;
}

struct Heard {
    // Where each packet's sound starts in what was heard, on the pictures' clock; -1 if dropped.
    std::vector<double> starts;
    // The pictures' clock moved with the first sound, where it starts from its first time: the
    // clock starts where the sound belongs, which the starts are counted from.
    double first_moved = 0;
    double silence = 0;  // put in
    double dropped = 0;  // taken out
};

// Stamped as a container that counts the bytes before each packet at `bytes_per_second` stamps
// them: packets of `bytes(n)` bytes each (a variable bit rate).
std::vector<Packet> counted(std::vector<Packet> packets, double bytes_per_second,
                            const std::function<double(int)> &bytes) {
    double before = 0;
    for (size_t i = 0; i < packets.size(); i++) {
        packets[i].time = packets.front().line + before / bytes_per_second;
        before += bytes(static_cast<int>(i));
    }
    return packets;
}

// The packets after packet `i` whose sound begins within `reach` of its own, as the demuxer's
// queue holds them: to the end of the stream.
SoundTimesRead read_ahead(const std::vector<Packet> &packets, size_t i, double reach) {
    SoundTimesRead ahead;
    double before = packets[i].seconds;
    size_t j = i + 1;
    for (; j < packets.size() && before <= reach; j++) {
        ahead.packets.push_back({packets[j].time, before});
        before += packets[j].seconds;
    }
    ahead.ends = j == packets.size() && before <= reach;
    return ahead;
}

// What the playback makes of the packets, one decoder call a packet, from a seek's landing (the
// start of a file where there is none); `estimates`: the times are counted from bytes;
// `zero_stamped`: the first packet, without a time, is stamped 0.
Heard play(const std::vector<Packet> &packets, double landing = no_pts_value, bool estimates = false,
           bool zero_stamped = false) {
    SoundTimeline timeline;
    sound_timeline_reset(&timeline, estimates);
    if (landing != no_pts_value) sound_timeline_place(&timeline, landing);
    struct Piece {
        size_t packet;
        double from, seconds;  // the part of the packet's sound
        double shift = 0;      // the pictures' clock moved from its start
    };
    std::deque<Piece> held;
    double out = 0, drop_due = 0;
    Heard heard;
    heard.starts.assign(packets.size(), -1);
    auto drop = [&](Piece &piece) {
        const double n = std::min(drop_due, piece.seconds);
        piece.from += n;
        piece.seconds -= n;
        drop_due -= n;
        heard.dropped += n;
    };
    // What the timeline took up on the pictures' clock: the sound held back is heard that much
    // later on it.
    double clock = 0;
    auto take = [&](double step) {
        clock += timeline.moved;
        timeline.moved = 0;
        if (step > 0) {
            out += step;
            heard.silence += step;
        }
        if (step < 0) drop_due += -step;
        for (Piece &piece : held) drop(piece);
        if (timeline.judging) return;
        for (const Piece &piece : held) {
            clock += piece.shift;
            if (piece.from == 0 && piece.seconds > 0) heard.starts[piece.packet] = out + clock;
            out += piece.seconds;
        }
        held.clear();
    };
    for (size_t i = 0; i < packets.size(); i++) {
        if (i == 0 && zero_stamped) sound_timeline_start_at_zero(&timeline);
        const bool first = !timeline.known;
        const double step = sound_timeline_sound(&timeline, packets[i].time, packets[i].seconds,
                                                 [&](double reach) { return read_ahead(packets, i, reach); });
        if (first && timeline.known) {
            heard.first_moved = timeline.moved_here;
            timeline.moved_here = 0;
        }
        held.push_back({i, 0, packets[i].seconds, timeline.moved_here});
        timeline.moved_here = 0;
        take(step);
    }
    take(sound_timeline_end(&timeline));
    return heard;
}

struct Case {
    std::string name;
    std::vector<Packet> packets;
    double within;    // how far each packet's sound may stand from its place
    bool as_decoded;  // nothing put in or taken out
    double landing = no_pts_value;
    bool estimates = false;     // the times are counted from bytes
    bool zero_stamped = false;  // the first packet is stamped 0, which reads as no time
    double first_late = 0;      // the first packet's time after its place, where later times tell it
};

// The first packet stamped 0, read as no time, its sound `seconds` long; the rest from `next`.
std::vector<Packet> after_zero_stamp(double seconds, std::vector<Packet> rest) {
    rest.insert(rest.begin(), {no_pts_value, rest.front().line - seconds, seconds});
    return rest;
}

// AAC frames at 44.1 kHz; MP3 frames; AAC at 48 kHz and 22.05 kHz.
constexpr double aac = 1024.0 / 44100, mp3 = 1152.0 / 44100, aac48 = 1024.0 / 48000, aac22 = 1024.0 / 22050;

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        // Packets lost at 2 s: silence of the gap before the sound after it.
        {"gap_45ms", stepped(steady(200, aac), 87, 2 * aac), 0.001, false},
        {"gap_70ms", stepped(steady(200, aac), 87, 3 * aac), 0.001, false},
        {"gap_90ms", stepped(steady(200, mp3), 77, 0.09), 0.001, false},
        {"gap_1s", stepped(steady(200, mp3), 40, 1.0), 0.001, false},
        {"gap_45ms_in_milliseconds", in_milliseconds(stepped(steady(200, aac), 87, 2 * aac)), 0.001, false},
        // A gap among stamps that wobble: the sound follows the line, not the late stamps.
        {"gap_30ms_in_pieces", in_pieces(stepped(steady(200, aac48), 90, 0.03), 4), 0.001, false},
        {"gap_70ms_every_other_12ms_late",
         wobbled(stepped(steady(200, aac48), 90, 0.07), [](int n) { return n % 2 ? 0.012 : 0; }), 0.001,
         false},
        // Times on one packet in four, the gap after a stamped one.
        {"gap_70ms_stamped_one_packet_in_four", sparse(stepped(steady(200, aac), 88, 0.07), 4), 0.001, false},
        // The times step back: the repeated sound is dropped.
        {"overlap_150ms", stepped(steady(200, aac), 87, -0.15), 0.001, false},
        {"overlap_300ms", stepped(steady(200, mp3), 77, -0.3), 0.001, false},
        // A clock 0.3 % fast over 40 s (and 0.3 % slow), 0.5 % over a minute: the sound plays as
        // decoded, the pictures' clock follows the times within 20 ms.
        {"drift_fast", in_milliseconds(drifting(steady(1723, aac), 1.003)), 0.02, true},
        {"drift_slow", in_milliseconds(drifting(steady(1723, aac), 0.997)), 0.02, true},
        {"drift_fast_0_5", in_milliseconds(drifting(steady(2600, aac), 1.005)), 0.02, true},
        {"drift_slow_0_5", in_milliseconds(drifting(steady(2600, aac), 0.995)), 0.02, true},
        // A clock 5 % slow and 2 % fast from the start: its times meet no line behind the first, which
        // stays the count.
        {"drift_slow_5", in_milliseconds(drifting(steady(600, aac), 0.95)), 0.02, true},
        {"drift_fast_2", in_milliseconds(drifting(steady(600, aac), 1.02)), 0.02, true},
        // The same over 12 s: the last difference, in the last 2 s, is taken up too.
        {"drift_fast_12s", in_milliseconds(drifting(steady(560, aac48), 1.003)), 0.02, true},
        // Times falling behind the count by a tenth for 6 s, then back on it at once, with MP3 and
        // with AAC at 22.05 kHz (packets of 46 ms): the sound plays as decoded.
        {"fell_behind_6s_caught_up", in_milliseconds(fell_behind(steady(460, mp3), 3.0, 6.0, 0.1)), 0.02,
         true},
        {"fell_behind_6s_caught_up_aac22", in_milliseconds(fell_behind(steady(300, aac22), 3.0, 6.0, 0.1)),
         0.02, true},
        {"fell_behind_6s_caught_up_aac22_in_pieces",
         in_pieces(in_milliseconds(fell_behind(steady(300, aac22), 3.0, 6.0, 0.1)), 4), 0.02, true},
        // The same told in eight pieces a packet, as decoded in steps: each packet's first piece
        // seems to stand still, its time falling back to the packet's own.
        {"fell_behind_6s_caught_up_aac22_in_8_pieces",
         in_pieces(in_milliseconds(fell_behind(steady(300, aac22), 3.0, 6.0, 0.12)), 8), 0.02, true},
        // Times falling behind by 60 ms over 6 s, then back past the count by 20 ms, easing onto it
        // over 0.1 s: the step back is judged over a run, and taken up on the pictures' clock.
        {"fell_behind_back_past_the_count",
         wobbled(fell_behind(steady(460, mp3), 3.0, 6.0, 0.01),
                 [](int n) {
                     const double into = n * mp3 - 9.0;
                     return into >= 0 && into < 0.1 ? 0.02 * (1 - into / 0.1) : 0.0;
                 }),
         0.02, true},
        // A clock 0.5 % slow, then a gap of 100 ms that stands: its silence is heard.
        {"drift_then_gap_100ms", in_milliseconds(stepped(drifting(steady(900, aac), 0.995), 800, 0.1)), 0.02,
         false},
        // Wobble around a steady line: the sound stays as decoded.
        {"every_other_12ms_late_flv",
         in_milliseconds(wobbled(steady(300, aac48), [](int n) { return n % 2 ? 0.012 : 0; })), 0.001, true},
        {"every_other_12ms_late_mp3_flv",
         in_milliseconds(wobbled(steady(300, mp3), [](int n) { return n % 2 ? 0.012 : 0; })), 0.001, true},
        {"one_in_ten_15ms_late", wobbled(steady(300, aac48), [](int n) { return n % 10 == 5 ? 0.015 : 0; }),
         0.001, true},
        {"one_in_ten_late_one_in_seven_12ms_early",
         wobbled(steady(300, mp3),
                 [](int n) { return (n % 10 == 5 ? 0.015 : 0) - (n % 7 == 3 ? 0.012 : 0); }),
         0.001, true},
        // A recorder's stall: six packets stamped with one time, the first 133 ms late, then
        // the times back on the count; two such stalls in a row every 5 s. The sound is whole:
        // nothing is put in or taken out.
        {"stall_six_at_one_time_133ms_late", stalled(steady(300, aac48), 100, 6, 0.133), 0.001, true},
        {"stall_every_5s_flv", restamped(steady(1400, aac48), stalled_every_5s), 0.001, true},
        {"stall_every_5s_mp3_flv", restamped(steady(1140, mp3), stalled_every_5s), 0.001, true},
        {"stall_recorded_live", recorded_stall(steady(300, aac48), 100), 0.001, true},
        {"stall_recorded_live_in_pieces", in_pieces(recorded_stall(steady(300, aac48), 100), 4), 0.001, true},
        {"stall_every_5s_flv_in_pieces", in_pieces(restamped(steady(700, aac48), stalled_every_5s), 4), 0.001,
         true},
        // A stall whose times come back 100 ms ahead and stay there: the gap stands, its silence
        // put where the stall began.
        {"stall_then_gap_100ms", stalled(stepped(steady(300, aac48), 100, 0.1), 100, 6, 0.033), 0.001, false},
        // One packet in ten 20 ms late, told piece by piece: several times beyond the bound each
        // time, over less sound than a run.
        {"one_in_ten_20ms_late_in_pieces",
         in_pieces(wobbled(steady(300, aac48), [](int n) { return n % 10 == 5 ? 0.02 : 0; }), 4), 0.001,
         true},
        // Stamped on the pictures' grid for 0.45 s, up to 35 ms ahead, then back on the count (an
        // MP3 row from a live FLV, in milliseconds); the same stamps three times over 20 s; a stall
        // caught up by a bunch longer than the 2 s read ahead; and a jump of 1.7 s ahead whose
        // times come back over 2 s: wobble, the sound stays as decoded.
        {"grid_stamps_come_back_mp3_flv", restamped_from(in_milliseconds(steady(400, mp3)), 210, grid_row),
         0.001, true},
        {"grid_stamps_come_back_three_times_mp3_flv",
         restamped_from(restamped_from(restamped_from(in_milliseconds(steady(800, mp3)), 210, grid_row), 400,
                                       shifted(grid_row, 190 * mp3)),
                        600, shifted(grid_row, 390 * mp3)),
         0.001, true},
        {"stall_caught_up_by_a_bunch_longer_than_read_ahead",
         caught_by_bunch(in_milliseconds(steady(460, mp3)), 3.0, 2.7), 0.001, true},
        {"stall_caught_up_by_a_bunch_longer_than_read_ahead_in_pieces",
         in_pieces(caught_by_bunch(steady(560, aac48), 3.0, 3.5), 4), 0.001, true},
        {"jump_1700ms_back_over_2s", in_milliseconds(jumped_and_back(steady(300, mp3), 2.0, 1.7, 2.0)), 0.001,
         true},
        {"jump_1700ms_back_over_2s_in_pieces",
         in_pieces(jumped_and_back(steady(500, aac48), 2.0, 1.7, 2.0), 4), 0.001, true},
        // The controls: the same stamps, then a gap of 30 ms that stands; a gap of 30 ms and of
        // 100 ms standing for the 2 s read ahead and to the end; a jump of 1.7 s that stands.
        {"grid_stamps_then_gap_30ms",
         stepped(restamped_from(in_milliseconds(steady(400, mp3)), 210, grid_row), 300, 0.03), 0.002, false},
        {"gap_30ms_stands_in_milliseconds", in_milliseconds(stepped(steady(400, aac48), 200, 0.03)), 0.002,
         false},
        {"gap_100ms_stands_in_milliseconds", in_milliseconds(stepped(steady(400, aac48), 200, 0.1)), 0.002,
         false},
        {"jump_1700ms_stands", stepped(steady(300, mp3), 77, 1.7), 0.001, false},
        // One packet far off, and two in a row off by more than the bound: not a gap that stands.
        {"one_packet_60ms_late", wobbled(steady(200, aac), [](int n) { return n == 50 ? 0.06 : 0; }), 0.001,
         true},
        {"two_packets_20ms_early",
         wobbled(steady(200, aac), [](int n) { return n == 50 || n == 51 ? -0.02 : 0; }), 0.001, true},
        // A break in the times (a restart, a splice): they start again, nothing put in or dropped.
        {"jump_11s_ahead", wobbled(steady(200, aac), [](int n) { return n >= 60 ? 11.0 : 0; }), 0.001, true},
        {"jump_2s_back", wobbled(steady(200, aac), [](int n) { return n >= 60 ? -2.0 : 0; }), 0.001, true},
        // After a seek: the first packet 30 ms after the landing comes after silence; 6 ms after
        // it, it starts at once.
        {"seek_into_gap", steady(100, mp3, 5.03), 0.001, false, 5.0},
        {"seek_within_rounding", wobbled(steady(100, mp3, 5.0), [](int) { return 0.006; }), 0.001, true, 5.0},
        // After a seek to 5 s, times up to 30 ms late by turns, the first 30 ms late: the sound
        // is placed where the times after it settle, not by its first time alone.
        {"seek_first_time_late_among_late_ones",
         wobbled(steady(100, aac, 5.0),
                 [](int n) { return n == 0 ? 0.03 : 0.015 + 0.015 * std::sin(n * 2.7); }),
         0.012, true, 5.0},
        // A gap in the last packets: what stood is taken up.
        {"gap_before_the_end", stepped(steady(100, aac), 96, 0.05), 0.001, false},
        // Times counted from the bytes before each packet: MP3 of a variable bit rate whose big
        // first frame puts the times 150 ms ahead, then quiet and loud stretches that wobble
        // them by tens of milliseconds, each way; and a header whose rate makes each frame's
        // time a hundredth of its sound. The sound plays whole, as decoded, after a seek too.
        {"counted_bytes_of_a_variable_rate",
         counted(steady(300, mp3), 16000,
                 [](int n) { return n == 0         ? 731.0
                                    : (n / 40) % 2 ? 600.0
                                                   : 104.0 + 30 * (n % 7); }),
         0.001, true, no_pts_value, true},
        {"counted_blocks_a_hundredth_of_the_sound",
         counted(steady(300, mp3), 16000 * 100, [](int) { return 418; }), 0.001, true, no_pts_value, true},
        // A first packet stamped 0 whose sound is the coder's delay (23 ms) and whose time lasts to
        // the second's at 80 ms, as a writer without edits stretches it over the pictures'
        // reordering delay: silence between them. A stamp of 0 followed by times from 5 s is no
        // time: they start there.
        {"zero_stamp_stretched_first_packet",
         stepped(after_zero_stamp(aac, steady(100, aac, aac)), 1, 0.08 - aac), 0.001, false, no_pts_value,
         false, true},
        {"zero_stamp_then_times_from_5s", after_zero_stamp(aac, steady(100, aac, 5.0)), 0.001, true,
         no_pts_value, false, true},
        {"counted_after_a_seek",
         wobbled(counted(steady(100, mp3, 5.0), 16000, [](int n) { return (n / 10) % 2 ? 700.0 : 150.0; }),
                 [](int) { return 0.03; }),
         0.001, true, 5.0, true},
        // The shapes of live recordings, each at a file's start, in its middle and in its last
        // 1.2 s: a source stamping its own buffers, a stall caught up by packets 8 ms apart (the
        // lateness then eases by less than it wobbled), the pictures' grid (at the end, a file
        // that has shown it ends inside it, less than 2 s left to judge by), a real hole of 3 s, standing
        // gaps.
        {"own_stamps_at_the_start", own_stamps(in_milliseconds(steady(460, mp3)), 0), 0.001, true},
        {"own_stamps_in_the_middle", own_stamps(in_milliseconds(steady(460, mp3)), 5.0), 0.001, true},
        {"own_stamps_at_the_end", own_stamps(in_milliseconds(steady(460, mp3)), 460 * mp3 - 1.55), 0.001,
         true},
        {"stall_caught_up_at_the_start", caught_up(steady(560, aac48), 0.1), 0.001, true, no_pts_value, false,
         false, 0.04},
        {"stall_caught_up_in_the_middle", caught_up(steady(560, aac48), 3.0), 0.001, true},
        {"stall_caught_up_at_the_end", caught_up(steady(560, aac48), 560 * aac48 - 1.2), 0.001, true},
        {"grid_wobble_at_the_start", grid_row_at(in_milliseconds(steady(460, mp3)), 2), 0.001, true},
        {"grid_wobble_in_the_middle", grid_row_at(in_milliseconds(steady(460, mp3)), 200), 0.001, true},
        {"grid_wobble_at_the_end", grid_row_at(grid_row_at(in_milliseconds(steady(415, mp3)), 210), 400, 15),
         0.001, true},
        {"hole_3s_at_the_start", in_milliseconds(stepped(steady(460, mp3), 4, 3.0)), 0.001, false},
        {"hole_3s_in_the_middle", in_milliseconds(stepped(steady(460, mp3), 200, 3.0)), 0.001, false},
        {"hole_3s_at_the_end", in_milliseconds(stepped(steady(460, mp3), 430, 3.0)), 0.001, false},
        // Runs of late own stamps beside a real hole of 3 s, whole packets and told piece by piece:
        // the hole's silence alone, the pictures' clock not moved by the runs.
        {"own_runs_every_40_then_hole_3s", in_milliseconds(stepped(own_runs(steady(460, mp3)), 230, 3.0)),
         0.001, false},
        {"own_runs_every_40_then_hole_3s_in_pieces",
         in_pieces(in_milliseconds(stepped(own_runs(steady(460, mp3)), 230, 3.0)), 4), 0.001, false},
        // The sound's first times late, in a run (whole packets and piece by piece) or a bunch, back
        // on the count within 0.2 s, and a real hole of 3 s: the hole's silence alone, nothing cut,
        // the pictures' clock started where the sound belongs.
        {"own_run_first_then_hole_3s",
         in_milliseconds(stepped(own_run_first(steady(460, mp3, 5.303)), 230, 3.0)), 0.002, false,
         no_pts_value, false, false, 0.037},
        {"own_run_first_then_hole_3s_in_pieces",
         in_pieces(in_milliseconds(stepped(own_run_first(steady(460, mp3, 5.303)), 230, 3.0)), 4), 0.002,
         false, no_pts_value, false, false, 0.037},
        {"bunch_first_then_hole_3s", in_milliseconds(stepped(bunch_first(steady(460, mp3, 3.419)), 300, 3.0)),
         0.002, false, no_pts_value, false, false, 0.077},
        // Late times just before a real hole of 3 s, less late than the file's runs came back from:
        // wobble like that at the stream's end, no silence of its own before the hole's.
        {"own_runs_then_late_just_before_hole_3s",
         in_milliseconds(stepped(
             wobbled(own_runs(steady(460, mp3)), [](int n) { return n >= 227 && n < 230 ? 0.023 : 0.0; }),
             230, 3.0)),
         0.002, false},
        {"gap_30ms_stands_at_the_start", in_milliseconds(stepped(steady(460, aac48), 8, 0.03)), 0.002, false},
        {"gap_30ms_stands_in_the_middle", in_milliseconds(stepped(steady(460, aac48), 230, 0.03)), 0.002,
         false},
        {"gap_30ms_stands_at_the_end", in_milliseconds(stepped(steady(460, aac48), 420, 0.03)), 0.002, false},
        {"gap_100ms_stands_at_the_start", in_milliseconds(stepped(steady(460, aac48), 8, 0.1)), 0.002, false},
        {"gap_100ms_stands_in_the_middle", in_milliseconds(stepped(steady(460, aac48), 230, 0.1)), 0.002,
         false},
        {"gap_100ms_stands_at_the_end", in_milliseconds(stepped(steady(460, aac48), 420, 0.1)), 0.002, false},
    };
    return all;
}

class SoundTimelineCases : public ::testing::TestWithParam<Case> {};

TEST_P(SoundTimelineCases, EachPacketsSoundIsHeardAtItsPlace) {
    const Case &c = GetParam();
    const Heard heard = play(c.packets, c.landing, c.estimates, c.zero_stamped);
    const double origin = c.landing != no_pts_value ? c.landing : c.packets.front().line;
    int checked = 0;
    for (size_t i = 0; i < c.packets.size(); i++) {
        if (heard.starts[i] < 0) continue;
        checked++;
        EXPECT_NEAR(heard.starts[i], c.packets[i].line - origin, c.within) << "packet " << i;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(checked, static_cast<int>(c.packets.size()) * 3 / 4);
    if (c.as_decoded) {
        EXPECT_EQ(heard.silence, 0);
        EXPECT_EQ(heard.dropped, 0);
    }
    EXPECT_NEAR(heard.first_moved, -c.first_late, 0.002) << "the pictures' clock at the sound's start";
}

INSTANTIATE_TEST_SUITE_P(PacketTimes, SoundTimelineCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// Sound held back is let go once judged, and never for longer than a second when times come
// rarely.
TEST(SoundTimeline, SoundIsHeldBackOnlyWhileADifferenceIsJudged) {
    SoundTimeline timeline;
    sound_timeline_reset(&timeline, false);
    // The stream ends here: judged on what is read.
    const SoundTimesAhead nothing_ahead = [](double) { return SoundTimesRead{{}, true}; };
    EXPECT_EQ(sound_timeline_sound(&timeline, 1.0, aac, nothing_ahead), 0);
    EXPECT_FALSE(timeline.judging);
    EXPECT_EQ(sound_timeline_sound(&timeline, 1.0 + aac + 0.05, aac, nothing_ahead), 0);
    EXPECT_TRUE(timeline.judging);
    double step = 0, held = aac;
    for (int i = 0; i < 100 && timeline.judging; i++) {
        step = sound_timeline_sound(&timeline, no_pts_value, aac, nothing_ahead);
        held += aac;
    }
    EXPECT_FALSE(timeline.judging);
    EXPECT_EQ(step, 0) << "one time read is no difference that stands";
    EXPECT_LE(held, 1.0 + aac);
}

// After a seek to 5 s the sound is read from 0.2 s before it: a step ahead in the times there is a
// hole the seek landed in or past (its part after the landing heard as silence) only where the
// times after it keep the step. A source stamping its own buffers in runs, late and coincident
// and back on the count within a fraction of a second, puts no hole there, before the landing or
// just after it, whatever the run's lateness.
TEST(SoundTimeline, AfterASeekARunOfLateTimesIsNoHoleTheSeekLandedIn) {
    // The run from packet `from`: late by these, never before the time given last.
    auto run_from = [](std::vector<Packet> packets, size_t from) {
        const double late[] = {0.05, 0.02, 0.06, 0.01, 0.04, 0};
        for (size_t i = 0; i < std::size(late); i++)
            packets[from + i].time = std::max(packets[from + i].time + late[i], packets[from + i - 1].time);
        return packets;
    };
    const struct {
        const char *name;
        std::vector<Packet> packets;
        double hole;
    } seeks[] = {
        {"run_before_the_landing", run_from(steady(60, aac, 4.8), 4), 0},
        {"run_at_the_landing", run_from(steady(60, aac, 4.8), 8), 0},
        {"run_just_after_the_landing", run_from(steady(60, aac48, 4.8), 10), 0},
        {"hole_100ms_before_the_landing", stepped(steady(60, aac, 4.8), 4, 0.1), 0.1},
        {"hole_30ms_just_after_the_landing", stepped(steady(60, aac48, 4.8), 10, 0.03), 0.03},
    };
    for (const auto &seek : seeks) {
        SCOPED_TRACE(seek.name);
        SoundTimeline timeline;
        sound_timeline_reset(&timeline, false);
        sound_timeline_place(&timeline, 5.0);
        double hole = 0;
        for (size_t i = 0; i < seek.packets.size(); i++) {
            sound_timeline_sound(&timeline, seek.packets[i].time, seek.packets[i].seconds,
                                 [&](double reach) { return read_ahead(seek.packets, i, reach); });
            // As the playback takes it.
            hole += timeline.landing_hole;
            timeline.landing_hole = 0;
        }
        EXPECT_NEAR(hole, seek.hole, 0.001);
    }
}
}  // namespace

namespace {
// The lateness a file has shown (how far its times rose ahead of the count and came back), which
// widens the bound behind the count, on series of times fed to the timeline: `before`, then
// (where `landing` is given) a seek landing there, then `after`; from packet `last_from` of
// `after` on, nothing is read ahead of a time (the stream's last packet, told piece by piece).
struct WobbleCase {
    std::string name;
    std::vector<Packet> before;
    double landing;
    std::vector<Packet> after;
    size_t last_from;
    double silence, dropped;  // what is taken up, all told
};

void PrintTo(const WobbleCase &c, std::ostream *out) {
    *out << c.name;
}

// What the timeline takes up over `packets`, summed into `silence` and `dropped`.
void feed(SoundTimeline *timeline, const std::vector<Packet> &packets, size_t last_from, double *silence,
          double *dropped) {
    auto count = [&](double step) {
        *silence += std::max(step, 0.0);
        *dropped += std::max(-step, 0.0);
    };
    for (size_t i = 0; i < packets.size(); i++)
        count(sound_timeline_sound(timeline, packets[i].time, packets[i].seconds, [&](double reach) {
            return i >= last_from ? SoundTimesRead{{}, true} : read_ahead(packets, i, reach);
        }));
}

class SoundTimelineWobble : public ::testing::TestWithParam<WobbleCase> {};

TEST_P(SoundTimelineWobble, TheLatenessShownWidensTheBoundOnlyAsFarAsItHolds) {
    const WobbleCase &c = GetParam();
    SoundTimeline timeline;
    sound_timeline_reset(&timeline, false);
    double silence = 0, dropped = 0;
    feed(&timeline, c.before, c.before.size(), &silence, &dropped);
    if (c.landing != no_pts_value) sound_timeline_place(&timeline, c.landing);
    feed(&timeline, c.after, c.last_from, &silence, &dropped);
    const double end = sound_timeline_end(&timeline);
    silence += std::max(end, 0.0);
    dropped += std::max(-end, 0.0);
    EXPECT_NEAR(silence, c.silence, 0.001);
    EXPECT_NEAR(dropped, c.dropped, 0.001);
}

// Times 100 ms ahead for 0.3 s, coming back: the file stamps up to 100 ms late.
std::vector<Packet> late_100ms_for_a_while(double start) {
    return wobbled(steady(150, aac48, start), [](int n) { return n >= 50 && n < 64 ? 0.1 : 0; });
}

const WobbleCase wobble_cases[] = {
    // A seek forgets the lateness shown before it: an overlap of 50 ms after it is cut.
    {"forgotten_at_a_seek", late_100ms_for_a_while(0), 10.0, stepped(steady(200, aac48, 10.0), 100, -0.05),
     200, 0, 0.05},
    // A jump of 1.7 s that came back counts as 0.2 s of lateness at most: an overlap of 300 ms
    // after it is cut.
    {"capped_at_200ms",
     stepped(jumped_and_back(steady(400, aac48), 1.0, 1.7, 2.0), 300, -0.3),
     no_pts_value,
     {},
     0,
     0,
     0.3},
    // The last packet, with nothing read ahead, stepping back or ahead by less than the lateness
    // shown, told piece by piece: no overlap, no gap.
    {"a_step_back_within_it_on_the_last_packet", late_100ms_for_a_while(0), no_pts_value,
     in_pieces(stepped(steady(3, aac48, 150 * aac48), 2, -0.03), 4), 8, 0, 0},
    {"a_step_ahead_within_it_on_the_last_packet", late_100ms_for_a_while(0), no_pts_value,
     in_pieces(stepped(steady(3, aac48, 150 * aac48), 2, 0.03), 4), 8, 0, 0},
    // A gap of 100 ms taken up is no lateness: an overlap of 50 ms after it is cut.
    {"a_rise_taken_up_then_a_step_back_within_it",
     stepped(stepped(steady(300, aac48), 100, 0.1), 200, -0.05),
     no_pts_value,
     {},
     0,
     0.1,
     0.05},
};

INSTANTIATE_TEST_SUITE_P(Lateness, SoundTimelineWobble, ::testing::ValuesIn(wobble_cases),
                         [](const ::testing::TestParamInfo<WobbleCase> &info) { return info.param.name; });
}  // namespace
