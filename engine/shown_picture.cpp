#include "engine/shown_picture.h"

#include <algorithm>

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
    times->on_screen = 0;
    times->on_screen_known = false;
}

namespace {
void insert_in_order(std::vector<double> *list, double time) {
    list->insert(std::upper_bound(list->begin(), list->end(), time), time);
    // A decoder that gives out nothing at all would keep every time.
    const size_t bound = static_cast<size_t>(held_max) * 2;
    if (list->size() > bound) list->erase(list->begin(), list->end() - bound);
}

// Takes the earliest time of those left once the times of packets that gave no picture are gone.
double take_earliest(std::vector<double> *list, size_t keep) {
    if (list->size() > keep) list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(keep));
    const double earliest = list->front();
    list->erase(list->begin());
    return earliest;
}
}  // namespace

void shown_pictures_packet(ShownPictureTimes *times, double pts, double presented) {
    insert_in_order(&times->waiting, pts);
    if (presented != no_pts_value) insert_in_order(&times->presented, presented);
}

double shown_pictures_out(ShownPictureTimes *times) {
    std::vector<double> &waiting = times->waiting;
    if (waiting.empty()) return times->last;
    if (times->held < 0) times->held = std::min(static_cast<int>(waiting.size()) - 1, held_max);
    // This picture and the ones held stay; earlier times are packets that gave no picture.
    const size_t keep = static_cast<size_t>(times->held) + 1;
    times->last = take_earliest(&waiting, keep);
    times->last_presented = times->presented.empty() ? times->last : take_earliest(&times->presented, keep);
    return times->last;
}

void shown_pictures_put_on_screen(ShownPictureTimes *times) {
    times->on_screen = times->last;
    times->on_screen_known = true;
}
