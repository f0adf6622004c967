#pragma once
// The device model decides the codec tables and which H.264 decoder is registered.
// Written once at start-up, before any other thread exists.

// 1 "iPhone1,1", 2 "iPhone1,2", 3 "iPhone2,1", 4 "iPod1,1", 5 "iPod2,1", 6 "iPod3,1",
// 7 "i386"; -1 before detection and for an unknown machine.
extern int device_model;

// Models 3 and 6 are fast enough for the library decoders.
inline bool device_model_is_fast() {
    return device_model == 3 || device_model == 6;
}
