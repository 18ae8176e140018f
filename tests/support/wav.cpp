#include "tests/support/wav.h"

#include <sndfile.h>

std::vector<float> ReadWavLeft(const std::string& path, int* rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all((size_t)info.frames * info.channels);
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    std::vector<float> left((size_t)info.frames);
    for (sf_count_t i = 0; i < info.frames; i++) left[i] = all[(size_t)i * info.channels];
    if (rate) *rate = info.samplerate;
    return left;
}
