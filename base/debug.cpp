#include "base/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>

static std::mutex sinkMutex;
static FILE* sinkFile = nullptr;
static std::string* sinkCapture = nullptr;

void DebugSetSink(FILE* sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sinkFile = sink;
}

void DebugSetCapture(std::string* capture) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    sinkCapture = capture;
}

void DebugPrint(const char* text) {
    std::string line;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        if ((*p < 0x20 && *p != '\n' && *p != '\r' && *p != '\t') || *p == 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", *p);
            line += esc;
        } else {
            line += (char)*p;
        }
    }
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (sinkCapture) *sinkCapture += line;
    if (sinkFile) {
        std::fputs(line.c_str(), sinkFile);
        std::fflush(sinkFile);
    }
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
