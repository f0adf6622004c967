#pragma once

// The engine's one-time start-up, after the device model is known and before the screens run:
// the codec tables for the model, the network's "Connecting ..." notice routed to the player
// screen, and the MMS-over-HTTP client's track choices pointed at the engine's.
void engine_init();
