// The time of the picture a reordering decoder gives out, against a model decoder that holds a
// fixed number of pictures and gives the earliest out, and skips the packets it is told to:
// late ones the player asked it to drop, and ones a driver leaves out of its own accord (the
// B-frames after a seek's key frame).

#include "engine/shown_picture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {
struct Packet {
    double time;     // as the container stamps it
    double picture;  // the picture's own time, in display order
    bool skipped;    // the decoder gives no picture for it
    bool dropped;    // the player asked for it to be dropped
};

struct Case {
    std::string name;
    int held;  // pictures the decoder holds back
    std::vector<Packet> packets;
};

// 25 fps, decoding order of x264's defaults: I0 P4 B2 b1 b3 P8 B6 b5 b7 I9 ...
std::vector<Packet> pyramid(bool presentation_times, const std::set<int> &dropped = {}) {
    const int order[] = {0, 4, 2, 1, 3, 8, 6, 5, 7, 9, 13, 11, 10, 12, 14};
    std::vector<Packet> packets;
    int rank = 0;
    for (int picture : order) {
        const double time = (presentation_times ? picture : rank) * 0.04;
        const bool drop = dropped.count(picture) != 0;
        packets.push_back({time, picture * 0.04, drop, drop});
        rank++;
    }
    return packets;
}

TEST(ShownPictureTimes, EachPictureTakesItsOwnTimeOrItsRanks) {
    const std::vector<Case> cases = {
        {"presentation_times", 2, pyramid(true)},
        {"decoding_times", 2, pyramid(false)},
        {"late_b_frames_dropped", 2, pyramid(true, {1, 3, 5, 12})},
        {"b_frames_left_out_by_the_driver",
         1,
         {{0, 0, false, false},
          {0.12, 0.12, false, false},
          {0.04, 0.04, true, false},
          {0.08, 0.08, true, false},
          {0.24, 0.24, false, false},
          {0.16, 0.16, false, false},
          {0.20, 0.20, false, false}}},
        {"none_held",
         0,
         {{0, 0, false, false},
          {0.04, 0.04, false, false},
          {0.08, 0.08, true, true},
          {0.12, 0.12, false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ShownPictureTimes times;
        shown_pictures_reset(&times);
        std::multiset<double> in_decoder;
        std::vector<double> out, expected;
        // With decoding times the pictures take the times in ascending order, skipped ones left out.
        std::multiset<double> ranks;
        for (const Packet &p : c.packets) {
            // The player leaves out the time of a packet it dropped that gave no picture.
            if (!(p.skipped && p.dropped)) shown_pictures_packet(&times, p.time);
            if (p.skipped) continue;
            in_decoder.insert(p.picture);
            ranks.insert(p.time);
            if (static_cast<int>(in_decoder.size()) > c.held) {
                expected.push_back(*in_decoder.begin());
                in_decoder.erase(in_decoder.begin());
                out.push_back(shown_pictures_out(&times));
            }
        }
        while (!in_decoder.empty()) {  // the end of the stream gives what the decoder held
            expected.push_back(*in_decoder.begin());
            in_decoder.erase(in_decoder.begin());
            out.push_back(shown_pictures_out(&times));
        }
        if (c.name == "decoding_times") expected.assign(ranks.begin(), ranks.end());
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); i++) EXPECT_NEAR(out[i], expected[i], 1e-9) << "picture " << i;
    }
}

TEST(ShownPictureTimes, AResetForgetsTheTimesBeforeIt) {
    ShownPictureTimes times;
    shown_pictures_reset(&times);
    for (double t : {0.0, 0.16, 0.08}) shown_pictures_packet(&times, t);
    EXPECT_EQ(shown_pictures_out(&times), 0.0);
    shown_pictures_put_on_screen(&times);
    EXPECT_TRUE(times.on_screen_known);
    shown_pictures_reset(&times);
    EXPECT_EQ(times.held, -1);
    EXPECT_FALSE(times.on_screen_known);
    // After a seek the decoder starts again: its first picture comes after its own delay.
    for (double t : {6.0, 6.16}) shown_pictures_packet(&times, t);
    EXPECT_EQ(shown_pictures_out(&times), 6.0);
    shown_pictures_packet(&times, 6.08);
    EXPECT_EQ(shown_pictures_out(&times), 6.08);
}
// A container that stamps decode times and gives the presentation times beside (MP4, whose edit
// starts at the first picture's presentation): the pictures take the decode times by rank, and
// the presentation times ranked alike are their own, those before the edit's start held at it.
TEST(ShownPictureTimes, PresentationTimesGivenBesideAreEachPicturesOwn) {
    ShownPictureTimes times;
    shown_pictures_reset(&times);
    // I0 P3 B1 B2 P6 B4 B5, two held; decode times two pictures before the presentation.
    const double decoded[] = {0, 0, 0, 0.04, 0.08, 0.12, 0.16};
    const double presented[] = {0, 0.12, 0.04, 0.08, 0.24, 0.16, 0.20};
    std::vector<double> ranks, own;
    for (size_t i = 0; i < std::size(decoded); i++) {
        shown_pictures_packet(&times, decoded[i], presented[i]);
        if (i < 2) continue;
        ranks.push_back(shown_pictures_out(&times));
        own.push_back(times.last_presented);
    }
    EXPECT_EQ(ranks, (std::vector<double>{0, 0, 0, 0.04, 0.08}));
    EXPECT_EQ(own, (std::vector<double>{0, 0.04, 0.08, 0.12, 0.16}));
    // Without presentation times beside, a picture's own time is its rank's.
    shown_pictures_reset(&times);
    for (double t : {0.0, 0.16, 0.08}) shown_pictures_packet(&times, t);
    EXPECT_EQ(shown_pictures_out(&times), 0.0);
    EXPECT_EQ(times.last_presented, 0.0);
    shown_pictures_packet(&times, 0.04);
    EXPECT_EQ(shown_pictures_out(&times), 0.04);
    EXPECT_EQ(times.last_presented, 0.04);
}

// Times that start again far back (a recording joined to another): the pictures of the first run
// still held come out before the second run's, each at its own time, however low the new times.
TEST(ShownPictureTimes, ARunOfTimesStartedAgainComesAfterTheRunBefore) {
    ShownPictureTimes times;
    shown_pictures_reset(&times);
    // Presentation times, two held: 9.80 9.92 9.84 9.88 9.96, then 0.00 0.12 0.04 0.08.
    const double packets[] = {9.80, 9.92, 9.84, 9.88, 9.96, 0.0, 0.12, 0.04, 0.08};
    std::vector<double> out;
    for (size_t i = 0; i < std::size(packets); i++) {
        shown_pictures_packet(&times, packets[i]);
        if (i >= 2) out.push_back(shown_pictures_out(&times));
    }
    while (!times.waiting.empty()) out.push_back(shown_pictures_out(&times));
    EXPECT_EQ(out, (std::vector<double>{9.80, 9.84, 9.88, 9.92, 9.96, 0.0, 0.04, 0.08, 0.12}));
}

// Pictures an MP4 edit leaves out, decoded for the others only: whether a picture is shown goes
// with its presentation time's rank, not with the packet read when it came out.
TEST(ShownPictureTimes, APictureDecodedOnlyIsToldByItsOwnPlace) {
    ShownPictureTimes times;
    shown_pictures_reset(&times);
    // I0 P3 B1 B2 P6 B4 B5, two held; the edit shows 0.08 up to 0.20: I0 and B1 before it, P6 after.
    const double presented[] = {0, 0.12, 0.04, 0.08, 0.24, 0.16, 0.20};
    const bool hidden[] = {true, false, true, false, true, false, false};
    std::vector<bool> out;
    for (size_t i = 0; i < std::size(presented); i++) {
        shown_pictures_packet(&times, 0.08, presented[i], hidden[i]);
        if (i < 2) continue;
        shown_pictures_out(&times);
        out.push_back(times.last_hidden);
    }
    while (!times.waiting.empty()) {
        shown_pictures_out(&times);
        out.push_back(times.last_hidden);
    }
    EXPECT_EQ(out, (std::vector<bool>{true, true, false, false, false, false, true}));
}
}  // namespace
