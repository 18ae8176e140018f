/*
 * Turns patches into text and back, and copies them to and from a running instance. Both
 * directions go through the params table: a stored float becomes the shown number by scale or by
 * power of two, and StoredOf undoes that on reading. The number writer tests its candidates with
 * the reader itself, so a text it accepts is known to give back the same bits. Reading checks the
 * characters of the whole text first, then takes it line by line into a staged patch, which
 * replaces the caller's at the end if no line failed.
 */
#include "patch/patch_file.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "engine/events.h"

namespace {

// The trailing space belongs to the prefix: a trimmed first line of just "ORVA patch" does not
// match it.
const char* const formatLine = "ORVA patch ";
// The unit of a rate's exponent, which a rate row also reads.
const char* const pow2Octaves = "octaves";

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN equals a NaN of the same bits. The
// exact round trip through text rests on this.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The argument must be a reference into params itself; the address of a copied row would give a
// meaningless index.
int ParamIndex(const ParamDesc& p) { return (int)(&p - params); }

std::string_view Trim(std::string_view s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The page's value of a stored one, in double.
double ShownOf(const ParamDesc& p, float v) {
    return p.shownIsPow2 ? std::exp2((double)v) : (double)v * p.scale;
}

// Inverse of ShownOf, computed in double and narrowed to float once at the end. With a scale of
// 12, a shown 6 is stored as 0.5. For a power-of-two row the caller must pass a shown value above
// zero.
float StoredOf(const ParamDesc& p, double shown) {
    return p.shownIsPow2 ? (float)std::log2(shown) : (float)(shown / p.scale);
}

// The page's range, for messages.
std::string RangeText(const ParamDesc& p) {
    return ParamNumberText(p, p.lo) + " to " + ParamNumberText(p, p.hi);
}

}  // namespace

const char* const patchCategories[] = {"Bass", "Lead",  "Pad",  "Keys", "Pluck", "Organ",
                                       "Brass", "Strings", "Bell", "Chip", "Drum",  "FX"};
static_assert(sizeof patchCategories / sizeof patchCategories[0] == patchCategoryCount, "patchCategoryCount rows");

bool IsPatchParam(const ParamDesc& p) { return !p.player; }

void PatchDefaults(Patch& patch) {
    patch.name.clear();
    patch.description.clear();
    patch.category.clear();
    for (int i = 0; i < paramCount; i++) patch.values[i] = params[i].defaultValue;
}

void PatchTake(const Synth& s, Patch& patch) {
    // The player's rows are copied as well; PatchApply, PatchSameSound and PatchWrite each pass
    // over them.
    for (int i = 0; i < paramCount; i++) patch.values[i] = params[i].get(s);
}

void PatchApply(Synth& s, const Patch& patch) {
    // Held across the whole loop, so that the comparisons and the writes belong to one edit.
    EngineEditLock lock(s);
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        if (IsPatchParam(p) && !SameFloat(p.get(s), patch.values[i])) p.set(s, patch.values[i]);
    }
}

bool PatchSameSound(const Patch& a, const Patch& b) {
    for (int i = 0; i < paramCount; i++)
        if (IsPatchParam(params[i]) && !SameFloat(a.values[i], b.values[i])) return false;
    return true;
}

const char* ParamTextUnit(const ParamDesc& p) {
    if (p.kind != ParamKind::Number) return "";
    // The order decides: a row's own shownUnit wins over anything derived, and a rate reads as Hz
    // whatever its stored unit says. The scales 100 and 12 stand for a percentage and for octaves
    // shown as semitones.
    if (p.shownUnit) return p.shownUnit;
    if (p.shownIsPow2) return "Hz";
    if (std::strcmp(p.unit, "seconds") == 0) return "s";
    if (p.scale == 100.0) return "%";
    if (p.scale == 12.0) return "semitones";
    return "";
}

namespace {

// A plain decimal: sign, digits with at most one point, an exponent; no
// infinities, NaNs or hexadecimal. One too large for a double reads as an
// infinity of its sign and one too small as zero, so that a range check
// names it for what it is.
bool ReadDecimal(std::string_view t, double& x) {
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    size_t start = i, digits = 0;
    // The power of ten of the first digit that is not 0, less the exponent.
    long magnitude = 0;
    // Leading zeros do not count before the point, and after it they count downwards: "123" ends
    // with magnitude 3 and "0.001" with -3. Only the sign of magnitude plus exponent is used, to
    // tell a number too large from one too small.
    bool nonZero = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        nonZero = nonZero || t[i] != '0';
        if (nonZero) magnitude++;
        i++, digits++;
    }
    if (i < t.size() && t[i] == '.') {
        i++;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (!nonZero) magnitude--;
            nonZero = nonZero || t[i] != '0';
            i++, digits++;
        }
    }
    if (digits == 0) return false;
    long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        bool down = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) down = t[i++] == '-';
        size_t e = i;
        // Digits past the cap are still consumed but no longer added, so the exponent stays at
        // 999999 or below and cannot overflow, however long the text is.
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++)
            if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == e) return false;
        if (down) exponent = -exponent;
    }
    if (i != t.size()) return false;
    // Starts after the sign because from_chars takes no leading '+'; the sign is put back below.
    // When the result is out of range from_chars leaves x unset, so it is chosen from the
    // magnitude: "1e400" gives 1 + 400, an infinity, and "1e-400" gives 1 - 400, zero.
    auto r = std::from_chars(t.data() + start, t.data() + t.size(), x);
    if (r.ec == std::errc::result_out_of_range && r.ptr == t.data() + t.size())
        x = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    else if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return false;
    if (negative) x = -x;
    return true;
}

// The fewest digits of `x` that `read` takes back to `value`: fixed
// notation for everyday magnitudes, else scientific. Empty when none does.
template <typename Read>
std::string ShortestText(double x, float value, const Read& read) {
    char text[64];
    std::string out;
    // A candidate counts only if the given reader turns it back into the same bits, so whatever
    // rounding the unit conversion adds is part of the test.
    auto fits = [&](std::to_chars_result r) {
        float back;
        if (r.ec != std::errc() || !read(std::string_view(text, (size_t)(r.ptr - text)), back) ||
            !SameFloat(back, value))
            return false;
        out.assign(text, r.ptr);
        return true;
    };
    double m = std::fabs(x);
    // Decimals are added one at a time until the text reads back. For 0.25 at scale 1, "0" and
    // "0.2" fail and "0.25" is taken. The bounds keep the longest candidate, ten digits, a point
    // and 24 decimals, well inside the 64-byte buffer.
    if (m == 0.0 || (m >= 1e-4 && m < 1e9)) {
        for (int decimals = 0; decimals <= 24; decimals++)
            if (fits(std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, decimals))) return out;
    }
    // 17 significant digits identify any double, so more could not help. The result can still be
    // empty where the conversion back to the stored float loses the value.
    for (int digits = 1; digits <= 17; digits++)
        if (fits(std::to_chars(text, text + sizeof text, x, std::chars_format::general, digits))) return out;
    return out;
}

// A number past the float's range is an infinity, which no range holds.
bool ReadShown(const ParamDesc& p, std::string_view t, float& value) {
    double x;
    if (!ReadDecimal(t, x)) return false;
    // log2 of zero is minus infinity and of a negative number NaN, so neither is accepted as a
    // rate.
    if (p.shownIsPow2 && !(x > 0.0)) return false;
    float v = StoredOf(p, x);
    if (std::isnan(v)) return false;
    value = v;
    return true;
}

bool ReadPlain(std::string_view t, float& value) {
    double x;
    if (!ReadDecimal(t, x)) return false;
    value = (float)x;
    return true;
}

}  // namespace

std::string ParamNumberText(const ParamDesc& p, float value) {
    const char* unit = ParamTextUnit(p);
    // Reads back through ReadShown, the same path ParamNumberRead takes for a number in the page's
    // unit.
    std::string t = ShortestText(ShownOf(p, value), value,
                                 [&](std::string_view t, float& back) { return ReadShown(p, t, back); });
    if (t.empty() && p.shownIsPow2) {
        // A rate whose exponent no decimal in Hz carries (one within some
        // 1e-7 of 1 Hz): the exponent itself, in octaves.
        t = ShortestText((double)value, value, ReadPlain);
        // The unit has to change along with the number: ParamNumberRead sees "octaves" and takes
        // the number as the exponent, without log2.
        unit = pow2Octaves;
    }
    return *unit ? t + " " + unit : t;
}

bool ParamNumberRead(const ParamDesc& p, std::string_view text, float& value) {
    std::string_view number = Trim(text);
    const char* unit = ParamTextUnit(p);
    // Whatever follows the first blank is the unit, compared exactly, including its case. Without
    // a blank only '%' may touch the number: "0.25 s" reads, but "0.25s" goes to ReadDecimal whole
    // and is refused for its trailing letter.
    size_t space = number.find_first_of(" \t");
    std::string_view given;
    if (space != std::string_view::npos) {
        given = Trim(number.substr(space));
        number = number.substr(0, space);
    } else if (std::strcmp(unit, "%") == 0 && number.size() > 1 && number.back() == '%') {
        given = "%";  // "50%" as "50 %"
        number.remove_suffix(1);
    }
    if (p.shownIsPow2 && given == pow2Octaves) return ReadPlain(number, value);
    if (!given.empty() && given != unit) return false;
    return ReadShown(p, number, value);
}

std::string PatchTextClean(std::string_view text, size_t most) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(text, i);
        // A byte that starts no valid sequence is dropped alone, and decoding is tried again at
        // the next byte.
        if (n == 0) {
            i++;
            continue;
        }
        // What the reader refuses: control bytes but the tab.
        uint8_t b = (uint8_t)text[i];
        if (n == 1 && ((b < 0x20 && b != '\t') || b == 0x7F)) out += ' ';
        else out.append(text.substr(i, n));
        i += n;
    }
    std::string_view t = Trim(out);
    // Whole characters only: a cut never lands inside one.
    size_t end = 0;
    // Stops before the first character that would pass the limit: with `most` at 64 and 63 bytes
    // kept, a two-byte character is left out and the result has 63.
    while (end < t.size()) {
        size_t n = Utf8SequenceLength(t, end);
        if (end + n > most) break;
        end += n;
    }
    // The cut may have landed just after a space, so the ends are trimmed again; PatchRead trims
    // values too and would otherwise give back a different text.
    return std::string(Trim(t.substr(0, end)));
}

std::string PatchWrite(const Patch& patch) {
    std::string out = std::string(formatLine) + std::to_string(patchFormatVersion) + "\n";
    out += "# One parameter a line, in the units the pages show: % of widths, levels and\n"
           "# depths, semitones of pitch and cutoff, seconds, Hz; choices by name, switches on/off.\n";
    out += "name = " + PatchTextClean(patch.name, patchNameMax) + "\n";
    std::string description = PatchTextClean(patch.description, patchDescriptionMax);
    if (!description.empty()) out += "description = " + description + "\n";
    std::string category = PatchTextClean(patch.category, patchCategoryMax);
    if (!category.empty()) out += "category = " + category + "\n";
    // Starts at -2 because -1 is a real page value, the one headed "Output"; starting at -1 would
    // lose that heading if such a row came first.
    int page = -2, effect = -1;
    for (int i = 0; i < paramCount; i++) {
        const ParamDesc& p = params[i];
        if (!IsPatchParam(p)) continue;
        // An effect's settings, the play modes and the rows written so only
        // where they differ from their defaults: a patch that leaves them is
        // as it always was, and reads the same (also where they do not exist).
        if ((p.effect >= 0 || p.page == playPage || p.writtenWhenSet) && SameFloat(patch.values[i], p.defaultValue))
            continue;
        // Tested after the skips above, so a group whose rows are all left out gets no heading.
        // Headings are comments to the reader and carry no meaning.
        if (p.page != page || p.effect != effect) {
            page = p.page;
            effect = p.effect;
            std::string heading = page >= 0 ? pageNames[page] : "Output";
            if (effect >= 0) heading += std::string(" ") + EffectName(effect);
            out += "\n# " + heading + "\n";
        }
        out += p.name;
        out += " = ";
        float v = patch.values[i];
        switch (p.kind) {
        case ParamKind::Choice: out += ParamChoiceText(p, (int)v); break;
        case ParamKind::Switch: out += v != 0.0f ? "on" : "off"; break;
        case ParamKind::Number: {
            out += ParamNumberText(p, v);
            break;
        }
        }
        out += "\n";
    }
    return out;
}

namespace {

// UTF-8 text: no NUL or other control characters but tab and line ends; a
// carriage return only as part of a CR LF line end. Empty when so, else the
// line and what is wrong.
bool CheckText(std::string_view text, int& line, std::string& why) {
    line = 1;
    for (size_t i = 0; i < text.size();) {
        uint8_t b = (uint8_t)text[i];
        // Counted before the checks, so `line` is the line of the byte at hand when one of them
        // fails.
        if (b == '\n') line++;
        bool lineEnd = b == '\n' || (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((b < 0x20 && !lineEnd && b != '\t') || b == 0x7F) {
            why = "not a text file (control byte " + std::to_string(b) + ")";
            return false;
        }
        size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            why = "not UTF-8 text";
            return false;
        }
        i += n;
    }
    return true;
}

// The first line: the format and its version.
bool CheckFormatLine(std::string_view raw, std::string& why) {
    std::string_view head = Trim(raw);
    std::string_view prefix = formatLine;
    if (head.substr(0, prefix.size()) != prefix) {
        why = "not an ORVA patch: the first line must be 'ORVA patch " + std::to_string(patchFormatVersion) + "'";
        return false;
    }
    std::string_view v = head.substr(prefix.size());
    // Compared as text, not as a number: "01" or "1.0" is another version.
    if (v == std::to_string(patchFormatVersion)) return true;
    why = "a patch of format version '" + std::string(v) + "': this ORVA reads version " +
          std::to_string(patchFormatVersion);
    return false;
}

// A parameter's value as the text gives it, in the stored unit, within the
// page's range.
bool ReadValue(const ParamDesc& p, const std::string& key, std::string_view value, float& v, std::string& why) {
    // On failure `v` may already hold the rejected number. PatchRead gives up on the staged patch
    // then, so the value goes no further.
    switch (p.kind) {
    case ParamKind::Switch:
        if (EqualNoCase(value, "on")) v = 1.0f;
        else if (EqualNoCase(value, "off")) v = 0.0f;
        else {
            why = key + ": '" + std::string(value) + "' is not on or off";
            return false;
        }
        return true;
    case ParamKind::Choice:
        for (int c = 0; c < p.choiceCount; c++)
            if (EqualNoCase(value, ParamChoiceText(p, c))) {
                v = (float)c;
                return true;
            }
        why = key + ": unknown choice '" + std::string(value) + "' (one of: ";
        for (int c = 0; c < p.choiceCount; c++) why += (c ? ", " : "") + std::string(ParamChoiceText(p, c));
        why += ")";
        return false;
    case ParamKind::Number:
        if (!ParamNumberRead(p, value, v)) {
            const char* unit = ParamTextUnit(p);
            why = key + ": '" + std::string(value) + "' is not a number" +
                  (*unit ? std::string(" of ") + unit : std::string());
            return false;
        }
        // Written as a negated "inside" test so that a NaN fails it too. The infinities that
        // ReadDecimal gives for huge numbers end here with a range message.
        if (!(v >= p.lo && v <= p.hi)) {
            why = key + ": " + std::string(value) + " is out of range (" + RangeText(p) + ")";
            return false;
        }
        if (p.whole && v != std::nearbyint(v)) {
            why = key + ": " + std::string(value) + " is not a whole number";
            return false;
        }
        return true;
    }
    return false;
}

// The patch being read, and on which line each of its entries was given.
struct PatchReading {
    // Entries land here and not in the caller's patch, which is what leaves that one untouched
    // when a later line fails.
    std::unique_ptr<Patch> staged = std::make_unique<Patch>();
    int givenOn[paramCount] = {};
    int nameOn = 0, descriptionOn = 0, categoryOn = 0;
};

// One `name = value` line after the first.
bool ReadEntry(PatchReading& r, int line, std::string_view s, std::string& why) {
    size_t eq = s.find('=');
    std::string key(Trim(s.substr(0, eq == std::string_view::npos ? 0 : eq)));
    if (eq == std::string_view::npos || key.empty()) {
        why = "expected 'name = value'";
        return false;
    }
    // Splits at the first '=', so a value may contain more: "name = A=B" names the patch "A=B".
    std::string_view value = Trim(s.substr(eq + 1));
    if (key == "name" || key == "description" || key == "category") {
        bool name = key == "name", description = key == "description";
        int& on = name ? r.nameOn : description ? r.descriptionOn : r.categoryOn;
        if (on) {
            why = key + " given twice (first on line " + std::to_string(on) + ")";
            return false;
        }
        on = line;
        size_t most = name ? patchNameMax : description ? patchDescriptionMax : patchCategoryMax;
        // Too long is an error here, whereas PatchWrite cuts the text to the same limit.
        if (value.size() > most) {
            why = key + " longer than " + std::to_string(most) + " bytes";
            return false;
        }
        (name ? r.staged->name : description ? r.staged->description : r.staged->category) = std::string(value);
        return true;
    }
    // CheckText has already refused NUL bytes, so c_str() passes the whole key.
    const ParamDesc* p = FindParam(key.c_str());
    if (!p) {
        why = "unknown parameter '" + key + "'";
        return false;
    }
    if (!IsPatchParam(*p)) {
        why = "'" + key + "' belongs to the player, not to a patch";
        return false;
    }
    int index = ParamIndex(*p);
    if (r.givenOn[index]) {
        why = key + " given twice (first on line " + std::to_string(r.givenOn[index]) + ")";
        return false;
    }
    r.givenOn[index] = line;
    return ReadValue(*p, key, value, r.staged->values[index], why);
}

}  // namespace

bool PatchRead(std::string_view text, const std::string& file, Patch& patch, std::string& error) {
    auto fail = [&](int line, const std::string& message) {
        error = file + ":" + std::to_string(line) + ": " + message;
        return false;
    };
    if (text.size() > patchMaxBytes)
        return fail(1, "larger than " + std::to_string(patchMaxBytes) + " bytes: not an ORVA patch");
    if (text.empty()) return fail(1, "an empty file, not an ORVA patch");
    int line;
    std::string why;
    if (!CheckText(text, line, why)) return fail(line, why);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    PatchReading r;
    // Must come before the first entry: rows the text leaves out keep these values, where a fresh
    // Patch would hold zeros.
    PatchDefaults(*r.staged);
    for (line = 1; !text.empty(); line++) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without a line end has no '\n' to find; it takes the rest of the text and
        // leaves it empty, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        if (line == 1) {
            if (!CheckFormatLine(raw, why)) return fail(1, why);
            continue;
        }
        std::string_view s = Trim(raw);
        // '#' starts a comment only as the first character after blanks; in "name = Lead #2" it is
        // part of the name.
        if (s.empty() || s[0] == '#') continue;
        if (!ReadEntry(r, line, s, why)) return fail(line, why);
    }
    // Replaces the caller's patch entirely: a name, description or category the text does not give
    // ends up empty.
    patch = *r.staged;
    return true;
}
