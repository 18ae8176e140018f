// A small LV2 host on lilv for the plugin's tests and benchmark: loads the
// build's orva.lv2 (and nothing else), instantiates the instrument at a rate,
// connects every port (the controls at their defaults as the bundle states
// them) and runs blocks with MIDI events at frame offsets. Its worker does
// the plugin's work right after the run that scheduled it, on the same
// thread, and hands the responses back before the next run; its log keeps
// the messages.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/worker/worker.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/ports.h"

struct LilvWorldImpl;
struct LilvInstanceImpl;

// One MIDI message at a frame offset within a block.
struct Lv2Midi {
    uint32_t frame;
    uint8_t bytes[3];
    uint8_t size;
};

// The bundle's directory, as built.
std::string Lv2BundleDir();

// A preset of a bundle: its URI, its label and its state as Turtle text
// (for Lv2Instance::RestoreState).
struct Lv2Preset {
    std::string uri, label, state;
};

class Lv2Instance {
public:
    // Instantiates at `rate` Hz for blocks of up to `maxBlock` frames.
    Lv2Instance(double rate, uint32_t maxBlock);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // False when the plugin was not found or refused to instantiate.
    bool Ok() const { return instance != nullptr; }

    // The control port of a parameter, in port units (plugin/ports.h).
    float& Control(int param) { return controls[param]; }
    // A MIDI switch's port, 0 .. switchPortCount - 1 (plugin/ports.h).
    float& Switch(int k) { return switches[k]; }
    // The default the bundle gives a port, its minimum and maximum.
    void PortRangeOf(uint32_t port, float& def, float& lo, float& hi) const;

    // Deactivates and activates the instance, as a host does when it stops
    // and restarts processing.
    void Reactivate();

    // The state a host saves (the ports' values and the plugin's own) as
    // Turtle text; a state of that text restored, ports too. Restore
    // returns false for text that is no state of this plugin.
    std::string SaveState();
    bool RestoreState(const std::string& turtle);
    // The bundle's presets by label; a preset restored as a host loads it.
    static std::vector<std::string> PresetLabels();
    bool LoadPreset(const std::string& label);
    // The presets of another bundle (a folder), read in a world of its own.
    static std::vector<Lv2Preset> BundlePresets(const std::string& dir);

    // The file parameter set, as a host's file chooser sets it: a patch:Set
    // in the next run, after its MIDI events.
    void SetPatchFile(const std::string& path);
    // What the plugin wrote to the host's log.
    const std::vector<std::string>& LogLines() const { return logLines; }

    // One run() of `frames`, events in order of their frames.
    void Run(uint32_t frames, const std::vector<Lv2Midi>& events);
    const float* Left() const { return left.data(); }
    const float* Right() const { return right.data(); }

private:
    // A port value a state gives, as a float, double or integer atom.
    void SetPort(const char* symbol, const void* value, uint32_t size, uint32_t type);
    void Work();
    static int LogLine(void* handle, uint32_t type, const char* format, va_list args);
    static int LogPrintf(void* handle, uint32_t type, const char* format, ...);
    LilvInstanceImpl* instance = nullptr;
    std::vector<float> controls = std::vector<float>(paramCount);
    std::vector<float> switches = std::vector<float>(switchPortCount);
    std::string patchFile;  // to send with the next run
    std::vector<std::string> workQueue, responses, logLines;
    LV2_Worker_Schedule schedule = {};
    LV2_Log_Log log = {};
    LV2_Feature scheduleFeature = {}, logFeature = {};
    const LV2_Feature* instanceFeatures[4] = {};
    std::vector<float> defaults, minimums, maximums;
    std::vector<float> left, right;
    std::vector<uint64_t> atoms;  // the MIDI input's sequence, 8-byte aligned
};
