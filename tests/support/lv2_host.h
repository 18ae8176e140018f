// A small LV2 host on lilv for the plugin's tests and benchmark: loads the
// build's orva.lv2 (and nothing else), instantiates the instrument at a rate,
// connects every port (the controls at their defaults as the bundle states
// them) and runs blocks with MIDI events at frame offsets.
#pragma once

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

    // One run() of `frames`, events in order of their frames.
    void Run(uint32_t frames, const std::vector<Lv2Midi>& events);
    const float* Left() const { return left.data(); }
    const float* Right() const { return right.data(); }

private:
    // A port value a state gives, as a float, double or integer atom.
    void SetPort(const char* symbol, const void* value, uint32_t size, uint32_t type);
    LilvInstanceImpl* instance = nullptr;
    std::vector<float> controls = std::vector<float>(paramCount);
    std::vector<float> defaults, minimums, maximums;
    std::vector<float> left, right;
    std::vector<uint64_t> atoms;  // the MIDI input's sequence, 8-byte aligned
};
