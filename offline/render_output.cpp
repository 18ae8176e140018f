/*
 * Chooses a sound format from an output path and builds a WAV header as a string of bytes. Neither
 * function opens or writes a file or keeps state, so they can be called in any order.
 */
#include "offline/render_output.h"

#include <sndfile.h>

#include <string>

const OutputFormat outputFormats[outputFormatCount] = {
    {".wav", "a WAV file", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", "a FLAC file", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", "an Ogg Vorbis file", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

// The name after the last '/'.
static std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const OutputFormat* OutputFormatOf(const std::string& path) {
    std::string base = BaseOf(path);
    size_t dot = base.rfind('.');
    // A leading dot starts a hidden name, not an extension: "/tmp/.ogg" is WAV, while "take." has
    // the extension "." and matches nothing.
    if (dot == std::string::npos || dot == 0) return &outputFormats[0];
    std::string extension = base.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    for (const OutputFormat& f : outputFormats)
        if (extension == f.extension) return &f;
    return nullptr;
}

std::string WavHeader(uint32_t rate, uint64_t frames) {
    // The cast wraps silently, hence the caller's limit on frames. One second at 48000 Hz gives
    // 192000 bytes.
    uint32_t dataBytes = (uint32_t)(frames * 4);
    std::string h;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) h += (char)(v >> (8 * i) & 0xff);
    };
    auto put16 = [&](uint32_t v) {
        h += (char)(v & 0xff);
        h += (char)(v >> 8 & 0xff);
    };
    h += "RIFF";
    // Counts all that follows this field: 44 header bytes less the first 8, plus the samples.
    put32(36 + dataBytes);
    h += "WAVEfmt ";
    put32(16);        // fmt chunk size
    put16(1);         // PCM
    put16(2);         // channels
    put32(rate);
    put32(rate * 4);  // bytes per second
    put16(4);         // bytes per frame
    put16(16);        // bits per sample
    h += "data";
    put32(dataBytes);
    return h;
}
