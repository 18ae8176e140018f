// The offline renderer's sound files: the format an output name asks for
// and the WAV header of a stream that cannot seek. How the files are written
// without losing what the user had is base/safe_file.h's.
#pragma once

#include <cstdint>
#include <string>

struct OutputFormat {
    const char* extension;  // with its dot; matched whatever the case
    const char* name;       // for messages: "a WAV file"
    int sfFormat;           // libsndfile's container | encoding
};
constexpr int outputFormatCount = 3;
// WAV (16-bit PCM) first: the format of a name without an extension.
extern const OutputFormat outputFormats[outputFormatCount];

// The format an output name asks for by its extension: WAV for a name with
// none (such as /dev/stdout); nullptr for an extension not in the table.
const OutputFormat* OutputFormatOf(const std::string& path);

// The 44-byte header of a 16-bit stereo WAV file of `frames` frames, as
// libsndfile writes it: an output that cannot seek gets its sizes first.
// frames at most renderMaxFrames (offline/render.h).
std::string WavHeader(uint32_t rate, uint64_t frames);
