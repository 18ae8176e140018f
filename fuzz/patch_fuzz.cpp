// Fuzz target: the patch reader. Any bytes are a patch text; a read either
// fails with "FILE:LINE: message", a line inside the text, and the patch left
// as it was, or gives a patch whose every value is in its parameter's range
// (a choice a valid index, a switch 0 or 1), and which the writer writes as a
// text that reads back to exactly the same patch and the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "patch/patch_file.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text((const char*)data, size);
    static Patch before = [] {
        Patch p;
        PatchDefaults(p);
        p.name = "before";
        return p;
    }();
    Patch patch = before;
    std::string error;
    if (!PatchRead(text, "f", patch, error)) {
        Check(error.rfind("f:", 0) == 0);
        long line = std::strtol(error.c_str() + 2, nullptr, 10);
        long lines = 1;
        for (char c : text) lines += c == '\n';
        Check(line >= 1 && line <= lines);
        Check(error.find(": ", 2) != std::string::npos);
        Check(patch.name == before.name && PatchSameSound(patch, before));
        return 0;
    }
    Check(patch.name.size() <= patchNameMax && patch.description.size() <= patchDescriptionMax);
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        float v = patch.values[i];
        if (!IsPatchParam(p)) continue;
        switch (p.kind) {
        case ParamKind::Switch: Check(v == 0.0f || v == 1.0f); break;
        case ParamKind::Choice: Check(v >= 0.0f && v < (float)p.choiceCount && v == std::floor(v)); break;
        case ParamKind::Number: Check(std::isfinite(v) && v >= p.lo && v <= p.hi); break;
        }
    }
    std::string written = PatchWrite(patch);
    Patch again;
    Check(PatchRead(written, "w", again, error));
    Check(again.name == patch.name && again.description == patch.description && PatchSameSound(again, patch));
    Check(PatchWrite(again) == written);
    return 0;
}
