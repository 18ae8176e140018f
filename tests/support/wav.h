// Reading recordings and renders back in tests, through libsndfile.
#pragma once

#include <string>
#include <vector>

// The left channel of a sound file as floats in [-1, 1], with its rate in
// *rate when given; empty when the file cannot be read.
std::vector<float> ReadWavLeft(const std::string& path, int* rate = nullptr);
