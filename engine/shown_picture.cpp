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
    times->on_screen = 0;
    times->on_screen_known = false;
}

void shown_pictures_packet(ShownPictureTimes *times, double pts) {
    std::vector<double> &waiting = times->waiting;
    waiting.insert(std::upper_bound(waiting.begin(), waiting.end(), pts), pts);
    // A decoder that gives out nothing at all would keep every time.
    const size_t bound = static_cast<size_t>(held_max) * 2;
    if (waiting.size() > bound) waiting.erase(waiting.begin(), waiting.end() - bound);
}

double shown_pictures_out(ShownPictureTimes *times) {
    std::vector<double> &waiting = times->waiting;
    if (waiting.empty()) return times->last;
    if (times->held < 0) times->held = std::min(static_cast<int>(waiting.size()) - 1, held_max);
    // This picture and the ones held stay; earlier times are packets that gave no picture.
    const size_t keep = static_cast<size_t>(times->held) + 1;
    if (waiting.size() > keep) waiting.erase(waiting.begin(), waiting.end() - keep);
    times->last = waiting.front();
    waiting.erase(waiting.begin());
    return times->last;
}

void shown_pictures_put_on_screen(ShownPictureTimes *times) {
    times->on_screen = times->last;
    times->on_screen_known = true;
}
