// The offline renderer, `orva render`: runs an instrument, the pages and the
// main loop's key handling with no device and no terminal, block by block,
// exactly as the output stream would carry it, and writes 16-bit stereo WAV,
// FLAC or Ogg Vorbis (offline/render_output.h). Its command line is parsed
// by the program's options table (app/options.h) into a RenderRequest.
//
// Start-up follows the live program's order; the engine runs unthreaded
// (EngineSetThreaded(false)), so every posted event applies at once, in
// order. An event of time T is applied before the first block whose first
// frame F satisfies F >= round(T x rate). Main thread only; not re-entrant.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <optional>

#include "instrument/instrument.h"
#include "instrument/midi_message.h"
#include "offline/score.h"
#include "patch/patch_file.h"

struct RenderSettings {
    uint32_t rate = 48000;   // Hz, renderRateMin..renderRateMax
    uint32_t block = 480;    // frames per RenderStream call, 1..renderBlockMax
    bool hasSeconds = false;
    double seconds = 0.0;    // the render's length when hasSeconds
    std::vector<ScoreEvent> keys;  // typed (down, then up) before time 0
    uint16_t channels = midiAllChannels;  // the MIDI channels played (Instrument::channels)
    MidiSwitches switches;                // pedal, bend range, mod wheel, program change
    std::optional<Patch> patch;  // --patch: applied before the keys
    Patch* keptPatch = nullptr;  // --save-patch: filled with the patch after the keys
    double gainDb = 0.0;         // --gain: the output stage's gain (EffectsSetOutput)
    OutputMeter* meter = nullptr;  // filled with what the output stage met, when given
};

// The range of --gain, in dB.
constexpr double renderGainMin = -60.0;
constexpr double renderGainMax = 60.0;

constexpr uint32_t renderRateMin = 8000;
constexpr uint32_t renderRateMax = 192000;
constexpr uint32_t renderBlockMax = 65536;
// The most frames a WAV file's 32-bit chunk sizes can describe.
constexpr uint64_t renderMaxFrames = (0xffffffffull - 4096) / 4;
// The largest score file read, text or MIDI: far beyond any real piece (a
// MIDI file of 64 MB holds some 10 M notes), small enough that reading one
// from /dev/zero ends with a message instead of exhausting memory.
constexpr size_t scoreMaxBytes = 64u << 20;

// Receives each block after the effects: `frames` interleaved stereo int16
// frames. Returns false to stop the render (a write error).
typedef std::function<bool(const int16_t* samples, uint32_t frames)> RenderSink;

// Frames the render will have: round(length x rate), the length being
// --seconds when given, else the score's own (offline/score.h).
uint64_t RenderFrameCount(const Score& score, const RenderSettings& settings);

// The live program's start-up without device or terminal: the instrument at
// `rate` with effects available, unthreaded, and the console's first screen
// (console/startup.h).
void RenderStartup(Instrument& instrument, uint32_t rate);

// RenderStartup of the instrument, the MIDI channels played and the
// switches, the patch (the pages drawn with its values, as the live program
// draws them on a load), the --keys (then the patch as it stands is kept),
// then the blocks with the score's events, each block handed to `sink`, then
// one frame of the live displays, the spectrum from the rendered output,
// and the status line and the messages due at the render's end as the live
// program shows them (console/status_line.h). Returns false when the sink
// stopped it.
bool RenderScore(Instrument& instrument, const Score& score, const RenderSettings& settings, const RenderSink& sink);

// Reads a score file, a Standard MIDI File when it starts with MThd, else a
// score text, of at most scoreMaxBytes. On failure `error` is the whole
// message for standard error: "PATH:LINE: message" for bad contents (a MIDI
// file gives the byte offset for LINE), "orva render: ..." when the file
// cannot be read or is too large.
bool LoadScore(const std::string& path, Score& score, std::string& error);

// The progress display of a long render on a terminal: nothing for the
// first second, then one line (seconds rendered of seconds to render)
// redrawn at most every 100 ms, erased at the end.
struct RenderProgress {
    uint64_t startMs = 0;  // the render's start on a millisecond clock
    uint64_t nextMs = 0;   // the earliest time of the next drawing
    bool shown = false;    // a line is on the terminal
};
constexpr uint64_t progressDelayMs = 1000;
constexpr uint64_t progressPeriodMs = 100;

// What to write to the terminal at `nowMs` with `done` of `total` frames
// rendered: empty when nothing is due.
std::string ProgressUpdate(RenderProgress& progress, uint64_t nowMs, uint64_t done, uint64_t total, uint32_t rate);
// What erases the line: empty when none was drawn. Clears `shown`.
std::string ProgressErase(RenderProgress& progress);

// What `orva render` was asked for on its command line (app/options.h
// parses it): the paths as given, empty when not given.
struct RenderRequest {
    std::string score;      // SCORE: a score text or a Standard MIDI File
    std::string out;        // -o: the sound file; its extension picks the format
    std::string screen;     // --screen
    std::string log;        // --log
    std::string patch;      // --patch FILE|NAME
    std::string savePatch;  // --save-patch
    std::string keys;       // --keys, key names between spaces
    RenderSettings settings;  // rate, block, seconds, channels, switches
};

// The line a render that clipped ends with: how many samples met full
// scale, the peak, and the --gain (to 0.1 dB, down) that would have kept
// them below it. Empty when none did.
std::string ClipReport(const OutputMeter& meter, double gainDb);

// Renders a request in its steps: the output format, the keys, every output
// checked before anything is read or made (base/safe_file.h), the patches,
// the score and the length, then the outputs opened, the sound rendered
// into them, the screen and the patch written, and all of it committed.
// Quiet: diagnostics go only to the log; only a render that clipped says so
// on standard error (ClipReport). Returns the exit status: 0, or 2 with a
// message on standard error and no output file.
int RenderRequested(const RenderRequest& request);
