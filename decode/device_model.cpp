/*
 * Defines the shared device model number, -1 until detection sets it.
 */
#include "decode/device_model.h"

int device_model = -1;
