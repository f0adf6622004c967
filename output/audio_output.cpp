/*
 * Chooses an audio output by walking the driver table and calling init until one accepts the
 * format. The sub-device text is recorded before init runs, so ao_subdevice already answers for
 * the entry being tried.
 */
#include "output/audio_output.h"

#include <cstring>
#include <string>

#include "output/ao_queue.h"

const AudioOutputDriver *audio_output_drivers[] = {&queue_audio_output, nullptr};

namespace {
// Owned copy of the last selection's sub-device text.
bool have_subdevice = false;
std::string subdevice;

// The flag is kept apart from the text so that "name:" gives an empty sub-device and "name" gives
// null.
void forget_subdevice() {
    have_subdevice = false;
    subdevice.clear();
}

const AudioOutputDriver *first_that_opens(int rate, int channels, int format, int flags) {
    forget_subdevice();
    for (const AudioOutputDriver *const *driver = audio_output_drivers; *driver; ++driver) {
        if ((*driver)->init(rate, channels, format, flags)) return *driver;
    }
    return nullptr;
}
}  // namespace

const AudioOutputDriver *ao_open_best_driver(const char *const *list, int /*ignored*/, int rate, int channels,
                                             int format, int flags) {
    if (!list || !list[0]) return first_that_opens(rate, channels, format, flags);
    for (; *list; ++list) {
        // Clearing for each entry keeps the sub-device of a failed entry from reaching the next
        // one.
        forget_subdevice();
        const char *text = *list;
        if (!*text) return first_that_opens(rate, channels, format, flags);
        const char *colon = std::strchr(text, ':');
        size_t name_length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
        if (colon) {
            have_subdevice = true;
            subdevice = colon + 1;
        }
        for (const AudioOutputDriver *const *driver = audio_output_drivers; *driver; ++driver) {
            // Only the name part is compared, so a shorter prefix matches too, and ":x" with its
            // zero length matches any driver.
            if (std::strncmp((*driver)->info->short_name, text, name_length) == 0 &&
                (*driver)->init(rate, channels, format, flags))
                return *driver;
        }
    }
    return nullptr;
}

// The pointer refers to the stored string, so it must not be kept across another selection.
const char *ao_subdevice() {
    return have_subdevice ? subdevice.c_str() : nullptr;
}

const AudioOutputDriver *ao_last_driver() {
    const AudioOutputDriver *last = nullptr;
    for (const AudioOutputDriver *const *driver = audio_output_drivers; *driver; ++driver) last = *driver;
    return last;
}
