// Weak stand-ins, replaced by the engine's command queue when it is linked.

#include "stream/engine_command_stub.h"

__attribute__((weak)) std::atomic<int> quit_requested{0};
__attribute__((weak)) int cmdq_check_interrupt() {
    return 0;
}
