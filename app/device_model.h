#pragma once

#include <string>

// Display name of the detected model; empty when unknown.
extern char device_model_name[128];

// Reads "hw.machine" and fills device_model and device_model_name.
void device_model_detect();

// After detection: the line that names a machine no model of the table has (set in the
// environment), or empty when the model is known.
std::string device_model_unknown_machine();
