#pragma once
// Which decoders the codec library holds: "flv", the system's "mpeg4" and one "h264", which is
// libavcodec's on the fast device models and the system's own on the others.

// Registers the three once per process; later calls do nothing. device_model must be known.
void codeclib_register_all();

// For tests: empties the registry so that the next codeclib_register_all registers again, for
// the device model set then.
void codeclib_register_all_reset();
