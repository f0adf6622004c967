#pragma once
// The order in which the video and audio decoder frameworks try codec entries for a track:
// the codec names given in turn ("-name" marks a codec as tried, "" means any), and for "any"
// the preferred drivers first, each from the best status down, then every driver.

#include "decode/codec_tables.h"

// init_driver(codec name or null, driver name or null, minimum status or -1 for forced)
// tries the matching entries; header->initialised tells when one took.
template <typename Header, typename InitDriver>
int decoder_init_best(Header *header, const char *const *codecs, const char *const *drivers, int audio,
                      InitDriver init_driver) {
    static const char *const any_codec[] = {"", nullptr};
    header->initialised = 0;
    // A codec the container names but no format stands for is for no entry (its format 0
    // would otherwise reach the PCM row).
    if (!header->codec_name.empty()) return 0;
    codec_clear_tried(audio);
    for (const char *const *codec = codecs ? codecs : any_codec; *codec; ++codec) {
        const char *name = *codec;
        if (name[0] == '-') {
            codec_mark_tried(name + 1, audio);
        } else if (name[0] != '\0') {
            init_driver(name, nullptr, -1);
        } else {
            for (const char *const *driver = drivers; driver && *driver && !header->initialised; ++driver) {
                for (int status = 2; status >= 0 && !header->initialised; --status) {
                    init_driver(nullptr, *driver, status);
                }
            }
            for (int status = 2; status >= 0 && !header->initialised; --status) {
                init_driver(nullptr, nullptr, status);
            }
        }
        if (header->initialised) return 1;
    }
    return 0;
}

// Whether a decoder of the device model takes the track of `format`, by the table alone: an
// entry of a working status lists the format and names a driver that `usable` finds for it.
// Asked when a container chooses among a file's tracks, before any decoder starts.
template <typename Header, typename Usable>
bool decoder_exists(const Header *header, uint32_t format, int audio, Usable usable) {
    if (!header->codec_name.empty() || !header->damage.empty()) return false;
    for (const CodecEntry *entry = nullptr;;) {
        entry =
            audio ? codec_find_audio(format, nullptr, entry, 0) : codec_find_video(format, nullptr, entry, 0);
        if (!entry) return false;
        if (entry->status >= 0 && usable(*entry)) return true;
    }
}
