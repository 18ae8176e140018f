// The lane renderer with 8 lanes, built for AVX2 (without FMA) and called
// only on a processor that has it (engine/lanes_kernel.h).
#if defined(__x86_64__)
#define ORVA_LANES 8
#define ORVA_LANES_NAMESPACE orva_lanes8
#define ORVA_LANES_ENTRY RenderVoicesLanes8
#include "engine/lanes_kernel.h"
#endif
