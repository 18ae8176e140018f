// The lane renderer with 4 lanes: SSE2 on x86-64, NEON on aarch64, both part
// of the baseline instruction set (engine/lanes_kernel.h).
#define ORVA_LANES 4
#define ORVA_LANES_NAMESPACE orva_lanes4
#define ORVA_LANES_ENTRY RenderVoicesLanes4
#include "engine/lanes_kernel.h"
