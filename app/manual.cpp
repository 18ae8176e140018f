#include "app/manual.h"

#include <vector>

#include "app/options.h"
#include "console/key_help.h"

namespace {

// Text for roff: backslashes and hyphens as roff's own (a hyphen typed as
// "-" may be set as a Unicode hyphen, and an option copied from the page
// would no longer work), `name` in bold, and a line that would start with a
// control character made plain.
std::string Roff(std::string_view text) {
    std::string out;
    bool bold = false;
    for (char c : text) {
        if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (c == '`') {
            out += bold ? "\\fR" : "\\fB";
            bold = !bold;
        } else out += c;
    }
    if (bold) out += "\\fR";
    return out;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// A word of a value that is written as it is typed ("lfo" of "lfo|off"),
// not a placeholder ("FILE").
bool LiteralWord(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word)
        if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
    return true;
}

// An option's value in roff: literal words bold, placeholders in italics.
std::string RoffValue(std::string_view value) {
    std::string out;
    for (std::string_view word : Split(value, '|')) {
        if (!out.empty()) out += '|';
        out += (LiteralWord(word) ? "\\fB" : "\\fI") + Roff(word) + "\\fR";
    }
    return out;
}

// The option and its value; in a synopsis (`whole`) never broken between
// lines.
std::string RoffOption(const OptionDesc& o, bool whole = false) {
    std::string out = "\\fB" + Roff(o.name) + "\\fR";
    if (o.value) {
        std::string value = RoffValue(o.value);
        if (whole) ReplaceAll(value, " ", "\\ ");
        out += (whole ? "\\ " : " ") + value;
    }
    return out;
}

// One .SY block: the command, then an item per option of the command.
std::string RoffSynopsis(const char* command, const char* operand, uint8_t commandBit) {
    std::string out = std::string(".SY \"") + command + "\"\n";
    if (operand) out += std::string("\\fI") + operand + "\\fR\n";
    // An item a line, each ended by \& so that none ends a sentence (roff
    // puts two spaces after one).
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        if (!(o.commands & commandBit)) continue;
        out += (o.required ? RoffOption(o, true) : "[" + RoffOption(o, true) + "]") + "\\&\n";
    }
    return out + ".YS\n";
}

std::string Synopsis() {
    std::string out = RoffSynopsis("orva", nullptr, forLive) + RoffSynopsis("orva render", "SCORE", forRender);
    out += ".SY orva\n";
    std::string questions;
    for (int i = 0; i < optionCount; i++)
        if (options[i].commands == forProgram)
            questions += (questions.empty() ? "" : " | ") + RoffOption(options[i]);
    return out + questions + "\n.YS\n";
}

// The options whose commands are exactly `commands`, under a heading.
std::string OptionSection(const char* heading, uint8_t commands) {
    std::string out = std::string(".SS \"") + heading + "\"\n";
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        if (o.commands != commands) continue;
        out += ".TP\n" + RoffOption(o);
        if (o.negatable) out += ", \\fB" + Roff(std::string("--no-") + (o.name + 2)) + "\\fR";
        out += "\n" + Roff(o.help) + ".\n";
    }
    return out;
}

std::string Options() {
    return OptionSection("On their own", forProgram) + OptionSection("Playing (orva)", forLive) +
           OptionSection("Playing and rendering (orva and orva render)", forBoth) +
           OptionSection("Rendering (orva render)", forRender);
}

std::string Keys() {
    std::string out;
    for (int g = 0; g < keyGroupCount; g++) {
        out += std::string(".SS ") + keyGroupNames[g] + "\n";
        for (int i = 0; i < keyHelpCount; i++) {
            const KeyHelp& k = keyHelps[i];
            if ((int)k.group != g) continue;
            out += ".TP\n\\fB" + Roff(k.keys) + "\\fR\n" + Roff(k.action) + ".\n";
        }
    }
    return out;
}


// A bash word list, quoted for the script.
std::string Words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return "'" + out + "'";
}

// Whether the option's value is a file name: FILE, FILE|NAME, or a name
// with an extension (OUT.wav), which "KEY ..." is not.
bool TakesFile(const OptionDesc& o) {
    std::string_view value = o.value;
    if (value.find("FILE") != std::string_view::npos) return true;
    size_t dot = value.find('.');
    return dot != std::string_view::npos && dot + 1 < value.size() && value[dot + 1] >= 'a' && value[dot + 1] <= 'z';
}

}  // namespace

std::string ManualPage(std::string_view templateText, std::string_view version, std::string_view date) {
    std::string out;
    std::vector<std::string_view> lines = Split(templateText, '\n');
    // A template that ends its last line has an empty part after it.
    if (lines.back().empty()) lines.pop_back();
    for (std::string_view line : lines) {
        if (line == "@SYNOPSIS@") out += Synopsis();
        else if (line == "@OPTIONS@") out += Options();
        else if (line == "@KEYS@") out += Keys();
        else out += std::string(line) + "\n";
    }
    ReplaceAll(out, "@VERSION@", version);
    ReplaceAll(out, "@DATE@", date);
    return out;
}

std::string BashCompletion() {
    std::vector<std::string> live, render, files, none;
    std::string cases;
    for (int i = 0; i < optionCount; i++) {
        const OptionDesc& o = options[i];
        std::vector<std::string> names = {o.name};
        if (o.negatable) names.push_back(std::string("--no-") + (o.name + 2));
        for (const std::string& n : names) {
            if (o.commands & (forLive | forProgram)) live.push_back(n);
            if (o.commands & forRender) render.push_back(n);
        }
        if (!o.value) continue;
        std::vector<std::string> choices;
        for (int c = 0; c < o.choiceCount; c++) choices.push_back(o.choices[c]);
        if (choices.empty()) {
            std::vector<std::string_view> words = Split(o.value, '|');
            bool literal = true;
            for (std::string_view w : words) literal = literal && LiteralWord(w);
            if (literal)
                for (std::string_view w : words) choices.emplace_back(w);
        }
        if (!choices.empty())
            cases += std::string("        ") + o.name + ") mapfile -t COMPREPLY < <(compgen -W " + Words(choices) +
                     " -- \"$cur\"); return ;;\n";
        else if (TakesFile(o)) files.push_back(o.name);
        else none.push_back(o.name);
    }
    auto alternatives = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
        return out;
    };
    std::string out =
        "# bash completion for orva(1), written from orva's table of options at build time\n"
        "_orva() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
        "    [ \"$COMP_CWORD\" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    case $prev in\n" +
        cases;
    if (!files.empty())
        out += "        " + alternatives(files) + ") mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n";
    if (!none.empty()) out += "        " + alternatives(none) + ") return ;;\n";
    out += "    esac\n"
           "    if [ \"${COMP_WORDS[1]}\" = render ] && [ \"$COMP_CWORD\" -gt 1 ]; then\n"
           "        if [[ $cur == -* ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -W " +
           Words(render) +
           " -- \"$cur\")\n"
           "        else\n"
           "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "        fi\n"
           "    elif [ \"$COMP_CWORD\" -eq 1 ] && [[ $cur != -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W render -- \"$cur\")\n"
           "    else\n"
           "        mapfile -t COMPREPLY < <(compgen -W " +
           Words(live) +
           " -- \"$cur\")\n"
           "    fi\n"
           "}\n"
           "complete -o filenames -F _orva orva\n";
    return out;
}

std::string KeysMarkdown() {
    std::string out;
    for (int g = 0; g < keyGroupCount; g++) {
        out += std::string(g ? "\n" : "") + "**" + keyGroupNames[g] + "**\n\n| Keys | What they do |\n|---|---|\n";
        for (int i = 0; i < keyHelpCount; i++) {
            const KeyHelp& k = keyHelps[i];
            if ((int)k.group == g) out += std::string("| `") + k.keys + "` | " + k.action + " |\n";
        }
    }
    return out;
}
