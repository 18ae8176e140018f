// Writes the LV2 bundle's turtle files, manifest.ttl and orva.ttl, from the
// parameter table, so the ports a host sees never drift from it: one control
// port per row, named and ranged as its page row shows it, defaulting to the
// start-up patch.
//
//   orva_lv2_ttl DIR BINARY   (BINARY: the plugin's file name within DIR)
#include <cstdio>
#include <cstring>
#include <string>

#include "patch/factory_patches.h"
#include "patch/params.h"
#include "patch/patch_file.h"
#include "base/text.h"
#include "engine/synth.h"
#include "plugin/ports.h"

namespace {

// A label of the pages (code page 437) as UTF-8, escaped for a turtle string.
std::string Utf8Label(const char* text) {
    std::string out;
    for (char c : Cp437ToUtf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

// "Osc 1 Width", "Filter Cutoff ENV", "FX Chorus", "FX Echo Feedback": the
// page (and an effect's setting its effect), then the row's own label (a
// switch's label, the text of a number's row before its value, the last
// word of the name for a choice or a title's switch).
std::string PortName(const ParamDesc& p) {
    static const char* const pageNames[] = {"Osc 1", "Osc 2", "LFO", "Filter", "Amp", "FX", "Voice"};
    static_assert(sizeof pageNames / sizeof pageNames[0] == allPageCount, "a name per page");
    std::string page = p.page >= 0 ? pageNames[p.page] : "";
    if (p.effect >= 0) page += std::string(" ") + EffectName(p.effect);
    std::string own;
    if (p.title) {
        own = "On";
    } else if (p.label) {
        // Not the key that switches it ("F12 Antialias:").
        own = p.label;
        if (own.size() > 1 && own[0] == 'F' && own[1] >= '0' && own[1] <= '9') own.erase(0, own.find(' ') + 1);
    } else if (p.format) {
        const char* colon = std::strchr(p.format, ':');
        const char* percent = std::strchr(p.format, '%');
        if (colon && (!percent || colon < percent)) own.assign(p.format, colon);
    }
    if (own.empty()) {
        const char* dot = std::strrchr(p.name, '.');
        own = dot ? dot + 1 : p.name;
        own[0] = (char)(own[0] - 'a' + 'A');
    }
    if (!own.empty() && own.back() == ':') own.pop_back();
    own = Utf8Label(Trimmed(own).c_str());
    return page.empty() ? own : page + " " + own;
}

const char* UnitOf(const ParamDesc& p) {
    if (p.kind != ParamKind::Number) return nullptr;
    if (p.shownUnit) {
        static const struct { const char* shown; const char* unit; } units[] = {
            {"%", "units:pc"}, {"ms", "units:ms"}, {"dB", "units:db"}, {"Hz", "units:hz"},
            {"semitones", "units:semitone12TET"}, {"cents", "units:cent"}};
        for (const auto& u : units)
            if (std::strcmp(p.shownUnit, u.shown) == 0) return u.unit;
        return nullptr;  // millibels: no LV2 unit
    }
    if (p.scale == 100.0) return "units:pc";
    if (p.scale == 12.0) return "units:semitone12TET";
    if (std::strcmp(p.unit, "seconds") == 0) return "units:s";
    if (std::strncmp(p.unit, "octaves", 7) == 0) return "units:oct";
    return nullptr;
}

// A float as turtle reads it back to the same float.
std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", (double)v);
    std::string s = text;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    if (s.find_first_of("eE") != std::string::npos && s.find('.') == std::string::npos)
        s.insert(s.find_first_of("eE"), ".0");
    return s;
}

// A text as a turtle string.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + "\"";
}

// "Acid Bass" as the preset's URI: letters and digits kept, anything else
// percent-encoded.
std::string PresetUri(const char* name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = std::string("<") + orvaPluginUri + ":preset:";
    for (const unsigned char* c = (const unsigned char*)name; *c; c++) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_')
            uri += (char)*c;
        else
            uri += '%', uri += hex[*c >> 4], uri += hex[*c & 15];
    }
    return uri + ">";
}

bool Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orva_lv2_ttl DIR BINARY\n");
        return 2;
    }
    std::string dir = argv[1], binary = argv[2];
    std::string uri = std::string("<") + orvaPluginUri + ">";

    std::string manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n" +
        uri + "\n    a lv2:Plugin ;\n    lv2:binary <" + binary + "> ;\n    rdfs:seeAlso <orva.ttl> .\n";

    static Synth synth;
    EngineStartup(synth);

    std::string ttl =
        "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n" +
        uri +
        "\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n"
        "    doap:name \"ORVA\" ;\n"
        "    rdfs:comment \"A polyphonic virtual-analog synthesizer: two oscillators with sub-oscillators, "
        "a ladder filter, two envelopes, an LFO and nine effects.\" ;\n"
        "    lv2:requiredFeature urid:map ;\n"
        "    lv2:optionalFeature lv2:hardRTCapable ;\n"
        "    lv2:port [\n"
        "        a lv2:InputPort, atom:AtomPort ;\n"
        "        atom:bufferType atom:Sequence ;\n"
        "        atom:supports midi:MidiEvent ;\n"
        "        lv2:designation lv2:control ;\n"
        "        lv2:index " + std::to_string(portMidiIn) + " ;\n"
        "        lv2:symbol \"midi_in\" ;\n"
        "        lv2:name \"MIDI In\"\n"
        "    ] , [\n"
        "        a lv2:OutputPort, lv2:AudioPort ;\n"
        "        lv2:index " + std::to_string(portLeftOut) + " ;\n"
        "        lv2:symbol \"out_left\" ;\n"
        "        lv2:name \"Left\"\n"
        "    ] , [\n"
        "        a lv2:OutputPort, lv2:AudioPort ;\n"
        "        lv2:index " + std::to_string(portRightOut) + " ;\n"
        "        lv2:symbol \"out_right\" ;\n"
        "        lv2:name \"Right\"\n"
        "    ]";

    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        char symbol[64];
        PortSymbol(p, symbol, sizeof symbol);
        float lo, hi;
        PortRange(p, lo, hi);
        ttl += " , [\n        a lv2:InputPort, lv2:ControlPort ;\n";
        ttl += "        lv2:index " + std::to_string(portFirstParam + i) + " ;\n";
        ttl += std::string("        lv2:symbol \"") + symbol + "\" ;\n";
        ttl += "        lv2:name \"" + PortName(p) + "\" ;\n";
        ttl += "        lv2:default " + Number(PortFromStored(p, p.get(synth))) + " ;\n";
        ttl += "        lv2:minimum " + Number(lo) + " ;\n";
        ttl += "        lv2:maximum " + Number(hi);
        if (p.kind == ParamKind::Switch) {
            ttl += " ;\n        lv2:portProperty lv2:toggled";
        } else if (p.kind == ParamKind::Choice) {
            ttl += " ;\n        lv2:portProperty lv2:integer, lv2:enumeration";
            for (int c = 0; c < p.choiceCount; c++) {
                ttl += std::string(c == 0 ? " ;\n        lv2:scalePoint " : " , ") + "[ rdfs:label \"" +
                       Utf8Label(Trimmed(ParamChoiceText(p, c)).c_str()) + "\" ; rdf:value " + Number((float)c) +
                       " ]";
            }
        } else {
            if (p.whole) ttl += " ;\n        lv2:portProperty lv2:integer";
            if (const char* unit = UnitOf(p)) ttl += std::string(" ;\n        units:unit ") + unit;
        }
        ttl += "\n    ]";
    }
    ttl += " .\n\n<" + std::string(orvaPatchStateKey) +
           ">\n    a rdf:Property ;\n    rdfs:label \"Patch\" ;\n"
           "    rdfs:comment \"The patch as the text of an ORVA patch file.\" ;\n    rdfs:range atom:String .\n";

    // The factory patches as presets: the ports' values for hosts that set
    // only those, and the patch text as the state.
    std::string presets =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
    manifest += "\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    for (int k = 0; k < factoryPatchCount; k++) {
        const FactoryPatch& f = factoryPatches[k];
        Patch patch;
        std::string error;
        if (!PatchRead(f.text, f.name, patch, error)) {
            std::fprintf(stderr, "orva_lv2_ttl: %s\n", error.c_str());
            return 1;
        }
        std::string preset = PresetUri(f.name);
        manifest += "\n" + preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + uri +
                    " ;\n    rdfs:seeAlso <presets.ttl> .\n";
        presets += "\n" + preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + uri + " ;\n    rdfs:label " +
                   Quoted(patch.name) + " ;\n";
        if (!patch.description.empty()) presets += "    rdfs:comment " + Quoted(patch.description) + " ;\n";
        presets += "    lv2:port";
        bool first = true;
        for (int i = 0; i < paramCount; i++) {
            if (!IsPatchParam(params[i])) continue;
            char symbol[64];
            PortSymbol(params[i], symbol, sizeof symbol);
            presets += std::string(first ? " " : " ,\n        ") + "[ lv2:symbol \"" + symbol + "\" ; pset:value " +
                       Number(PortFromStored(params[i], patch.values[i])) + " ]";
            first = false;
        }
        presets += " ;\n    state:state [ <" + std::string(orvaPatchStateKey) + "> " + Quoted(f.text) + " ] .\n";
    }

    if (!Write(dir + "/manifest.ttl", manifest) || !Write(dir + "/orva.ttl", ttl) ||
        !Write(dir + "/presets.ttl", presets)) {
        std::perror(("orva_lv2_ttl: " + dir).c_str());
        return 1;
    }
    return 0;
}
