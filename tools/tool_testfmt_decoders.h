#pragma once
// Decoders for the tracks of "testfmt" files, so that the headless player can play them:
// "testvd" (FourCC TSTV) answers each packet with a picture whose Y, U and V planes hold the
// packet's first byte plus 0, 1 and 2, at the track's size or 64 x 48; "testad" (FourCC TSTA)
// delivers the packets' bytes as 44.1 kHz stereo 16-bit samples.

// Adds their rows to the codec tables and the drivers to the driver lists; after engine_init.
void tool_install_testfmt_decoders();
