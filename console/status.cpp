#include "console/status.h"

#include "console/screen.h"
#include "engine/synth.h"

// The readout texts keep the attributes already in their cells (grey on
// black from the cleared screen); only the labels and the flag are coloured.
void DrawOutputLevel() {
    PrintAttr(Coord{1, 10}, lowerKeyAttr, "-");
    PrintAttr(Coord{3, 10}, raiseKeyAttr, "+");
    PrintAt(Coord{5, 10}, "Output: %5.1f%%", (double)outputLevel * 100.0);
}

void DrawKeyOctave() {
    PrintAttr(Coord{21, 10}, lowerKeyAttr, "[");
    PrintAttr(Coord{23, 10}, raiseKeyAttr, "]");
    PrintAt(Coord{25, 10}, "Key Octave: %d", (int)keyOctave);
}

void DrawAntialias() {
    bool on = antialias.load(std::memory_order_relaxed);
    PrintAt(Coord{41, 10}, "F12 Antialias:");
    PrintAttr(Coord{56, 10}, DeriveAttr(clearAttr, on ? onColour : offColour), "%s",
              on ? " ON" : "OFF");
}
