#pragma once
// The WMV decoder's front end: one decoder per process, opened for a stream, fed one packet at a
// time, and answering each with the planes of the decoded picture.

#include <cstdint>

// Codec types by FourCC.
enum : int {
    WMV_CODEC_WMV1 = 0,
    WMV_CODEC_MP43 = 1,
    WMV_CODEC_WMV2 = 2,
    WMV_CODEC_MP42 = 3,
    WMV_CODEC_MP4S = 4,
    WMV_CODEC_WMV3 = 5,
};

// Status answers of wmvdec_front_init besides 0 (opened) and the decoder interface's own (32, 33,
// 51, 52, 53, 54, 57).
enum : int {
    WMV_FRONT_NO_MEMORY = 200,
    WMV_FRONT_BAD_CODEC_TYPE = 204,
};

// Y, U and V planes of a decoded 4:2:0 picture and their strides; owned by the decoder, valid
// until the next decode or uninit.
struct WmvFrontPicture {
    uint8_t *planes[3];
    int strides[3];
};

// Opens the decoder for a picture size and codec type; the extradata (a copy is kept) is the
// sequence header of WMV2 and WMV3 streams. 0 on success; a front end that failed to open
// answers every packet with no picture.
int wmvdec_front_init(int width, int height, int codec_type, const uint8_t *extradata, int extradata_length);
// One packet in; the picture, or null when none is to be shown. After a failed packet the
// decoder waits for the next I picture.
const WmvFrontPicture *wmvdec_front_decode(const uint8_t *data, int length);
// The end of the stream: the picture the decoder still holds back (the newest anchor of a
// stream with B pictures), or null. The decoder then waits for the next I picture.
const WmvFrontPicture *wmvdec_front_end_of_stream();
void wmvdec_front_uninit();
