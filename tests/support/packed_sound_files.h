#pragma once
// Files of sound formats the player does not take that hold a wave format of their own or a copy
// of their source's RIFF header near their start, laid out as their writers lay them out: the
// header, a few fields, and pseudo-random bytes standing for the packed sound.

#include <string>

// WavPack: the first block keeps the source's RIFF header (a WAV file of 4 s of 16-bit stereo
// at 44.1 kHz) in front of the packed sound.
std::string wavpack_like_file();

// Monkey's Audio: the descriptor and header ("MAC "), then the source's RIFF header at byte 80.
std::string monkeys_audio_like_file();

// DSF: a "DSD " chunk, then a "fmt " chunk with 64-bit sizes and DSD fields, then "data".
std::string dsf_like_file();

// Wave64: "riff", "wave", "fmt " and "data" as 16-byte GUIDs with 64-bit sizes.
std::string wave64_like_file();
