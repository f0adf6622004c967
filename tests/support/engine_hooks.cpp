// Every test runs with the hooks the engine puts in place at start, as the player does: the
// lower layers' tests count on a queued "quit" interrupting and on seeks reaching the decoder.

#include "engine/engine_init.h"

namespace {
const bool engine_hooks_installed = (engine_install_hooks(), true);
}  // namespace
