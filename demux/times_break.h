#pragma once
// Where a file's times start again: the demuxers' seeks and the playback's clock take the same
// steps back for a break.

// Times that step back further than this (seconds) are a break, a recording joined to another
// whose times start again; less is the wobble of a writer's rounding.
constexpr double demuxer_times_step_back_max = 1.0;
