#include "codecs/h264/avc_decoder.h"

// The picture level is not in yet: a slice leaves nothing to show.
uint8_t avcdec_decode_slice(AvcDecContext *, AvcMemEntry *, AvcSequenceSize *) {
    return 0;
}
