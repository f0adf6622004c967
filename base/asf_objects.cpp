/*
 * Scans a buffer byte by byte for an ASF object's GUID, ignoring alignment.
 */
#include "base/asf_objects.h"

#include <algorithm>

int asf_find_object(const uint8_t *buffer, const uint8_t *guid, int start, int length) {
    // A negative start counts as 0; a length below 20 finds nothing.
    for (int p = std::max(start, 0); p < length - 19; p++)
        if (std::memcmp(buffer + p, guid, 16) == 0) return p + 24;
    return -1;
}
