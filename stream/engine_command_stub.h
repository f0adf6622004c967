#pragma once
// Stand-in for engine/command.h until it lands; the same declarations.

#include <atomic>

extern std::atomic<int> quit_requested;
int cmdq_check_interrupt();
