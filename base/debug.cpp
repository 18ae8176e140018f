#include "base/debug.h"

#include "base/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

static std::mutex sinkMutex;
static FILE* sinkFile = nullptr;
static std::string* sinkCapture = nullptr;

// The bound, all under sinkMutex: the second being counted, the lines
// written in it and those left out.
static int64_t logTimeMs = -1;
static int64_t windowSecond = INT64_MIN;
static int windowLines = 0;
static uint64_t unlogged = 0;

static void Write(const std::string& line) {
    if (sinkCapture) *sinkCapture += line;
    if (sinkFile) {
        std::fputs(line.c_str(), sinkFile);
        std::fflush(sinkFile);
    }
}

// Says how many lines the last second left out, and starts counting anew.
static void EndWindow() {
    if (unlogged > 0) {
        char text[120];
        std::snprintf(text, sizeof text, "log: %llu lines not logged (more than %d in one second)\n",
                      (unsigned long long)unlogged, debugLinesPerSecond);
        Write(text);
    }
    unlogged = 0;
    windowLines = 0;
    windowSecond = INT64_MIN;
}

// True when the line may be written; counts it either way.
static bool TakeLine() {
    int64_t ms = logTimeMs;
    if (ms < 0)
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                 .count();
    int64_t second = ms / 1000;
    if (second != windowSecond) {
        EndWindow();
        windowSecond = second;
    }
    if (windowLines >= debugLinesPerSecond) {
        unlogged++;
        return false;
    }
    windowLines++;
    return true;
}

void DebugSetSink(FILE* sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    EndWindow();
    sinkFile = sink;
}

void DebugSetCapture(std::string* capture) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    EndWindow();
    sinkCapture = capture;
}

std::string EscapeControls(std::string_view text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* p = (const unsigned char*)text.data();
    const unsigned char* end = p + text.size();
    auto escape = [&](unsigned char b) {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\x%02x", b);
        out += esc;
    };
    while (p < end) {
        size_t n = Utf8SequenceLength(text, (size_t)(p - (const unsigned char*)text.data()));
        bool lineBreak = *p == '\n' || *p == '\r' || *p == '\t';
        bool control = n == 1 ? (*p < 0x20 && !(keepLineBreaks && lineBreak)) || *p == 0x7f
                              : n == 2 && p[0] == 0xc2 && p[1] < 0xa0;  // U+0080..U+009F
        if (n == 0) {
            escape(*p++);
        } else if (control) {
            for (size_t i = 0; i < n; i++) escape(*p++);
        } else {
            out.append((const char*)p, n);
            p += n;
        }
    }
    return out;
}

void DebugSetLogTime(int64_t ms) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if ((ms < 0) != (logTimeMs < 0)) EndWindow();  // another clock: its seconds are other seconds
    logTimeMs = ms < 0 ? -1 : ms;
}

void DebugPrint(const char* text) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if ((!sinkFile && !sinkCapture) || !TakeLine()) return;
    Write(EscapeControls(text, true));
}

void DebugPrintf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugPrint(text);
}

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved = dup(2);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 2);
        close(null);
    }
}

QuietStderr::~QuietStderr() {
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
}
