#pragma once
// The headless player's outputs, on the player thread.
//
// The picture output writes every picture it is handed, in the order handed, to a y4m file;
// a picture of another size starts the next file, named with "-2", "-3", ... before the
// extension, and is said. Without a file it only counts.
//
// The sound output behaves like the audio-queue output (tools/clocked_audio_queue.h): four
// buffers of 8192 bytes, play takes whole 1024-byte chunks of whole frames, the delay counts
// what the output holds until a sample is heard at the rate. It plays out at its byte rate on the platform
// clock, so on the manual clock a run goes as fast as the machine decodes. Every byte it takes goes to a WAV
// file; another sample format starts the next file. Without a file it only counts. It takes unsigned 8-bit
// and little-endian 16-, 24- and 32-bit and float samples.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/audio_output.h"
#include "output/video_output.h"

extern const VideoOutputDriver tool_picture_output;
extern const AudioOutputDriver tool_sound_output;

// An empty path: no file. `say` gets "pictures of WxH from picture N on go to PATH" for each
// file after the first.
void tool_picture_output_to(const std::string &path, std::function<void(const std::string &)> say = nullptr);
void tool_sound_output_to(const std::string &path);
// What the sound output plays out, in the clock's time (the bytes queued and then dropped by a
// reset are not in it), goes to a WAV file at `path`; and at each picture flipped `say` gets
// "shown N CLOCK_US HEARD": the picture shown is the N-th handed to the output (of the y4m file),
// HEARD the bytes of that WAV's data played out by then.
void tool_heard_sound_to(const std::string &path, std::function<void(const std::string &)> say);
// Completes and closes the files.
void tool_outputs_close();

// An output file that could not be opened or written: `path` and why, kept to be said once the
// run ends; the file is given up. Any thread.
void tool_output_failed(const std::string &path, const std::string &why);
// The lines of the outputs given up so far ("PATH: WHY"), each file once.
std::vector<std::string> tool_output_failures();

// The pictures handed, less those a picture file could not take (it could not be opened, or a
// write had failed).
int tool_pictures_handed();
int64_t tool_sound_bytes_taken();
