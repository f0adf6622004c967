/*
 * Feeds machine names to the detection through the TOVIMAR_MACHINE variable and checks the model
 * number, name and speed class it leaves in the globals.
 */
#include "app/device_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "decode/device_model.h"

TEST(DeviceModel, DetectsEveryModelOfTheTable) {
    struct Case {
        const char *machine;
        int model;
        const char *name;
        bool fast;
    } cases[] = {
        {"iPhone1,1", 1, "iPhone 1G", false},   {"iPhone1,2", 2, "iPhone 3G", false},
        {"iPhone2,1", 3, "iPhone 3GS", true},   {"iPod1,1", 4, "iPod Touch 1G", false},
        {"iPod2,1", 5, "iPod Touch 2G", false}, {"iPod3,1", 6, "iPod Touch 3G", true},
        {"i386", 7, "iPhone Simulator", false}, {"iPhone3,1", -1, "", false},
        {"iphone2,1", -1, "", false},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so that the -1 and empty name expected of unknown machines cannot
        // be left over from the row before.
        device_model = -1;
        std::memset(device_model_name, 0, sizeof device_model_name);
        setenv("TOVIMAR_MACHINE", c.machine, 1);
        device_model_detect();
        EXPECT_EQ(device_model, c.model) << c.machine;
        EXPECT_STREQ(device_model_name, c.name) << c.machine;
        EXPECT_EQ(device_model_is_fast(), c.fast) << c.machine;
    }
    // Without the variable detection gives 7, as for "i386".
    unsetenv("TOVIMAR_MACHINE");
    device_model_detect();
    EXPECT_EQ(device_model, 7);
}
