#pragma once
// The container's time of the picture that last came out of the video decoder. A decoder that
// reorders pictures (B-frames) gives them out in display order some packets after it took
// them, so the time of the packet just read runs ahead of the picture on the screen. The
// pictures take the packets' times in ascending order: in containers that stamp presentation
// times that is each picture's own time; in those that stamp decoding times it is the time of
// the same rank, which is where the container's key frames lie too. A container that gives
// the presentation times beside (MP4) has them ranked alike for what is shown with the picture.

#include <vector>

#include "base/timestamp.h"

struct ShownPictureTimes {
    // Times of packets handed to the decoder whose pictures have not come out, ascending.
    std::vector<double> waiting;
    // How many pictures the decoder holds once it gives out one per packet, from the packets
    // it took before its first picture; -1 until that picture.
    int held = -1;
    double last = 0;  // time of the last picture out
    // The packets' presentation times given beside, ascending, and that of the last picture out
    // (`last` where none are given): the subtitles shown with the picture are those of its time.
    std::vector<double> presented;
    double last_presented = 0;
    // Time of the picture put on the screen last; not known before the first one after a reset.
    double on_screen = 0;
    bool on_screen_known = false;
};

// Forgets everything: at the start of a file and after a seek.
void shown_pictures_reset(ShownPictureTimes *times);

// A packet of time `pts` went to the decoder, with its picture's presentation time where the
// container gives one beside.
void shown_pictures_packet(ShownPictureTimes *times, double pts, double presented = no_pts_value);

// A picture came out of the decoder; answers its time. Packets the decoder skipped (a late
// B-frame dropped) give no picture: once more packets wait than the decoder holds, the earliest
// are such skipped ones, since a decoder gives its pictures in display order.
double shown_pictures_out(ShownPictureTimes *times);

// The picture that came out last goes on the screen.
void shown_pictures_put_on_screen(ShownPictureTimes *times);
