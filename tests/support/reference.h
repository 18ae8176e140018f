// A literal model of the render loop, frame by frame and voice by voice in
// the documented order, reading the patch globals directly. The engine's
// RenderStream is optimised (vectorised filter, cached coefficients); it must
// produce the same bytes as this model for every patch and event sequence.
#pragma once

#include <cstdint>

uint32_t ReferenceRenderStream(void* buffer, uint32_t length);

// Every engine global that a render reads or writes, saved and restored, so
// the same sequence can run through both renderers from one starting point.
struct EngineSnapshot;
EngineSnapshot* SaveEngine();
void RestoreEngine(const EngineSnapshot* snapshot);
void FreeEngineSnapshot(EngineSnapshot* snapshot);
