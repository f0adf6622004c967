#pragma once

// Display name of the detected model; empty when unknown.
extern char device_model_name[128];

// Reads "hw.machine" and fills device_model and device_model_name.
void device_model_detect();
