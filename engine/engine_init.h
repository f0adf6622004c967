#pragma once

// The engine's one-time start-up, after the device model is known and before the screens run:
// the codec tables for the model, and the network's "Connecting ..." notice routed to the
// player screen.
void engine_init();
