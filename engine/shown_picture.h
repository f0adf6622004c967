#pragma once
// The container's time of the picture that last came out of the video decoder. A decoder that
// reorders pictures (B-frames) gives them out in display order some packets after it took
// them, so the time of the packet just read runs ahead of the picture on the screen. The
// pictures take the packets' times in ascending order: in containers that stamp presentation
// times that is each picture's own time; in those that stamp decoding times it is the time of
// the same rank. A container that gives the presentation times beside (MP4) has them ranked
// alike: they are what is shown with the picture, and where it stands in the movie. Times
// that start again far back (a recording joined to another) begin a new run, whose pictures
// come after those of the run before however low their times.

#include <vector>

#include "base/timestamp.h"

// A packet's time as it is ranked: by its run of times, then by the time.
struct RankedTime {
    int run = 0;
    double time = 0;
    bool hidden = false;  // the picture is decoded for the others only, never shown

    bool operator<(const RankedTime &other) const {
        return run != other.run ? run < other.run : time < other.time;
    }
};

struct ShownPictureTimes {
    // Times of packets handed to the decoder whose pictures have not come out, in rank order.
    std::vector<RankedTime> waiting;
    // How many pictures the decoder holds once it gives out one per packet, from the packets
    // it took before its first picture; -1 until that picture.
    int held = -1;
    double last = 0;  // time of the last picture out
    // The packets' presentation times given beside, in rank order, and that of the last picture
    // out (`last` where none are given), with whether it is shown at all: the subtitles shown
    // with the picture, and the position, are those of its time.
    std::vector<RankedTime> presented;
    double last_presented = 0;
    bool last_hidden = false;
    bool presented_given = false;  // since the reset
    // The run the packets read now belong to, and the last packet's time.
    int run = 0;
    double last_packet = no_pts_value;
    // The presentation time of the picture put on the screen last (its time where none is given
    // beside); not known before the first one after a reset.
    double on_screen_presented = 0;
    bool on_screen_known = false;
};

// Forgets everything: at the start of a file and after a seek.
void shown_pictures_reset(ShownPictureTimes *times);

// A packet of time `pts` went to the decoder, with its picture's presentation time where the
// container gives one beside, and whether that picture is only decoded for the others.
void shown_pictures_packet(ShownPictureTimes *times, double pts, double presented = no_pts_value,
                           bool hidden = false);

// A picture came out of the decoder; answers its time. Packets the decoder skipped (a late
// B-frame dropped) give no picture: once more packets wait than the decoder holds, the earliest
// are such skipped ones, since a decoder gives its pictures in display order.
double shown_pictures_out(ShownPictureTimes *times);

// The picture that came out last goes on the screen.
void shown_pictures_put_on_screen(ShownPictureTimes *times);

// Where the picture on the screen stands in the movie: its presentation time where the
// container gives it beside, else its time (what a relative seek counts from).
double shown_pictures_on_screen(const ShownPictureTimes &times);
