/*
 * Sets volumes on the shared AVSystemController and checks that each one reaches the registered
 * handler, which copies it into system_volume.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/celestial/AVSystemController.h"
#include "platform/celestial/system_volume.h"

namespace {
TEST(AVSystemController, VolumeChangesReachTheHandlerClamped) {
    EXPECT_EQ(system_volume.load(), 1.0f);
    AVSystemController *avs = AVSystemController::sharedAVSystemController();
    EXPECT_EQ(avs, AVSystemController::sharedAVSystemController());
    int notices = 0;
    avs->setVolumeChangeHandler([&](AVSystemController *sender) {
        ++notices;
        float volume = -1;
        std::string name;
        EXPECT_TRUE(sender->getActiveCategoryVolume_andName(&volume, &name));
        EXPECT_EQ(name, "Audio/Video");
        system_volume.store(volume);
    });
    // Values outside 0 to 1 go to the nearer end, and NaN, which no comparison would catch as too
    // large or too small, must read as 0.
    for (auto [set, read] : {std::pair{0.25f, 0.25f}, {3.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}}) {
        avs->setActiveCategoryVolume(set);
        EXPECT_EQ(system_volume.load(), read) << set;
    }
    EXPECT_EQ(notices, 4);
    avs->setVolumeChangeHandler(nullptr);
    avs->setActiveCategoryVolume(0.5f);
    EXPECT_EQ(notices, 4);
    // system_volume outlives the test, whose first check expects 1.
    system_volume.store(1.0f);
}
}  // namespace
