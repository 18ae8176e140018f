#include "app/version.h"

#include "engine/synth.h"
#include "engine/voice.h"

// The build's CMake configuration defines these for this file alone, so a
// new description recompiles nothing else.
#ifndef ORVA_VERSION
#define ORVA_VERSION "unknown"
#endif
#ifndef ORVA_BUILD
#define ORVA_BUILD "unknown"
#endif
#ifndef ORVA_BUILD_DATE
#define ORVA_BUILD_DATE ""
#endif

const char* const orvaVersion = ORVA_VERSION;
const char* const orvaBuild = ORVA_BUILD;
const char* const orvaBuildDate = ORVA_BUILD_DATE;

namespace {

struct PathName {
    RenderPath path;
    const char* name;
};
const PathName pathNames[] = {{RenderPath::Scalar, "scalar"}, {RenderPath::Lanes4, "4 lanes"}, {RenderPath::Lanes8, "8 lanes"}};

}  // namespace

std::string VersionText() {
    std::string runs;
    for (const PathName& p : pathNames)
        if (RenderPathAvailable(p.path)) runs += std::string(runs.empty() ? "" : ", ") + p.name;
    return std::string("orva ") + orvaVersion + "\nbuild: " + orvaBuild + "\nrender paths: " + runs + "\n";
}
