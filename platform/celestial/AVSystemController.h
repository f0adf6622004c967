#pragma once
// Stand-in for the platform's audio system controller: the volume of the active audio category
// and the notice sent when it changes. On this machine nothing outside the process moves the
// volume, so the stand-in's own setter plays the part of the hardware buttons.

#include <functional>
#include <string>

#include "platform/foundation/ns_object.h"

// The name observers register for.
extern const char *const AVSystemController_SystemVolumeDidChangeNotification;

// A change posts AVSystemController_SystemVolumeDidChangeNotification with the controller as
// object on the default notification centre, on the main run loop.
class AVSystemController : public ns::Object {
  public:
    static AVSystemController *sharedAVSystemController();

    // Volume 0..1 and the category's name.
    bool getActiveCategoryVolume_andName(float *volume, std::string *name);

    // Sets the volume (clamped to 0..1) and calls the change handler, on the calling thread.
    void setActiveCategoryVolume(float volume);

    // One handler, as the one observer of the notification; an empty function removes it.
    void setVolumeChangeHandler(std::function<void(AVSystemController *)> handler);
};
