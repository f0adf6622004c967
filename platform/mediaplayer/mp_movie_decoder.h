#pragma once
// The movie player's own playback of a file or URL, on a thread of its own, with libavformat and
// libavcodec: the best sound stream plays through an audio queue of the process-wide sink (as
// 16-bit samples, mono as mono and more than two channels mixed down to stereo, at the stream's
// rate and the system volume), and the pictures, turned into bitmaps, are handed on when the
// sound's clock reaches them (in real time when there is no sound). It is the platform's
// player, not the system's engine.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/quartz/canvas.h"

namespace mp {

class MovieDecoder {
  public:
    // Why the content cannot be played, or "" when it opens, holds a picture or sound stream
    // libavcodec can decode and its first packet can be read (a movie whose index comes after
    // its media data, from a server that sends no byte ranges, opens and then reads nothing).
    // A set `stop` ends a wait on the network.
    static std::string cannotLoad(const std::string &location, std::atomic<bool> *stop = nullptr);

    // Starts playing at once. `on_picture` gets each picture when it is due and `on_end` comes
    // once, when the content ends (after its sound has played out) or fails (with the reason,
    // as cannotLoad gives it; "" at the end); data that stops before the content does (a file cut
    // short) plays as far as it goes and then fails. Both on the decoder's thread.
    MovieDecoder(std::string location, std::function<void(cg::Bitmap)> on_picture,
                 std::function<void(const std::string &why)> on_end);
    // Stops the sound at once and waits for the thread; `on_end` is not called after a stop.
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder &) = delete;
    MovieDecoder &operator=(const MovieDecoder &) = delete;

  private:
    void run();

    std::string location_;
    std::function<void(cg::Bitmap)> on_picture_;
    std::function<void(const std::string &)> on_end_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace mp
