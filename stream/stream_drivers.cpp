// The stream drivers in walk order. The network drivers go ahead of these three, in the order
// "netstream" (mpst), "http", "mms streaming" (mms, http), "pnm", "http" (mms), "mtv"
// (tdmb, dvbh, cmmb, 1seg); "File" comes last because its empty protocol takes every plain path.

#include "stream/http.h"
#include "stream/stream.h"

const StreamDriver *const stream_drivers[] = {
    &stream_driver_http,
    &stream_driver_http_mms,
    &stream_driver_null,
    &stream_driver_multi,
    &stream_driver_file,
    nullptr,
};
