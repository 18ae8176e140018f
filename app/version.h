// What `orva --version` says: the version, the build it is (the source's
// git description and the build type, fixed when the build was configured)
// and the voice renderers this processor runs.
#pragma once

#include <string>

extern const char* const orvaVersion;    // "0.1.0"
extern const char* const orvaBuild;      // "v0.1.0-3-g1a2b3c4-dirty, Release"; no description outside git
extern const char* const orvaBuildDate;  // the source's last commit, "2025-01-31", or ""

// Three lines: name and version, the build, the render paths.
std::string VersionText();
