#include "console/patch_keys.h"

#include <vector>

#include "base/key_codes.h"
#include "console/startup.h"

namespace {

constexpr uint16_t VkF7 = VkF1 + 6;
constexpr uint16_t VkF8 = VkF1 + 7;
constexpr uint16_t VkF9 = VkF1 + 8;
constexpr size_t nameMax = 40;

// The character a key types into a name, or 0: letters (Shift for upper
// case), digits, space, '-', '_' (Shift+'-') and '.'.
char NameChar(uint16_t vk, uint32_t state) {
    bool shift = (state & shiftKeyMask) != 0;
    if (state & (ctrlKeysMask | altKeysMask)) return 0;
    if (vk >= 'A' && vk <= 'Z') return shift ? (char)vk : (char)(vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9' && !shift) return (char)vk;
    if (vk >= VkNumpad0 && vk <= VkNumpad0 + 9) return (char)('0' + vk - VkNumpad0);
    if (vk == VkSpace) return ' ';
    if (vk == VkOemMinus || vk == VkSubtract) return shift ? '_' : '-';
    if ((vk == VkOemPeriod || vk == VkDecimal) && !shift) return '.';
    return 0;
}

// `confirmed`: the player said yes to overwriting what has the name.
void Save(PatchSession& session, Synth& synth, bool confirmed) {
    Patch p;
    PatchTake(synth, p);
    // A sound made from a patch stays in its category.
    if (session.shown) p.category = session.saved.category;
    std::string error, path;
    if (!SaveUserPatch(session.typed, p, error, confirmed, &path)) {
        session.message = "Not saved: " + error;
        return;
    }
    p.name = session.typed;
    session.shown = true;
    session.name = p.name;
    session.saved = p;
    // Its place by the file written, which keeps the case of a name saved
    // over: F7 and F8 go on from there.
    session.index = -1;
    const std::vector<LibraryEntry>& list = LibraryRefresh(session.library);
    for (size_t i = 0; i < list.size(); i++)
        if (!list[i].factory && list[i].path == path) session.index = (int)i;
    session.message = "Saved '" + p.name + "'";
}

// Enter on a typed name: refused, saved, or a question first.
void Submit(PatchSession& session, Synth& synth) {
    std::string error;
    if (!ValidPatchName(session.typed, error)) {
        session.message = error;
        return;
    }
    if (IsFactoryPatchName(session.typed)) {
        session.message = "a factory patch's name: choose another";
        return;
    }
    if (session.entry == PatchEntry::Naming && UserPatchExists(session.typed)) {
        session.entry = PatchEntry::Confirm;
        session.message.clear();
        return;
    }
    bool confirmed = session.entry == PatchEntry::Confirm;
    session.entry = PatchEntry::None;
    Save(session, synth, confirmed);
}

}  // namespace

void PatchSessionLoad(PatchSession& session, Instrument& instrument, const Patch& patch, int libraryIndex) {
    InstrumentApplyPatch(instrument, patch);
    ConsoleRedrawPatch(instrument);
    session.shown = true;
    session.name = patch.name;
    session.saved = patch;
    session.index = libraryIndex;
}

bool PatchSelect(PatchSession& session, Instrument& instrument, int index) {
    const std::vector<LibraryEntry>& list = LibraryRefresh(session.library);
    if (list.empty()) return false;
    int n = (int)list.size();
    index = ((index % n) + n) % n;
    Patch p;
    std::string error;
    if (!LoadLibraryEntry(list[(size_t)index], p, error)) {
        // The place moves on, so the next press passes the unreadable file.
        session.index = index;
        session.message = "Cannot load: " + error;
        return false;
    }
    PatchSessionLoad(session, instrument, p, index);
    session.message.clear();
    return true;
}

bool PatchProgramChange(PatchSession& session, Instrument& instrument, int program) {
    std::string change = "Program Change " + std::to_string(program) + ": ";
    int count = (int)LibraryRefresh(session.library).size();
    if (program < 0 || program >= count) {
        session.message = change + "no such patch (the library has 0 to " + std::to_string(count - 1) + ")";
        return false;
    }
    bool loaded = PatchSelect(session, instrument, program);
    session.message = change + (loaded ? "'" + session.name + "'" : session.message);
    return loaded;
}

bool PatchKeyDown(PatchSession& session, Instrument& instrument, uint16_t vk, uint32_t state) {
    Synth& synth = instrument.synth;
    if (session.entry != PatchEntry::None) {
        if (vk == VkEscape) {
            session.entry = PatchEntry::None;
            session.message = "Not saved";
        } else if (vk == VkReturn) {
            Submit(session, synth);
        } else if (session.entry == PatchEntry::Confirm) {
            // Any other key goes back to the name.
            session.entry = PatchEntry::Naming;
        } else if (vk == VkBack) {
            if (!session.typed.empty()) session.typed.pop_back();
            session.message.clear();
        } else if (char c = NameChar(vk, state)) {
            if (session.typed.size() < nameMax) session.typed += c;
            session.message.clear();
        }
        return true;
    }
    switch (vk) {
    case VkF7:
    case VkF8: {
        // From no patch: F8 the library's first, F7 its last.
        int step = vk == VkF8 ? 1 : -1;
        PatchSelect(session, instrument, session.index < 0 ? (step > 0 ? 0 : -1) : session.index + step);
        return true;
    }
    case VkF9:
        session.entry = PatchEntry::Naming;
        // A factory patch is saved under a name of the user's own.
        session.typed = session.shown && !IsFactoryPatchName(session.name) ? session.name : std::string();
        session.message.clear();
        return true;
    default: return false;
    }
}

void PatchPaste(PatchSession& session, char c) {
    if (session.entry == PatchEntry::None) return;
    session.entry = PatchEntry::Naming;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                   c == '-' || c == '_' || c == '.';
    if (allowed && session.typed.size() < nameMax) session.typed += c;
    session.message.clear();
}

std::string PatchPrompt(const PatchSession& session) {
    if (session.entry == PatchEntry::Naming)
        return "Save as: " + session.typed + "_  " +
               (session.message.empty() ? std::string("Enter saves, Esc cancels") : session.message);
    if (session.entry == PatchEntry::Confirm) return "'" + session.typed + "' exists: Enter overwrites it, Esc cancels";
    return std::string();
}

bool PatchModified(PatchSession& session, const Synth& synth) {
    if (!session.shown) return session.modified = false;
    Patch now;
    PatchTake(synth, now);
    return session.modified = !PatchSameSound(now, session.saved);
}

std::string PatchTakeMessage(PatchSession& session) {
    if (session.entry != PatchEntry::None) return std::string();
    std::string message;
    message.swap(session.message);
    return message;
}

bool PatchKeepLast(const Synth& synth, std::string& keptAs, std::string& error) {
    Patch p;
    PatchTake(synth, p);
    return SaveLastPatch(p, keptAs, error);
}
