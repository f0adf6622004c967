#pragma once
// Internet-radio bodies: Icy metadata blocks interleaved with the audio every N bytes, and
// Ultravox framing. The reader removes both so that the demuxers see only audio bytes.

struct NetStreamControl;

struct IcyState {
    int interval = 0;  // audio bytes between two metadata blocks; Ultravox: the current message's
    int position = 0;  // audio bytes delivered since the last block
    int ultravox = 0;
};

// The read hook of metadata streams: up to length audio bytes; 0 or less ends the stream.
int http_metadata_read(int fd, unsigned char *buffer, int length, NetStreamControl *control);
void http_icy_state_free(void *state);
