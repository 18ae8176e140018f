// orva_patch_levels: the level test (tests/support/patch_levels.h) of the
// factory library, or of the patch files named, as a table: loudness, true
// peak, held DC and what is left at the end, each patch's distance to the
// nearest other's spectrum envelope, and per category the median loudness.
// The library test holds the factory patches to the same figures; this
// shows them while patches are made.
//
//     orva_patch_levels [--rate HZ] [FILE.orvapatch ...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "patch/factory_patches.h"
#include "patch/library.h"
#include "tests/support/patch_levels.h"

namespace {

struct Row {
    Patch patch;
    PatchLevels levels;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t rate = 48000;
    std::vector<Row> rows;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            rate = (uint32_t)std::atoi(argv[++i]);
            continue;
        }
        Row r;
        std::string error;
        if (!LoadPatchArgument(argv[i], r.patch, error)) {
            std::fprintf(stderr, "orva_patch_levels: %s\n", error.c_str());
            return 2;
        }
        rows.push_back(r);
    }
    if (rows.empty()) {
        for (int i = 0; i < factoryPatchCount; i++) {
            Row r;
            std::string error;
            if (!PatchRead(factoryPatches[i].text, factoryPatches[i].name, r.patch, error)) {
                std::fprintf(stderr, "orva_patch_levels: %s\n", error.c_str());
                return 2;
            }
            rows.push_back(r);
        }
    }
    std::map<std::string, std::vector<double>> byCategory;
    for (Row& r : rows) {
        r.levels = MeasurePatch(r.patch, rate);
        byCategory[r.patch.category].push_back(r.levels.loudness);
    }
    std::printf("%-22s %-8s %7s %7s %8s %8s %5s %-22s\n", "patch", "category", "LUFS", "dBTP", "DC", "end",
                "dist", "nearest");
    for (const Row& r : rows) {
        double nearest = 1e9;
        const Row* other = nullptr;
        for (const Row& o : rows) {
            if (&o == &r) continue;
            double d = EnvelopeDistance(r.levels, o.levels);
            if (d < nearest) nearest = d, other = &o;
        }
        const PatchLevels& m = r.levels;
        std::printf("%-22s %-8s %7.2f %7.2f %8.5f %8.5f %5.2f %-22s%s\n", r.patch.name.c_str(), r.patch.category.c_str(),
                    m.loudness, m.truePeak, m.heldDc, m.endPeak, nearest, other ? other->patch.name.c_str() : "",
                    m.voicesEnded ? "" : "  (a voice sounds on)");
    }
    std::printf("\n%-22s %7s %7s %7s %4s\n", "category", "median", "lowest", "highest", "n");
    for (auto& [category, levels] : byCategory)
        std::printf("%-22s %7.2f %7.2f %7.2f %4zu\n", category.empty() ? "(none)" : category.c_str(),
                    Median(levels), *std::min_element(levels.begin(), levels.end()),
                    *std::max_element(levels.begin(), levels.end()), levels.size());
    return 0;
}
