#pragma once
// The volume the audio output applies to every buffer: the active audio category's volume,
// written on the main thread at launch, on every change notice and by the volume slider, and
// read by the player thread.

#include <atomic>

extern std::atomic<float> system_volume;  // 0..1, 1.0 at start
