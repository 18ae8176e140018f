// The LV2 plugin's ports, shared by the plugin, the program that writes its
// turtle files and the tests: a MIDI input (which takes the file
// parameter's patch messages too), two audio outputs, the player's three
// MIDI switches, then one control input per row of the parameter table, in
// the table's order. The switches come before the table, so rows added to
// it move no port but those after them.
//
// A control port carries a parameter in the unit its page row shows: a
// choice as its index, a switch as 0 or 1, a number as stored times the
// row's scale (percent for fractions and gains, semitones for octaves,
// seconds as seconds). The LFO rate is the stored exponent, octaves above
// 1 Hz, which a host can sweep evenly.
#pragma once

#include <cmath>
#include <cstdint>

#include "patch/params.h"

constexpr uint32_t portMidiIn = 0;
constexpr uint32_t portLeftOut = 1;
constexpr uint32_t portRightOut = 2;
// The player's MIDI switches (MidiSwitches, instrument/midi_message.h) as a
// DAW user expects them: the sustain pedal on, the bend range 1..24
// semitones (RPN 0 changes it as it does with --bend-range), the mod wheel
// off or on the LFO depths.
constexpr uint32_t portFirstSwitch = 3;
constexpr int switchSustainPedal = 0;  // of switchPorts, port portFirstSwitch + it
constexpr int switchBendRange = 1;
constexpr int switchModWheel = 2;
constexpr int switchPortCount = 3;
constexpr uint32_t portFirstParam = portFirstSwitch + switchPortCount;
constexpr uint32_t portCount = portFirstParam + paramCount;

struct SwitchPortDesc {
    const char* symbol;
    const char* name;
    float lo, hi, defaultValue;
    const char* const* choices;  // an enumeration's labels, lo..hi, or null
};
inline constexpr const char* modWheelChoices[] = {"Off", "LFO Depth"};
inline constexpr SwitchPortDesc switchPorts[switchPortCount] = {
    {"sustain_pedal", "Sustain Pedal", 0.0f, 1.0f, 1.0f, nullptr},
    {"bend_range", "Bend Range", 1.0f, 24.0f, 2.0f, nullptr},
    {"mod_wheel", "Mod Wheel", 0.0f, 1.0f, 0.0f, modWheelChoices},
};

constexpr const char* orvaPluginUri = "urn:orva:synth";
// The state's one key: the patch as patch file text (patch/patch_file.h).
constexpr const char* orvaPatchStateKey = "urn:orva:synth#patch";
// The file parameter (patch:writable, an atom:Path): a patch file to load.
constexpr const char* orvaPatchFileUri = "urn:orva:synth#patchFile";
// The presets' URIs: a factory patch's, a user's patch's (the bundle
// scripts/install-lv2 writes of the user's library), then a slug of the
// name: "acid-bass" (lower-case letters, digits and single dashes).
constexpr const char* orvaFactoryPresetPrefix = "urn:orva:synth:preset:";
constexpr const char* orvaUserPresetPrefix = "urn:orva:synth:user:";
// A category's bank: "urn:orva:synth:bank:bass".
constexpr const char* orvaBankPrefix = "urn:orva:synth:bank:";

inline float PortFromStored(const ParamDesc& p, float stored) {
    if (p.kind != ParamKind::Number) return stored;
    return (float)((double)stored * p.scale);
}

// The port's range in port units.
inline void PortRange(const ParamDesc& p, float& lo, float& hi) {
    switch (p.kind) {
    case ParamKind::Switch: lo = 0.0f, hi = 1.0f; return;
    case ParamKind::Choice: lo = 0.0f, hi = (float)(p.choiceCount - 1); return;
    case ParamKind::Number: break;
    }
    lo = PortFromStored(p, p.lo);
    hi = PortFromStored(p, p.hi);
}

// The stored value a port value asks for, within the row's range (a choice
// the nearest index, a switch on above 0, as LV2 toggles are). False for a
// value that is no number.
inline bool StoredFromPort(const ParamDesc& p, float value, float& stored) {
    if (std::isnan(value)) return false;
    switch (p.kind) {
    case ParamKind::Switch: stored = value > 0.0f ? 1.0f : 0.0f; return true;
    case ParamKind::Choice: {
        float i = std::nearbyint(value);
        stored = i < 0.0f ? 0.0f : i > (float)(p.choiceCount - 1) ? (float)(p.choiceCount - 1) : i;
        return true;
    }
    case ParamKind::Number: break;
    }
    float v = (float)((double)value / p.scale);
    if (v < p.lo) v = p.lo;
    if (v > p.hi) v = p.hi;
    stored = v;
    return true;
}

// "osc1.wave" as an LV2 symbol: "osc1_wave".
inline void PortSymbol(const ParamDesc& p, char* out, int size) {
    int i = 0;
    for (const char* c = p.name; *c && i < size - 1; c++) out[i++] = *c == '.' ? '_' : *c;
    out[i] = 0;
}
