/*
 * Defines the shared audio parameters with their values before opening.
 */
#include "output/audio_output.h"

AudioOutputParams ao_params = {0, 0, 0, 0, 512, -1, 0};
