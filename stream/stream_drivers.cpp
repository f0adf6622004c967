// The stream drivers in walk order: "netstream" (mpst), "http", "mms streaming" (mms, http),
// "pnm", "http" (mms), "mtv" (tdmb, dvbh, cmmb, 1seg), then "null", "Multi" and "File"; "File"
// comes last because its empty protocol takes every plain path.

#include "stream/http.h"
#include "stream/mms_http.h"
#include "stream/mobile_tv.h"
#include "stream/netstream.h"
#include "stream/pnm.h"
#include "stream/stream.h"

const StreamDriver *const stream_drivers[] = {
    &stream_driver_netstream, &stream_driver_http,
    &stream_driver_mms,       &stream_driver_pnm,
    &stream_driver_http_mms,  &stream_driver_mtv,
    &stream_driver_null,      &stream_driver_multi,
    &stream_driver_file,      nullptr,
};
