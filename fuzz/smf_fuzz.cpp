// Fuzz target: the Standard MIDI File reader. Any bytes are a file; a read
// either fails with an offset inside the file and a message, or gives
// channel messages in time order that end no later than the file does, each
// a status byte 80..EF with data bytes 00..7F.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "offline/smf.h"

static void Check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Score score;
    ScoreError error;
    bool isSmf = IsSmf(data, size);
    if (!ReadSmf(data, size, score, error)) {
        Check(error.line >= 0 && (size_t)error.line <= size);
        Check(!error.message.empty());
        return 0;
    }
    Check(isSmf);
    double previous = 0.0;
    for (const ScoreEvent& e : score.events) {
        Check(e.kind == ScoreEventKind::Midi);
        Check(e.time >= previous && e.time <= scoreMaxTime);
        previous = e.time;
        uint32_t status = e.message & 0xffu;
        Check(status >= 0x80u && status < 0xf0u);
        Check((e.message & 0xff808000u) == 0);
        // Program change and channel pressure carry one data byte.
        if ((status & 0xe0u) == 0xc0u) Check((e.message >> 16) == 0);
    }
    Check(score.lastTime >= previous && score.lastTime <= scoreMaxTime);
    Check(!score.hasEnd);
    return 0;
}
