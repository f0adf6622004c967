#include "engine/sound_timeline.h"

#include <algorithm>
#include <cmath>

#include "base/timestamp.h"

namespace {
// After a seek, a first time later than the landing by more than rounding is a seek into a gap.
constexpr double placing_gap_min = 0.01;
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
// Sound held back this long is settled on what was read of it: times come rarely.
constexpr double run_seconds_max = 1.0;
// A first time read this far from sound started at a stamp of 0 says the stamp was no time: the
// times start there. Nearer, the stamp held: the step is a gap or an overlap (the first packet of
// a writer without edits spans the pictures' reordering delay, its sound only the coder's delay).
constexpr double zero_stamp_reach = 0.25;
// Times that step further than these are a break in them (a restart, a splice), not a gap.
constexpr double longest_gap = 10.0;
constexpr double longest_overlap = 1.0;

// Ends the run under judgement: the part of the difference that stood over it, read from `least`
// to `most`, is taken up, or nothing.
double settle(SoundTimeline *timeline, bool stood, double least, double most) {
    timeline->judging = false;
    if (!stood) return 0;
    const double step = least > 0 ? least : most;
    timeline->next += step;
    return step;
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

// A time read for the sound about to be counted; answers what is taken up at once.
double read_time(SoundTimeline *timeline, double time) {
    const bool still = timeline->time_read && time - timeline->last_time < still_share * timeline->since_time;
    timeline->time_read = true;
    timeline->last_time = time;
    timeline->since_time = 0;
    const double difference = time - timeline->next;
    const bool zero_stamp_off = timeline->started_at_zero && std::fabs(difference) > zero_stamp_reach;
    if (timeline->started_at_zero && !zero_stamp_off && difference < 0) {
        // Sound before the first time (a coder's delay an edit leaves out): the discard, if any,
        // takes it off, as after a seek.
        timeline->started_at_zero = false;
        timeline->next = time;
        return 0;
    }
    timeline->started_at_zero = false;
    if (!timeline->known || zero_stamp_off || difference > longest_gap || difference < -longest_overlap) {
        // The times start again here; sound held back goes out as decoded.
        const bool broke = timeline->known && !zero_stamp_off;
        *timeline = SoundTimeline{};
        timeline->known = true;
        timeline->time_read = true;
        timeline->last_time = time;
        timeline->next = time;
        timeline->broke = broke;
        timeline->break_shift = difference;
        return 0;
    }
    if (timeline->placing) {
        timeline->placing = false;
        // Sound from before the landing: the demuxer's discard, if any, takes it off.
        if (difference < 0) timeline->next = time;
        if (difference <= placing_gap_min) return 0;
        timeline->next = time;
        return difference;
    }
    if (timeline->judging) {
        const bool stands = timeline->run_least > 0 ? difference > standing_min : difference < -standing_min;
        // Wobble: the sound held back goes out as decoded.
        if (!stands) timeline->judging = false;
        if (!stands) return 0;
        timeline->run_times++;
        timeline->run_least = std::min(timeline->run_least, difference);
        timeline->run_most = std::max(timeline->run_most, difference);
        read_pace(timeline, difference, still);
        return 0;
    }
    if (std::fabs(difference) > standing_min) {
        timeline->judging = true;
        timeline->run_times = 1;
        timeline->run_seconds = 0;
        timeline->run_least = timeline->run_most = difference;
        timeline->pace_times = 0;
        read_pace(timeline, difference, still);
    }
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

double sound_timeline_sound(SoundTimeline *timeline, double time, double seconds) {
    double step = time != no_pts_value && !timeline->estimates ? read_time(timeline, time) : 0;
    timeline->next += seconds;
    timeline->since_time += seconds;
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
