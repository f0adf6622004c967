#pragma once
// The types of the AAC decoder's seven calls as "aacd" makes them, in FAAD2's shape: a handle,
// a configuration the caller edits and hands back, and a report of each decoded frame. FAAD2 is
// reached through these as much as the system's own decoder is, so neither's header is needed
// to call one.

using AacdHandle = void *;

// Sample formats of the decoded output.
enum : unsigned char {
    AACD_FMT_16BIT = 1,
    AACD_FMT_24BIT = 2,
    AACD_FMT_32BIT = 3,
    AACD_FMT_FLOAT = 4,
};

// AacdFrameInfo::sbr of a frame upsampled by the SBR filterbank without SBR data in it (an
// AAC-LC stream at 24 kHz or below, decoded as if it might carry SBR).
constexpr unsigned char AACD_NO_SBR_UPSAMPLED = 3;

struct AacdConfiguration {
    unsigned char defObjectType;
    unsigned long defSampleRate;  // for a configuration that gives none
    unsigned char outputFormat;   // AACD_FMT_*
    unsigned char downMatrix;     // 1: mix down to stereo
    unsigned char useOldADTSFormat;
    unsigned char dontUpSampleImplicitSBR;
};

struct AacdFrameInfo {
    unsigned long bytesconsumed;
    unsigned long samples;  // over all channels
    unsigned char channels;
    unsigned char error;  // 0 when the frame decoded
    unsigned long samplerate;
    unsigned char sbr;  // 0 none, 1 upsampled, 2 downsampled, AACD_NO_SBR_UPSAMPLED
    unsigned char object_type;
    unsigned char header_type;
    unsigned char num_front_channels;
    unsigned char num_side_channels;
    unsigned char num_back_channels;
    unsigned char num_lfe_channels;
    unsigned char channel_position[64];
    unsigned char ps;
};
