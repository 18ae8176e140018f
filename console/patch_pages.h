// The LFO, FLT and AMP pages: the global LFO, the ladder filter with its
// envelope, and the amplifier level and envelope. Each row 0 is the page's
// title and switch with the flag " ON" or "OFF". Times are seconds, each
// stored with its rate 1 / max(time, 0.0001); cutoffs are octaves shown x 12
// as semitones. Main thread only.
#pragma once

#include <cstdint>

#include "console/pages.h"

void EditLfoPage(int page, int row, int delta, uint32_t controlKeyState);
void DrawLfoPage(int page, int row, Coord position, RowState state);
// The title's switch turns the filter and its envelope on or off together.
void EditFilterPage(int page, int row, int delta, uint32_t controlKeyState);
void DrawFilterPage(int page, int row, Coord position, RowState state);
void EditAmpPage(int page, int row, int delta, uint32_t controlKeyState);
void DrawAmpPage(int page, int row, Coord position, RowState state);
