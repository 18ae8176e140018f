// Writes the LV2 bundle's turtle files, manifest.ttl, orva.ttl and
// presets.ttl, from the parameter table and the factory patches, so the
// ports a host sees never drift from the pages: one control port per row,
// named, grouped, ranged and given units as its page shows it, defaulting
// to the start-up patch. With --user-presets it writes instead a bundle of
// the user's library (patch/library.h) as presets of the plugin, for
// scripts/install-lv2 to put beside it.
//
//   orva_lv2_ttl DIR BINARY             (BINARY: the plugin's file name within DIR)
//   orva_lv2_ttl --user-presets DIR
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "patch/factory_patches.h"
#include "patch/library.h"
#include "patch/params.h"
#include "patch/patch_file.h"
#include "base/text.h"
#include "plugin/ports.h"

#ifndef ORVA_VERSION_MINOR
#error "the build gives the project's version"
#endif

namespace {

// The first line of a user presets bundle's manifest: what marks the folder
// as ORVA's, so scripts/install-lv2 replaces it and nothing else.
constexpr const char* userBundleMark = "# ORVA's user patches as LV2 presets (scripts/install-lv2)";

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

// A page as a host names it: the pages' own short names spelled out, a page
// the table gains later by its own name.
std::string PageTitle(int page) {
    static const struct { const char* page; const char* title; } titles[] = {
        {"OSC1", "Osc 1"}, {"OSC2", "Osc 2"}, {"FLT", "Filter"}, {"AMP", "Amp"}, {"VOICE", "Voice"}};
    for (const auto& t : titles)
        if (std::strcmp(pageNames[page], t.page) == 0) return t.title;
    return pageNames[page];
}

// "Osc 1 Width", "Filter Cutoff ENV", "FX Chorus", "FX Echo Feedback": the
// page (and an effect's setting its effect), then the row's own label (a
// switch's label, the text of a number's row before its value, the last
// word of the name for a choice or a title's switch).
std::string PortName(const ParamDesc& p) {
    std::string page = p.page >= 0 ? PageTitle(p.page) : "";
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

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// The port groups, by page: a page's rows, each effect's settings a group
// within the FX page's, the rows of no page the player's (the antialias
// switch, with the MIDI switches) or the output's.
struct Group {
    std::string symbol, name, parent;
};

Group GroupOf(const ParamDesc& p) {
    if (p.page < 0) return p.player ? Group{"player", "Player", ""} : Group{"output", "Output", ""};
    std::string page = Lower(pageNames[p.page]);
    if (p.effect < 0) return {page, PageTitle(p.page), ""};
    return {page + "_" + Lower(EffectName(p.effect)), PageTitle(p.page) + " " + EffectName(p.effect), page};
}

std::string GroupUri(const std::string& symbol) { return std::string("<") + orvaPluginUri + "#group_" + symbol + ">"; }

// The row's conversion without its width and flags ("%.0f" of
// "Room:     %6.0fmB"), for a unit's rendering.
std::string Conversion(const ParamDesc& p) {
    const char* c = p.format ? std::strchr(p.format, '%') : nullptr;
    while (c && c[1] == '%') c = std::strchr(c + 2, '%');
    if (!c) return "%f";
    const char* dot = c + 1;
    while (*dot && std::strchr("+- #0123456789", *dot)) dot++;
    if (*dot != '.') return "%f";
    std::string precision = ".";
    for (const char* d = dot + 1; *d >= '0' && *d <= '9'; d++) precision += *d;
    return "%" + precision + "f";
}

// The port's unit: LV2's own where there is one, else one of its own (the
// millibels), else none (a ratio).
std::string UnitOf(const ParamDesc& p) {
    if (p.kind != ParamKind::Number) return "";
    if (p.shownUnit) {
        static const struct { const char* shown; const char* unit; } units[] = {
            {"%", "units:pc"}, {"ms", "units:ms"}, {"dB", "units:db"}, {"Hz", "units:hz"},
            {"semitones", "units:semitone12TET"}, {"cents", "units:cent"}};
        for (const auto& u : units)
            if (std::strcmp(p.shownUnit, u.shown) == 0) return u.unit;
        return std::string("[\n            a units:Unit ;\n            rdfs:label \"") + p.unit +
               "\" ;\n            units:symbol \"" + p.shownUnit + "\" ;\n            units:render \"" +
               Conversion(p) + " " + p.shownUnit + "\"\n        ]";
    }
    if (p.scale == 100.0) return "units:pc";
    if (p.scale == 12.0) return "units:semitone12TET";
    if (std::strcmp(p.unit, "seconds") == 0) return "units:s";
    if (std::strncmp(p.unit, "octaves", 7) == 0) return "units:oct";
    return "";
}

// A number whose range is positive and spans a decade or more (rates,
// times, ratios) slides evenly on a logarithmic scale; octaves and
// semitones are one already. LV2 needs the minimum above 0 for it, so the
// times that start at 0 (the envelopes) stay linear.
bool Logarithmic(const ParamDesc& p) {
    if (p.kind != ParamKind::Number || !(p.lo > 0.0f) || p.hi < 10.0f * p.lo) return false;
    std::string unit = UnitOf(p);
    return unit != "units:semitone12TET" && unit != "units:oct";
}

bool Whole(float v) { return std::nearbyint(v) == v; }

// A number the keys step in whole units (hertz, millibels) between whole
// ends, from a whole default.
bool Integral(const ParamDesc& p) {
    return p.kind == ParamKind::Number && p.steps && p.steps->unitsPerWhole == 1.0f && p.steps->unit == 1.0f &&
           p.scale == 1.0 && Whole(p.lo) && Whole(p.hi) && Whole(p.defaultValue);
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

// "Acid Bass" as a preset's URI: "urn:orva:synth:preset:acid-bass", letters
// in lower case, digits, every run of anything else one dash, none at the
// ends; a slug taken already gets "-2", "-3"... (names that differ only in
// case or punctuation). Hosts that type URIs (jalv's console) take it as it
// is, with nothing to escape.
std::string PresetUri(const char* prefix, const std::string& name, std::set<std::string>& taken) {
    std::string slug;
    bool dash = false;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (dash && !slug.empty()) slug += '-';
            slug += (char)c;
            dash = false;
        } else {
            dash = true;
        }
    }
    if (slug.empty()) slug = "patch";
    std::string unique = slug;
    for (int n = 2; !taken.insert(unique).second; n++) unique = slug + "-" + std::to_string(n);
    return std::string("<") + prefix + unique + ">";
}

const char* const presetsPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

// One preset of a patch, for manifest.ttl and presets.ttl: the ports'
// values for hosts that set only those, and the patch text as the state.
void AddPreset(const std::string& preset, const std::string& label, const Patch& patch, const std::string& text,
               std::string& manifest, std::string& presets, std::string& banks) {
    std::string plugin = std::string("<") + orvaPluginUri + ">";
    manifest += "\n" + preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + plugin +
                " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    presets += "\n" + preset + "\n    a pset:Preset ;\n    lv2:appliesTo " + plugin + " ;\n    rdfs:label " +
               Quoted(label) + " ;\n";
    if (!patch.description.empty()) presets += "    rdfs:comment " + Quoted(patch.description) + " ;\n";
    // Hosts that show banks file the preset under its category; each bank
    // is declared once, after the presets.
    if (!patch.category.empty()) {
        std::set<std::string> none;
        std::string bank = PresetUri(orvaBankPrefix, patch.category, none);
        presets += "    pset:bank " + bank + " ;\n";
        if (banks.find("\n" + bank + "\n") == std::string::npos)
            banks += "\n" + bank + "\n    a pset:Bank ;\n    rdfs:label " + Quoted(patch.category) + " .\n";
    }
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
    presets += " ;\n    state:state [ <" + std::string(orvaPatchStateKey) + "> " + Quoted(text) + " ] .\n";
}

bool Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// One control port of orva.ttl, after its index and symbol.
std::string ControlPort(uint32_t index, const char* symbol, const std::string& name, const std::string& group,
                        float def, float lo, float hi) {
    std::string ttl = " , [\n        a lv2:InputPort, lv2:ControlPort ;\n";
    ttl += "        lv2:index " + std::to_string(index) + " ;\n";
    ttl += std::string("        lv2:symbol \"") + symbol + "\" ;\n";
    ttl += "        lv2:name \"" + name + "\" ;\n";
    ttl += "        pg:group " + GroupUri(group) + " ;\n";
    ttl += "        lv2:default " + Number(def) + " ;\n";
    ttl += "        lv2:minimum " + Number(lo) + " ;\n";
    ttl += "        lv2:maximum " + Number(hi);
    return ttl;
}

std::string ScalePoints(int count, const std::vector<std::string>& labels) {
    std::string ttl;
    for (int c = 0; c < count; c++)
        ttl += std::string(c == 0 ? " ;\n        lv2:scalePoint " : " , ") + "[ rdfs:label \"" + labels[c] +
               "\" ; rdf:value " + Number((float)c) + " ]";
    return ttl;
}

int WritePluginBundle(const std::string& dir, const std::string& binary) {
    std::string uri = std::string("<") + orvaPluginUri + ">";
    std::string manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n" +
        uri + "\n    a lv2:Plugin ;\n    lv2:binary <" + binary + "> ;\n    rdfs:seeAlso <orva.ttl> .\n";

    // No doap:license: the project has chosen none yet (COPYRIGHT), and a
    // host would take one named here as granted.
    std::string ttl =
        "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
        "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
        "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
        "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
        "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n"
        "<" + std::string(orvaPatchFileUri) + ">\n"
        "    a lv2:Parameter ;\n"
        "    rdfs:label \"Patch File\" ;\n"
        "    rdfs:comment \"An ORVA patch file (.orvapatch) to play.\" ;\n"
        "    rdfs:range atom:Path .\n\n" +
        uri +
        "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
        "    doap:name \"ORVA\" ;\n"
        "    doap:maintainer [ foaf:name \"The authors of ORVA\" ] ;\n"
        "    lv2:minorVersion " + std::to_string(ORVA_VERSION_MINOR) + " ;\n"
        "    lv2:microVersion " + std::to_string(ORVA_VERSION_MICRO) + " ;\n"
        "    rdfs:comment \"A polyphonic virtual-analog synthesizer: two oscillators with sub-oscillators, "
        "a ladder filter, two envelopes, an LFO and nine effects.\" ;\n"
        "    lv2:requiredFeature urid:map ;\n"
        "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, log:log ;\n"
        "    lv2:extensionData state:interface, work:interface ;\n"
        "    patch:writable <" + std::string(orvaPatchFileUri) + "> ;\n"
        "    lv2:port [\n"
        "        a lv2:InputPort, atom:AtomPort ;\n"
        "        atom:bufferType atom:Sequence ;\n"
        "        atom:supports midi:MidiEvent, patch:Message ;\n"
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

    std::vector<Group> groups = {{"player", "Player", ""}};
    auto useGroup = [&](const Group& g) {
        for (const Group& known : groups)
            if (known.symbol == g.symbol) return;
        groups.push_back(g);
    };

    for (int k = 0; k < switchPortCount; k++) {
        const SwitchPortDesc& s = switchPorts[k];
        ttl += ControlPort(portFirstSwitch + k, s.symbol, s.name, "player", s.defaultValue, s.lo, s.hi);
        if (s.choices) {
            ttl += " ;\n        lv2:portProperty lv2:integer, lv2:enumeration";
            ttl += ScalePoints((int)(s.hi - s.lo) + 1, std::vector<std::string>(s.choices, s.choices + (int)s.hi + 1));
        } else if (s.lo == 0.0f && s.hi == 1.0f) {
            ttl += " ;\n        lv2:portProperty lv2:toggled";
        } else {
            ttl += " ;\n        lv2:portProperty lv2:integer ;\n        units:unit units:semitone12TET";
        }
        ttl += "\n    ]";
    }

    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        char symbol[64];
        PortSymbol(p, symbol, sizeof symbol);
        float lo, hi;
        PortRange(p, lo, hi);
        Group group = GroupOf(p);
        if (!group.parent.empty()) useGroup({group.parent, PageTitle(p.page), ""});
        useGroup(group);
        ttl += ControlPort(portFirstParam + i, symbol, PortName(p), group.symbol, PortFromStored(p, p.defaultValue),
                           lo, hi);
        if (p.kind == ParamKind::Switch) {
            ttl += " ;\n        lv2:portProperty lv2:toggled";
        } else if (p.kind == ParamKind::Choice) {
            ttl += " ;\n        lv2:portProperty lv2:integer, lv2:enumeration";
            std::vector<std::string> labels;
            for (int c = 0; c < p.choiceCount; c++) labels.push_back(Utf8Label(Trimmed(ParamChoiceText(p, c)).c_str()));
            ttl += ScalePoints(p.choiceCount, labels);
        } else {
            if (Logarithmic(p) && Integral(p)) ttl += " ;\n        lv2:portProperty pprops:logarithmic, lv2:integer";
            else if (Logarithmic(p)) ttl += " ;\n        lv2:portProperty pprops:logarithmic";
            else if (Integral(p)) ttl += " ;\n        lv2:portProperty lv2:integer";
            std::string unit = UnitOf(p);
            if (!unit.empty()) ttl += " ;\n        units:unit " + unit;
        }
        ttl += "\n    ]";
    }
    ttl += " .\n";
    for (const Group& g : groups) {
        ttl += "\n" + GroupUri(g.symbol) + "\n    a pg:Group ;\n    lv2:symbol \"" + g.symbol +
               "\" ;\n    lv2:name \"" + g.name + "\"";
        if (!g.parent.empty()) ttl += " ;\n    pg:subGroupOf " + GroupUri(g.parent);
        ttl += " .\n";
    }
    ttl += "\n<" + std::string(orvaPatchStateKey) +
           ">\n    a rdf:Property ;\n    rdfs:label \"Patch\" ;\n"
           "    rdfs:comment \"The patch as the text of an ORVA patch file.\" ;\n    rdfs:range atom:String .\n";

    std::string presets = presetsPrefixes;
    manifest += "\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n";
    std::set<std::string> taken;
    std::string banks;
    for (int k = 0; k < factoryPatchCount; k++) {
        const FactoryPatch& f = factoryPatches[k];
        Patch patch;
        std::string error;
        if (!PatchRead(f.text, f.name, patch, error)) {
            std::fprintf(stderr, "orva_lv2_ttl: %s\n", error.c_str());
            return 1;
        }
        AddPreset(PresetUri(orvaFactoryPresetPrefix, f.name, taken), patch.name, patch, f.text, manifest, presets,
                  banks);
    }

    presets += banks;
    if (!Write(dir + "/manifest.ttl", manifest) || !Write(dir + "/orva.ttl", ttl) ||
        !Write(dir + "/presets.ttl", presets)) {
        std::perror(("orva_lv2_ttl: " + dir).c_str());
        return 1;
    }
    return 0;
}

// The user's patches, in the library's order, labelled with their names
// in the library; a patch that cannot be read is told and left out.
int WriteUserPresets(const std::string& dir) {
    std::string manifest = std::string(userBundleMark) +
                           "\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    std::string presets = presetsPrefixes;
    std::string banks;
    std::set<std::string> taken;
    int count = 0;
    for (const LibraryEntry& e : ListLibrary()) {
        if (e.factory) continue;
        Patch patch;
        std::string error;
        if (!LoadLibraryEntry(e, patch, error)) {
            std::fprintf(stderr, "orva_lv2_ttl: left out: %s\n", error.c_str());
            continue;
        }
        AddPreset(PresetUri(orvaUserPresetPrefix, e.name, taken), e.name, patch, PatchWrite(patch), manifest,
                  presets, banks);
        count++;
    }
    presets += banks;
    if (!Write(dir + "/manifest.ttl", manifest) || !Write(dir + "/presets.ttl", presets)) {
        std::perror(("orva_lv2_ttl: " + dir).c_str());
        return 1;
    }
    std::printf("%d user patch%s as presets\n", count, count == 1 ? "" : "es");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--user-presets") == 0) return WriteUserPresets(argv[2]);
    if (argc != 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: orva_lv2_ttl DIR BINARY\n       orva_lv2_ttl --user-presets DIR\n");
        return 2;
    }
    return WritePluginBundle(argv[1], argv[2]);
}
