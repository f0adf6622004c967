#pragma once
// Media that tells its own time, so a test can say where a seek landed from what was shown and
// heard rather than from byte counts.
//
// Pictures: the frame number as a bar code of 12 cells across the top 32 rows (a cell is white
// for a 1 bit, the most significant bit leftmost), over any picture. Made by ending a recipe's
// video filter chain with the geq filter of `barcode_filter` below, for example
//   -f lavfi -t 10 -i "testsrc2=size=320x240:rate=25,format=yuv420p,<barcode_filter>"
// Sound: a chirp whose pitch rises with time, f(t) = F0 + R t:
//   -f lavfi -i "aevalsrc=0.5*sin(2*PI*(F0+R/2*t)*t):s=44100:d=SECONDS"
// (F0 200 and R 400 is the tone of the seek media: "0.5*sin(2*PI*(200+200*t)*t)"). Keep the top
// of the pitch below about a quarter of the rate, so lossy coders keep it.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The geq filter that draws the bar code (for a recipe line; no quotes of its own inside).
inline constexpr const char *barcode_filter =
    "geq=lum='if(lt(Y,32),if(bitand(N,pow(2,11-floor(X*12/W))),235,16),lum(X,Y))'"
    ":cb='if(lt(Y,16),128,cb(X,Y))':cr='if(lt(Y,16),128,cr(X,Y))'";

// The frame number drawn on a picture's luma plane, or -1 when the cells do not read as a bar
// code (a broken picture, or one without one).
int barcode_frame_number(const uint8_t *luma, int width, int height, int stride);

// The frame number of every picture in a y4m file (the play tool's "--vo y4m:FILE"), in order;
// -1 for a picture that does not read.
std::vector<int> y4m_frame_numbers(const std::string &path);

struct Chirp {
    double f0 = 200;    // Hz at t = 0
    double rise = 400;  // Hz per second
};

// The time in the chirp at the middle of `samples` (one channel), from its mean pitch there;
// -1 when the window holds no clean tone (silence, a click, a mix of two stretches).
double chirp_time(std::span<const double> samples, int rate, Chirp chirp = {});

// The distance between two places in a chirp that starts again every `period` seconds.
double periodic_distance(double a, double b, double period);

// One channel of interleaved signed 16-bit samples.
std::vector<double> s16_channel(const std::string &bytes, int channels, int channel);

// The source time heard in each window of `window` samples of a played channel (-1 where it
// does not read), so a test can find where the sound jumped and where it landed.
std::vector<double> chirp_timeline(const std::vector<double> &played, int rate, Chirp chirp = {},
                                   size_t window = 1024);

// The sound heard, split where its time jumps (a seek): the source time heard up to the jump,
// where it goes on, and whether it then runs on in order to the end of what was played.
struct SoundWalk {
    double jump_at = -1;  // seconds played before the jump
    double before = -1;   // the source time at the end of the last window read before it
    double landed = -1;
    double last = -1;  // the source time of the last window that reads
    int jumps = 0;     // the fields above tell of the last one
};

// From `chirp_timeline`'s times, windows of `window_seconds` each.
SoundWalk split_sound(const std::vector<double> &times, double window_seconds);
