// Our reader of Standard MIDI Files for the offline renderer: the MThd
// header, MTrk chunks of delta-timed events (variable-length quantities,
// running status), tempo changes (120 BPM until the first), formats 0 and 1
// merged by time into one list of channel messages. System-exclusive and
// meta events other than tempo and end of track are skipped; chunks of
// other types are skipped whole. Format 2 (independent sequences) is refused.
//
// Every read is checked against the buffer, so a broken or hostile file gives
// an error and never a read past its end. Runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "offline/score.h"

// True when the buffer starts with an MThd chunk id.
bool IsSmf(const uint8_t* data, size_t size);

// Reads a whole file into `score`: one Midi event per channel message, in
// time order (equal times: by track, then in file order), with the time in
// seconds and the time stamp in ms; lastTime is the end of the longest
// track. On failure `error.line` holds the byte offset of the fault.
bool ReadSmf(const uint8_t* data, size_t size, Score& score, ScoreError& error);
