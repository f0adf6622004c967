#pragma once
// The movie player's own playback of a file or URL, on threads of its own, with libavformat and
// libavcodec: the best sound stream plays through an audio queue of the process-wide sink (as
// 16-bit samples, mono as mono and more than two channels mixed down to stereo, at the stream's
// rate and the system volume), and the pictures, turned into bitmaps of the size they are shown
// at, are handed on when the sound's clock reaches them (in real time when there is no sound).
// One thread reads the content and feeds the sound; another decodes and times the pictures, so
// that the sound never waits for them: pictures that come too late are left out. It is the
// platform's player, not the system's engine.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/quartz/canvas.h"
#include "platform/uikit/ui_view.h"

namespace mp {

// Where the pictures are shown: a box of the screen's pixels, filled as an image view of that
// size and content mode fills it. Each picture is handed on as the part of it the box shows, at
// the size it is shown at, so that such a view draws it a pixel for a pixel. A box of no size
// hands on each picture whole, at its own size.
struct PictureBox {
    int width = 0, height = 0;
    ui::UIViewContentMode mode = ui::UIViewContentMode::ScaleToFill;
};

// The part of a `width` x `height` picture that `box` shows (x, y, w, h, in the picture's pixels;
// x and y multiples of `align_x` and `align_y`, its chroma's sampling) and the size it is shown at.
struct ShownPart {
    int x = 0, y = 0, width = 0, height = 0;
    int shown_width = 0, shown_height = 0;
};
ShownPart shown_part(int width, int height, const PictureBox &box, int align_x = 1, int align_y = 1);

class MovieDecoder {
  public:
    // Why the content cannot be played, or "" when it opens, holds a picture or sound stream
    // libavcodec can decode and its first packet can be read (a movie whose index comes after
    // its media data, from a server that sends no byte ranges, opens and then reads nothing).
    // A set `stop` ends a wait on the network.
    static std::string cannotLoad(const std::string &location, std::atomic<bool> *stop = nullptr);

    // Starts playing at once. `on_picture` gets each picture when it is due (on the pictures'
    // thread; while it has not returned, the pictures wait and the sound plays on) and `on_end`
    // comes once, after the last picture, when the content ends (after its sound has played out)
    // or fails (with the reason, as cannotLoad gives it; "" at the end); data that stops before
    // the content does (a file cut short) plays as far as it goes and then fails.
    MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                 std::function<void(const std::string &why)> on_end, PictureBox box = {});
    // Stops the sound at once and waits for the threads; `on_end` is not called after a stop.
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder &) = delete;
    MovieDecoder &operator=(const MovieDecoder &) = delete;

  private:
    void run();

    std::string location_;
    std::function<void(cg::Bitmap)> on_picture_;
    std::function<void(const std::string &)> on_end_;
    PictureBox box_;
    std::atomic<bool> stop_{false};
    // The hand-over between the reading thread and the pictures' thread; a stop takes it too.
    std::mutex mutex_;
    std::condition_variable wake_;
    // The sound's own, which its queue's callback takes; kept here so that a stop can wake its
    // waits.
    std::mutex sound_lock_;
    std::condition_variable sound_wake_;
    std::thread thread_;
};

}  // namespace mp
