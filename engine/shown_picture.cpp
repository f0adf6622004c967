#include "engine/shown_picture.h"

#include <algorithm>

#include "demux/times_break.h"

namespace {
// More than any decoder holds back (H.264's largest picture buffer): a stream whose first
// picture comes later than this does not make every later time lag behind.
constexpr int held_max = 16;
}  // namespace

void shown_pictures_reset(ShownPictureTimes *times) {
    times->waiting.clear();
    times->held = -1;
    times->last = 0;
    times->presented.clear();
    times->last_presented = 0;
    times->last_hidden = false;
    times->presented_given = false;
    times->run = 0;
    times->last_packet = no_pts_value;
    times->on_screen_presented = 0;
    times->on_screen_known = false;
}

namespace {
void insert_in_order(std::vector<RankedTime> *list, const RankedTime &time) {
    list->insert(std::upper_bound(list->begin(), list->end(), time), time);
    // A decoder that gives out nothing at all would keep every time.
    const size_t bound = static_cast<size_t>(held_max) * 2;
    if (list->size() > bound) list->erase(list->begin(), list->end() - bound);
}

// Takes the earliest time of those left once the times of packets that gave no picture are gone.
RankedTime take_earliest(std::vector<RankedTime> *list, size_t keep) {
    if (list->size() > keep) list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(keep));
    const RankedTime earliest = list->front();
    list->erase(list->begin());
    return earliest;
}
}  // namespace

void shown_pictures_packet(ShownPictureTimes *times, double pts, double presented, bool hidden) {
    // A reordered picture's time stands before the packets' before it by no more than the pictures
    // the decoder holds, well within a break's step back: a packet further back starts the times
    // again.
    if (times->last_packet != no_pts_value && pts < times->last_packet - demuxer_times_step_back_max)
        times->run++;
    times->last_packet = pts;
    insert_in_order(&times->waiting, {times->run, pts, hidden});
    if (presented == no_pts_value) return;
    insert_in_order(&times->presented, {times->run, presented, hidden});
    times->presented_given = true;
}

double shown_pictures_out(ShownPictureTimes *times) {
    std::vector<RankedTime> &waiting = times->waiting;
    if (waiting.empty()) return times->last;
    if (times->held < 0) times->held = std::min(static_cast<int>(waiting.size()) - 1, held_max);
    // This picture and the ones held stay; earlier times are packets that gave no picture.
    const size_t keep = static_cast<size_t>(times->held) + 1;
    times->last = take_earliest(&waiting, keep).time;
    times->last_presented = times->last;
    times->last_hidden = false;
    if (!times->presented.empty()) {
        const RankedTime presented = take_earliest(&times->presented, keep);
        times->last_presented = presented.time;
        times->last_hidden = presented.hidden;
    }
    return times->last;
}

void shown_pictures_put_on_screen(ShownPictureTimes *times) {
    times->on_screen_presented = times->last_presented;
    times->on_screen_known = true;
}

double shown_pictures_on_screen(const ShownPictureTimes &times) {
    return times.on_screen_presented;
}
