// A literal model of the render loop, frame by frame and voice by voice in
// the documented order, reading the instance's patch directly. The engine's
// RenderStream is optimised (vectorised filter, cached coefficients); it must
// produce the same bytes as this model for every patch and event sequence.
#pragma once

#include <cstdint>

#include "engine/synth.h"

uint32_t ReferenceRenderStream(Synth& synth, void* buffer, uint32_t length);

// Every field of an instance that a render reads or writes, saved and restored, so
// the same sequence can run through both renderers from one starting point.
struct EngineSnapshot;
EngineSnapshot* SaveEngine(const Synth& synth);
void RestoreEngine(Synth& synth, const EngineSnapshot* snapshot);
void FreeEngineSnapshot(EngineSnapshot* snapshot);
