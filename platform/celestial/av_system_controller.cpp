/*
 * Keeps one process-wide category volume behind a mutex and announces each set twice: first to the
 * single handler on the caller's thread, then as a notification from the main run loop. The atomic
 * system_volume is separate, and the setter does not touch it.
 */
#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"
#include "platform/foundation/ns_notification.h"
#include "platform/foundation/run_loop.h"

std::atomic<float> system_volume{1.0f};

const char *const AVSystemController_SystemVolumeDidChangeNotification =
    "AVSystemController_SystemVolumeDidChangeNotification";

namespace {
std::mutex controller_lock;
float category_volume = 1.0f;
std::function<void(AVSystemController *)> change_handler;
}  // namespace

AVSystemController *AVSystemController::sharedAVSystemController() {
    // Never released: the controller lives as long as the process.
    static AVSystemController *shared = new AVSystemController();
    return shared;
}

bool AVSystemController::getActiveCategoryVolume_andName(float *volume, std::string *name) {
    std::lock_guard<std::mutex> held(controller_lock);
    if (volume) *volume = category_volume;
    if (name) *name = "Audio/Video";
    return true;
}

void AVSystemController::setActiveCategoryVolume(float volume) {
    std::function<void(AVSystemController *)> handler;
    {
        std::lock_guard<std::mutex> held(controller_lock);
        // NaN fails the comparison and becomes 0, as does -0.2; 1.5 becomes 1.
        category_volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
        // Copied here and called after the lock is released: a handler that reads the volume back
        // takes this same non-recursive mutex and would deadlock.
        handler = change_handler;
    }
    if (handler) handler(this);
    // Posted even when the value did not change.
    ns::RunLoop::main().post([this] {
        ns::NSNotificationCenter::defaultCenter()->postNotificationName_object_userInfo(
            AVSystemController_SystemVolumeDidChangeNotification, this);
    });
}

void AVSystemController::setVolumeChangeHandler(std::function<void(AVSystemController *)> handler) {
    std::lock_guard<std::mutex> held(controller_lock);
    change_handler = std::move(handler);
}
