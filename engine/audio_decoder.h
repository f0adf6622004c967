#pragma once
// The audio decoder framework's operations that the demuxer framework calls.

struct AudioStreamHeader;

// Forgets buffered input after a seek so that decoding restarts at the new position.
void adec_resync(AudioStreamHeader *header);
