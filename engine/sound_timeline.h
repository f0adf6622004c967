#pragma once
// Where the sound decoded so far ends on the track's times (the count: from a time believed, the
// sound decoded since), against the times of the packets it comes from, and what is done where
// the two part: silence before the sound that follows a hole, the repeated sound dropped where
// the times step back (an overlap), the pictures' clock moved where the times drift.
//
// The sound itself is whole unless the times show otherwise in a way that holds; a packet's time
// is one witness of where its sound belongs, the count is another. Every case below follows from
// three pieces of evidence: which stream's times moved (the sound's alone, or the pictures' too);
// whether the times read ahead of the sound (up to two seconds of it, fewer where the queues are
// full or the stream ends) come back to the count or keep a difference from it; and whether they
// part from it by a step or gradually. A time that stands still while the sound goes on (a packet
// stamped as it came, after a stall) witnesses nothing: only times that keep pace with the sound
// can keep a difference.
//
// - Wobble: times that come back to the count, however far off they stood and however they
//   return (a muxer's rounding, a recorder stamping packets as they come, a source stamping its
//   own buffers on the pictures' grid, a busy clock that jumped ahead). No difference: the sound
//   plays as decoded. A difference is judged at all only where every time read ahead that keeps
//   pace lies beyond a small bound on its side; meanwhile the sound decoded over a short run is
//   held back, so that what is taken up goes where the difference began. How far the times stood
//   ahead and came back is the file's lateness, which widens the bound behind the count.
// - A stall caught up: times that jump ahead, then stand still in a bunch (the packets held over
//   the stall stamped as they come) close on the count as fast as the sound goes on. Where every
//   time read ahead stood still, all told, nothing stands yet, however long the bunch lasts: the
//   sound plays as decoded and the times are judged again as they come, back on the count.
// - A hole: times that step ahead and keep the step (every time read ahead that keeps pace lies
//   that far ahead) while the pictures go on: the sound dropped out. Heard as silence of the
//   difference they keep, where it began, whatever its length.
// - An overlap: times that step back by up to a second and keep it: the repeated sound is
//   dropped. A step back within the file's lateness is that lateness easing, no overlap.
// - Drift: times that part from the count gradually, never by a step between two packets (a
//   recorder's clock running apart from its sound card's, a capture falling behind), or a step
//   that brings times that parted so back to the count: taken up on the pictures' clock, from
//   where the difference stood, so that each picture still comes with the sound of its time; the
//   sound plays as decoded. Times back on the count within a tenth of a second are wobble instead.
// - The start: one time is no line. After the sound's first time (at the start and after a
//   seek), the count starts where the times read ahead settle behind it within a second (a
//   capture's first buffers stamped late, in a run or a bunch), and the pictures' clock with it:
//   no overlap, the sound plays as decoded.
// - Estimates: times a container works out from the bytes before each packet (AVI) wobble with
//   the bit rate and show no gap. Nothing is taken up by them.
//
// What two seconds read ahead cannot tell apart falls one way: times that keep a difference for
// longer than is read ahead (a source stamping its own buffers ahead of its first time for
// seconds) are taken as a hole or an overlap where they part from the count, and their return is
// judged as any other difference: followed on the pictures' clock where it comes gradually and
// evenly, taken up in the sound where it comes by steps. Where the stream ends within the reach,
// a difference is taken up only where every time left keeps it beyond the file's lateness.
//
// Times that step far ahead or back break (a restart, a splice): they start again there, and the
// pictures' times break with them. Only a step of both the sound and the pictures is a break. A
// step of the sound ahead across which the pictures go on is none, however long: the sound
// dropped out while the pictures went on, and its hole is heard as silence. Nor is a step of the
// pictures ahead across which the sound goes on, or that stands inside a hole of the sound: the
// picture stands until the next, however long (the playback judges the pictures' steps so).
// Without the other track to tell, a step far ahead of the sound breaks, and one of pictures
// without sound only past the file's length (where the container gives none, as far ahead as the
// sound's).

#include <functional>
#include <vector>

struct SoundTimeline {
    // The times are estimates from byte counts; kept when a seek places the sound.
    bool estimates = false;
    // Where the next sound decoded lies on the track's times; not known before a first time.
    bool known = false;
    double next = 0;
    // After a seek the first time places the sound: later than the landing is a seek into a gap.
    bool placing = false;
    // It placed the sound before the landing, which the container's discard drops up to it. A
    // step ahead before the sound reaches the landing that the times read ahead keep (not a run
    // of late times coming back) is a hole the seek landed in or past, `landing_hole` long: the
    // discard still due covers its part before the landing, and only the rest is heard, as
    // silence (whoever takes it clears it).
    bool before_landing = false;
    double landing = 0;
    double landing_hole = 0;
    // The sound's first packet was stamped 0, a stamp that may also stand for no time: a first
    // time read far from where the sound then stands starts the times there.
    bool started_at_zero = false;
    // A difference under judgement: the sound decoded since it began is held back.
    bool judging = false;
    int run_times = 0;       // times read over the run, each beyond the bound
    double run_seconds = 0;  // sound decoded over the run
    double run_least = 0;    // the differences read, least and most
    double run_most = 0;
    // The run's end since its times last stood still: whether a difference stands is judged on
    // it (on all the run where they never did).
    int pace_times = 0;
    double pace_seconds = 0;
    double pace_least = 0;
    double pace_most = 0;
    // The last time read, and the sound decoded since.
    bool time_read = false;
    double last_time = 0;
    double since_time = 0;
    // The sound's first times are still to be checked against the times read ahead of them, for
    // a start stamped late; and the sound decoded since the times started.
    bool start_unchecked = false;
    double since_start = 0;
    // The times broke (started again): how far the times after the break stand from where the
    // sound before it ended, for the pictures' own break to match. Whoever takes it clears it.
    bool broke = false;
    double break_shift = 0;
    // The most the times stood ahead of the count and came back: how late the file stamps; and
    // the most they stand ahead since they were last on it.
    double wobble = 0;
    double rise = 0;
    // A difference read within the bound, and the sound decoded since, by which a difference
    // beyond it is told to have come gradually or by a step.
    bool baseline_known = false;
    double baseline = 0;
    double baseline_since = 0;
    // How far the times parted from the count gradually (taken up on the pictures' clock) since
    // they were last placed; and what was so taken up for the sound held back (from its start),
    // and for the sound counted last (from its start). Whoever takes them clears them.
    double drift = 0;
    double moved = 0;
    double moved_here = 0;
};

// A packet read ahead of the sound whose time is read: its time, taken as that time is
// (no_pts_value for none), and the seconds of sound between the start of the sound whose time is
// read and its own.
struct SoundTimeAhead {
    double time;
    double sound_before;
};
// The packets read ahead whose sound begins within a reach of the sound whose time is read, in
// order; fewer where the stream ends (`ends`) or the queues are full.
struct SoundTimesRead {
    std::vector<SoundTimeAhead> packets;
    bool ends = false;
};
using SoundTimesAhead = std::function<SoundTimesRead(double reach)>;
// Whether pictures are stamped inside the stretch of the track's times from `from` to `to`: the
// pictures go on across a hole in the sound there.
using PicturesWithin = std::function<bool(double from, double to)>;

// Forgets all times: at the start of a file, whose times are estimates from byte counts or not.
void sound_timeline_reset(SoundTimeline *timeline, bool estimates);

// A seek landed at `landing` (the pictures' time, after any silence asked for).
void sound_timeline_place(SoundTimeline *timeline, double landing);

// The first sound decoded, without a time of its own, comes from a packet stamped 0: the sound
// stands at 0, so that a gap between it and the next packet's time is kept as a gap.
void sound_timeline_start_at_zero(SoundTimeline *timeline);

// `seconds` of sound (in the track's time) were decoded, from where `time` says it lies
// (no_pts_value where no time is known for it); `ahead` lists the packets read ahead of it, asked
// only where that time is off the count or the sound has just started. Answers what is taken up
// now, for the sound held back since the run began (this sound included): above 0 that much
// silence goes before it; below 0 that much of its start is dropped; 0 for nothing. What is taken
// up on the pictures' clock instead is added to `moved`, for the start of that sound, or to
// `moved_here`, for the start of this sound. A step ahead of any length across which `pictures` go
// on is a hole in the sound (without them, one longer than the longest gap is a break in the
// times).
double sound_timeline_sound(SoundTimeline *timeline, double time, double seconds,
                            const SoundTimesAhead &ahead, const PicturesWithin &pictures = nullptr);

// The track's sound ended: a run under judgement is settled on what was read of it.
double sound_timeline_end(SoundTimeline *timeline);
