#include "engine/audio_decoder.h"
#include "engine/demuxer.h"

// Until decoder drivers exist there is no driver to tell; the buffered input is dropped.
void adec_resync(AudioStreamHeader *header) {
    header->input_buffer_fill = 0;
}
