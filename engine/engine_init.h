#pragma once

// The engine's one-time start-up, after the device model is known and before the screens run:
// the codec tables for the model, and the network's "Connecting ..." notice routed to the
// player screen.
void engine_init();

// Puts the engine's side of the lower layers' hooks in place: the command queue's "quit"
// interrupts the stream layer's waits, a demuxer reaches the audio decoder and the shown
// subtitle. engine_init does it first; tests that play without it call it themselves.
void engine_install_hooks();
