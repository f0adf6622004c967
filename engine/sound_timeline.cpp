#include "engine/sound_timeline.h"

#include <algorithm>
#include <cmath>

#include "base/timestamp.h"

namespace {
// After a seek, a first time later than the landing by more than rounding is a seek into a gap.
constexpr double placing_gap_min = 0.01;
// The container's discard after a seek may reach this far past where the sound was placed: the
// pictures' landing stands after it by the coder's delay.
constexpr double landing_reach = 0.1;
// A difference is taken up once it stands beyond this: more than the wobble muxers and
// recorders stamp (every other packet 12 ms late in FLV, one in ten 15 ms late in Matroska),
// and little enough that a drifting clock is followed within it.
constexpr double standing_min = 0.015;
// It stands once every time read over this much sound, and at least this many times, lies
// beyond the bound on the same side: a few packets of any codec, a fraction of a second.
constexpr double run_seconds_min = 0.1;
constexpr int run_times_min = 3;
// A time that moved on by less than this share of the sound decoded since the time before stood
// still: its packet was stamped as it came, after a stall. Wobble moves a time on by more (a
// packet 15 ms late, then one on time, after 21 ms of sound).
constexpr double still_share = 0.1;
// Times read ahead over this much sound that come back to the count are wobble.
constexpr double wobble_reach = 2.0;
// Sound held back this long is settled on what was read of it: times come rarely.
constexpr double run_seconds_max = 1.0;
// A first time read this far from sound started at a stamp of 0 says the stamp was no time: the
// times start there. Nearer, the stamp held: the step is a gap or an overlap (the first packet of
// a writer without edits spans the pictures' reordering delay, its sound only the coder's delay).
constexpr double zero_stamp_reach = 0.25;
// The lateness a file's wobble shows counts up to this: beyond, times that came back jumped.
constexpr double wobble_max = 0.2;
// The sound's first times stamped late settle on the count within this much sound: the first half
// of the reach.
constexpr double start_settles = 1.0;
// Times this near the count (a millisecond's rounding and more) came back to it.
constexpr double back_on_count = 0.005;
// A difference beyond the bound came gradually where it lies this near the last other one read
// within it: this share of the sound between the two, counted up to a packet's length (a clock
// running apart, a capture falling behind by up to a seventh), and a millisecond's rounding
// either way. Times read piece by piece within a packet keep its difference: they change it by
// less than the least.
constexpr double gradual_share = 0.15;
constexpr double gradual_span = 0.05;
constexpr double gradual_rounding = 0.002;
constexpr double difference_changed = 0.0005;
// A time read ahead within this much sound that is back on the count tells of wobble, not of a
// difference come gradually: a source stamping its own buffers in runs, late and back within a
// packet or a few. A clock running apart never comes back so soon.
constexpr double gradual_back_reach = 0.1;
// Times that step further than these are a break in them (a restart, a splice), not a gap,
// unless the pictures go on across the step ahead: pictures stamped this far inside it, as the
// pictures of the times before a break may outlast their sound a little and those after it start
// a little before theirs.
constexpr double longest_gap = 10.0;
constexpr double longest_overlap = 1.0;
constexpr double pictures_inside = 1.0;

// Whether a step of `difference` brings times that parted from the count gradually back to it.
bool back_to_count(const SoundTimeline *timeline, double difference) {
    return std::fabs(timeline->drift) > standing_min &&
           std::fabs(timeline->drift + difference) <= standing_min;
}

// Ends the run under judgement: the part of the difference that stood over it, read from `least`
// to `most`, is taken up, or nothing.
double settle(SoundTimeline *timeline, bool stood, double least, double most) {
    timeline->judging = false;
    if (!stood) return 0;
    timeline->rise = 0;
    timeline->baseline_known = false;
    const double step = least > 0 ? least : most;
    timeline->next += step;
    // Brings times that parted gradually back to the count: the pictures' clock takes it, the
    // sound plays on as decoded.
    if (!back_to_count(timeline, step)) return step;
    timeline->drift += step;
    timeline->moved += step;
    return 0;
}

// The difference of the time just read is taken up on the pictures' clock from the sound of that
// time on.
void follow_on_clock(SoundTimeline *timeline, double difference) {
    timeline->next += difference;
    timeline->drift += difference;
    timeline->moved_here += difference;
    timeline->baseline_known = false;
    timeline->rise = 0;
}

// Settles the run on its end since its times last stood still.
double settle_paced(SoundTimeline *timeline) {
    return settle(timeline, timeline->pace_times >= run_times_min, timeline->pace_least, timeline->pace_most);
}

// A difference beyond the bound read in the run: its end that keeps pace goes on with it, or
// starts again after it where its time stood still.
void read_pace(SoundTimeline *timeline, double difference, bool still) {
    if (still) {
        timeline->pace_times = 0;
        return;
    }
    if (timeline->pace_times == 0) {
        timeline->pace_seconds = 0;
        timeline->pace_least = timeline->pace_most = difference;
    }
    timeline->pace_least = std::min(timeline->pace_least, difference);
    timeline->pace_most = std::max(timeline->pace_most, difference);
    timeline->pace_times++;
}

// Whether a time that moved on by `moved` over `sound` seconds of sound stood still.
bool stood_still(double moved, double sound) {
    return moved < still_share * sound;
}

// A time read ahead of the sound whose time is read, against the count: how far off it it lies,
// where its sound begins after that sound's, and whether it stood still since the time before.
struct Off {
    double difference, sound_before;
    bool still;
};
// The times read ahead, off the count; `ends`: the stream ends after them, or what follows says
// nothing of the difference judged.
struct OffsAhead {
    std::vector<Off> offs;
    bool ends = false;
};

// The times read ahead of `time`, against the count; those of packets without one left out.
OffsAhead offs_ahead(const SoundTimeline *timeline, double time, const SoundTimesRead &read) {
    OffsAhead ahead;
    ahead.ends = read.ends;
    double last_time = time, last_before = 0;
    for (const SoundTimeAhead &packet : read.packets) {
        if (packet.time == no_pts_value) continue;
        ahead.offs.push_back({packet.time - (timeline->next + packet.sound_before), packet.sound_before,
                              stood_still(packet.time - last_time, packet.sound_before - last_before)});
        last_time = packet.time;
        last_before = packet.sound_before;
    }
    return ahead;
}

// Notes a time read; answers whether it stood still since the time before.
bool note_time(SoundTimeline *timeline, double time) {
    const bool still = timeline->time_read && stood_still(time - timeline->last_time, timeline->since_time);
    timeline->time_read = true;
    timeline->last_time = time;
    timeline->since_time = 0;
    return still;
}

// The first time read after sound started at a stamp of 0 that held: sound before that time (a
// coder's delay an edit leaves out) starts the times there, and the discard, if any, takes it
// off, as after a seek. Answers whether it did.
bool start_at_first_time(SoundTimeline *timeline, double time, double difference, bool zero_stamp_off) {
    const bool before = timeline->started_at_zero && !zero_stamp_off && difference < 0;
    timeline->started_at_zero = false;
    if (before) timeline->next = time;
    return before;
}

// How far behind the count the times read ahead of the sound's start come to stand: the least
// difference that a run of times keeping pace holds (within a millisecond's rounding), where it
// lies beyond the bound, they meet it early and no time falls far further behind; 0 where none
// does.
double start_late(const SoundTimeline *timeline, double time, const SoundTimesRead &read) {
    std::vector<Off> offs;
    double lowest = 0;
    for (const Off &off : offs_ahead(timeline, time, read).offs) {
        lowest = std::min(lowest, off.difference);
        if (!off.still && off.difference >= -longest_overlap) offs.push_back(off);
    }
    std::vector<Off> sorted = offs;
    std::sort(sorted.begin(), sorted.end(),
              [](const Off &a, const Off &b) { return a.difference < b.difference; });
    for (size_t i = 0; i + run_times_min <= sorted.size() && sorted[i].difference < -standing_min; i++) {
        const double least = sorted[i].difference;
        // Times standing still further behind than wobble: a stall, after which the times say no
        // more.
        if (lowest < least - wobble_max) return 0;
        if (sorted[i + run_times_min - 1].difference - least > back_on_count) continue;
        // Met early, within half the bound: a clock drifting apart by more than the bound over the
        // reach comes that near its least only in the second half of it.
        for (const Off &met : offs)
            if (met.difference <= least + standing_min / 2)
                return met.sound_before <= start_settles ? least : 0;
    }
    return 0;
}

// Checks the sound's start, once packets are read ahead of it (a fraction of a second at most):
// its first times stamped late come back to the count within the reach, wobble, not an overlap.
// The count starts where they come back, and the pictures' clock with it (no drift: nothing
// parted from the count), so that the sound plays as decoded and each picture comes with the
// sound of its time.
void check_start(SoundTimeline *timeline, double time, const SoundTimesAhead &ahead) {
    if (timeline->since_start > run_seconds_min) {
        timeline->start_unchecked = false;
        return;
    }
    // Nothing read ahead yet (the sound per packet is measured from the second time read on):
    // checked at the next time.
    const SoundTimesRead read = ahead(wobble_reach);
    timeline->start_unchecked = read.packets.empty() && !read.ends;
    if (timeline->start_unchecked) return;
    const double late = start_late(timeline, time, read);
    timeline->next += late;
    timeline->moved_here += late;
}

// Whether times that step by `difference` to `time` broke: beyond the longest overlap back, or
// the longest gap ahead where the pictures do not go on across it.
bool times_broke(const SoundTimeline *timeline, double time, double difference,
                 const PicturesWithin &pictures) {
    if (difference < -longest_overlap) return true;
    if (difference <= longest_gap) return false;
    return !pictures || !pictures(timeline->next + pictures_inside, time - pictures_inside);
}

// The times start again at `time` where none came before, a stamp of 0 was no time, or they
// broke; sound held back goes out as decoded. Answers whether they did.
bool start_again(SoundTimeline *timeline, double time, double difference, bool zero_stamp_off,
                 const PicturesWithin &pictures) {
    if (timeline->known && !zero_stamp_off && !times_broke(timeline, time, difference, pictures))
        return false;
    const bool broke = timeline->known && !zero_stamp_off;
    const bool first = !timeline->known;
    *timeline = SoundTimeline{};
    timeline->known = true;
    timeline->time_read = true;
    timeline->last_time = time;
    timeline->next = time;
    timeline->broke = broke;
    timeline->break_shift = difference;
    timeline->start_unchecked = first;
    return true;
}

// The first time after a seek places the sound; answers the silence of a seek into a gap.
double place_after_seek(SoundTimeline *timeline, double time, double difference) {
    timeline->placing = false;
    // Sound from before the landing: the demuxer's discard, if any, takes it off.
    if (difference < 0) {
        timeline->before_landing = true;
        timeline->landing = timeline->next;
        timeline->next = time;
    }
    if (difference <= placing_gap_min) return 0;
    timeline->next = time;
    return difference;
}

// A step ahead to `time` met while the sound before the landing is dropped: the seek landed in
// or past a hole, which the discard still due tells apart.
double hole_before_landing(SoundTimeline *timeline, double time) {
    timeline->before_landing = false;
    timeline->landing_hole += time - timeline->next;
    timeline->next = time;
    return 0;
}

// How far off the count a time must lie to tell of a difference: behind it, beyond the lateness
// the file has shown too; ahead of it where the stream ends, as well.
double bound(const SoundTimeline *timeline, bool ahead, bool ends) {
    return ahead && !ends ? standing_min : std::max(standing_min, timeline->wobble);
}

bool beyond_bound(const SoundTimeline *timeline, double difference, bool ahead, bool ends = false) {
    const double least = bound(timeline, ahead, ends);
    return ahead ? difference > least : difference < -least;
}

// The times read ahead of one `difference` ahead of the count, up to a step further ahead than the
// lateness a file's wobble counts, after which every time read stays so far ahead: a hole of its
// own, whose times tell of it, not of this difference. The times before it have no more to judge
// by than those where the stream ends.
OffsAhead before_hole(double difference, OffsAhead ahead) {
    if (difference <= 0) return ahead;
    size_t hole = ahead.offs.size();
    for (size_t i = 0; i < ahead.offs.size(); i++) {
        if (ahead.offs[i].difference - difference <= wobble_max)
            hole = ahead.offs.size();
        else if (hole == ahead.offs.size())
            hole = i;
    }
    if (hole == ahead.offs.size()) return ahead;
    ahead.offs.resize(hole);
    ahead.ends = true;
    return ahead;
}

// Whether the difference `time` shows stands: every time read ahead that keeps pace with the
// sound lies beyond the bound on its side, as that time does. A time that stood still says
// nothing; where the times read ahead stood still all told, they close on the count as the sound
// goes on (a stall being caught up, its packets come in a bunch), and nothing stands yet.
bool stands_ahead(const SoundTimeline *timeline, double time, double difference,
                  const SoundTimesAhead &ahead) {
    const OffsAhead read = before_hole(difference, offs_ahead(timeline, time, ahead(wobble_reach)));
    const bool side = difference > 0;
    if (!beyond_bound(timeline, difference, side, read.ends)) return false;
    if (!read.offs.empty()) {
        const Off &last = read.offs.back();
        if (stood_still(last.difference + last.sound_before - difference, last.sound_before)) return false;
    }
    for (const Off &off : read.offs)
        if (!off.still && !beyond_bound(timeline, off.difference, side, read.ends)) return false;
    return true;
}

// The times rose `difference` ahead of the count: once they are back on it, the most they rose
// is how late the file stamps. A clock that drifts comes back only where its difference is
// taken up, which forgets the rise.
void note_rise(SoundTimeline *timeline, double difference) {
    timeline->rise = std::max(timeline->rise, difference);
    if (difference > back_on_count) return;
    timeline->wobble = std::max(timeline->wobble, std::min(timeline->rise, wobble_max));
    timeline->rise = 0;
}

// A time read while a difference is judged: on the same side beyond the bound it goes on with the
// run; elsewhere it was wobble, and the sound held back goes out as decoded.
void judge_on(SoundTimeline *timeline, double difference, bool still) {
    if (!beyond_bound(timeline, difference, timeline->run_least > 0)) {
        timeline->judging = false;
        return;
    }
    timeline->run_times++;
    timeline->run_least = std::min(timeline->run_least, difference);
    timeline->run_most = std::max(timeline->run_most, difference);
    read_pace(timeline, difference, still);
}

// Whether a difference beyond the bound came gradually: near the last one read within it, over
// the sound between them. Behind the count, a time that seems to stand still counts too: read
// piece by piece, times falling behind come back to their packet's own at each packet's start.
bool gradual(const SoundTimeline *timeline, double difference, bool still) {
    const double near = gradual_share * std::min(timeline->baseline_since, gradual_span) + gradual_rounding;
    return (!still || difference < 0) && timeline->baseline_known &&
           std::fabs(difference - timeline->baseline) <= near;
}

// Whether a time read ahead within a short reach is back on the count.
bool back_soon(const SoundTimeline *timeline, double time, const SoundTimesAhead &ahead) {
    for (const Off &off : offs_ahead(timeline, time, ahead(gradual_back_reach)).offs)
        if (std::fabs(off.difference) <= back_on_count) return true;
    return false;
}

void start_judging(SoundTimeline *timeline, double difference, bool still) {
    timeline->judging = true;
    timeline->run_times = 1;
    timeline->run_seconds = 0;
    timeline->run_least = timeline->run_most = difference;
    timeline->pace_times = 0;
    read_pace(timeline, difference, still);
}

// A time read for the sound about to be counted; answers what is taken up at once.
double read_time(SoundTimeline *timeline, double time, const SoundTimesAhead &ahead,
                 const PicturesWithin &pictures) {
    const bool still = note_time(timeline, time);
    double difference = time - timeline->next;
    const bool zero_stamp_off = timeline->started_at_zero && std::fabs(difference) > zero_stamp_reach;
    if (start_at_first_time(timeline, time, difference, zero_stamp_off)) return 0;
    // Before the landing a seek's first time is its lead, which the discard drops, however far.
    const bool lead = timeline->placing && difference < 0;
    if (!lead && start_again(timeline, time, difference, zero_stamp_off, pictures)) {
        check_start(timeline, time, ahead);
        return 0;
    }
    if (timeline->start_unchecked) {
        check_start(timeline, time, ahead);
        difference = time - timeline->next;
    }
    if (timeline->placing) {
        // The first time read after a seek is one time as the sound's first is: the count starts
        // where the times read ahead settle. A first time after the landing that they settle
        // behind is no gap the seek landed in, as far as they settle.
        const double silence = place_after_seek(timeline, time, difference);
        const double placed = timeline->next;
        check_start(timeline, time, ahead);
        double gap = silence - std::min(silence, placed - timeline->next);
        if (gap <= placing_gap_min) gap = 0;
        timeline->moved_here += silence - gap;
        return gap;
    }
    if (timeline->before_landing && difference > placing_gap_min &&
        stands_ahead(timeline, time, difference, ahead))
        return hole_before_landing(timeline, time);
    if (timeline->judging) {
        judge_on(timeline, difference, still);
    } else if (back_to_count(timeline, difference) ||
               (std::fabs(difference) > standing_min && gradual(timeline, difference, still) &&
                !back_soon(timeline, time, ahead))) {
        // Came gradually, or brings times that parted so back to the count: the pictures' clock
        // follows from this sound on at once, the sound plays on as decoded.
        follow_on_clock(timeline, difference);
    } else if (std::fabs(difference) <= standing_min) {
        if (!still &&
            (!timeline->baseline_known || std::fabs(difference - timeline->baseline) > difference_changed)) {
            timeline->baseline_known = true;
            timeline->baseline = difference;
            timeline->baseline_since = 0;
        }
    } else if (stands_ahead(timeline, time, difference, ahead)) {
        // Only a difference that the times read ahead keep is judged over a run and held back for.
        start_judging(timeline, difference, still);
    }
    note_rise(timeline, difference);
    return 0;
}
}  // namespace

void sound_timeline_reset(SoundTimeline *timeline, bool estimates) {
    *timeline = SoundTimeline{};
    timeline->estimates = estimates;
}

void sound_timeline_place(SoundTimeline *timeline, double landing) {
    sound_timeline_reset(timeline, timeline->estimates);
    timeline->known = true;
    timeline->placing = true;
    timeline->next = landing;
}

void sound_timeline_start_at_zero(SoundTimeline *timeline) {
    if (timeline->known || timeline->estimates) return;
    timeline->known = true;
    timeline->next = 0;
    timeline->started_at_zero = true;
}

double sound_timeline_sound(SoundTimeline *timeline, double time, double seconds,
                            const SoundTimesAhead &ahead, const PicturesWithin &pictures) {
    double step =
        time != no_pts_value && !timeline->estimates ? read_time(timeline, time, ahead, pictures) : 0;
    timeline->next += seconds;
    if (timeline->next >= timeline->landing + landing_reach) timeline->before_landing = false;
    timeline->since_time += seconds;
    timeline->since_start += seconds;
    timeline->baseline_since += seconds;
    if (!timeline->judging) return step;
    timeline->run_seconds += seconds;
    if (timeline->pace_times > 0) timeline->pace_seconds += seconds;
    if (timeline->pace_times >= run_times_min && timeline->pace_seconds >= run_seconds_min)
        return settle_paced(timeline);
    // Times that stood still on and off all along, every one beyond the bound: what stood over
    // all of them is taken up.
    if (timeline->run_seconds >= run_seconds_max)
        return settle(timeline, timeline->run_times >= run_times_min, timeline->run_least,
                      timeline->run_most);
    return step;
}

double sound_timeline_end(SoundTimeline *timeline) {
    if (!timeline->judging) return 0;
    return settle_paced(timeline);
}
